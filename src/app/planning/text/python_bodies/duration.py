# Host-path bodies of the duration functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.
# Each def with a return annotation also declares the module function of its
# name: parameters, annotations, defaults and docstring (tools/embed_python.py).

from __future__ import annotations


def _terminal_count(text: str, protected: bytearray) -> int:
    length = len(text)
    if len(protected) < length:
        raise ValueError("protected mask is shorter than the text")
    count = 0
    index = 0
    while index < length:
        character = text[index]
        if character not in ".!?\u2026":
            index += 1
            continue
        if protected[index] or (character == "." and _is_protected_period(text, index, protected)):
            index += 1
            continue
        count += 1
        index += 1
        while index < length and text[index] in ".!?\u2026" and not protected[index]:
            index += 1
    return count


def estimate_vietnamese_duration(
    span_or_text: TextSpan | str, style_id: VoiceStyle = VoiceStyle.natural
) -> DurationEstimate:
    if isinstance(span_or_text, TextSpan):
        text = span_or_text.text
        boundary = span_or_text.boundary_after
    else:
        text = span_or_text
        boundary = TextBoundary.end
    protected = _protected_literal_mask(text)
    rate = STYLE_RATES[style_id]
    token_count = len(_tokens(text))
    length = len(text)

    comma_count = 0
    for index in range(length):
        if text[index] == "," and not protected[index]:
            if not (0 < index < length - 1 and text[index - 1].isdigit() and text[index + 1].isdigit()):
                comma_count += 1
    colon_count = 0
    for index in range(length):
        if text[index] == ":" and not protected[index]:
            if index + 1 < length and text[index + 1] == "/":
                continue
            if not (0 < index < length - 1 and text[index - 1].isdigit() and text[index + 1].isdigit()):
                colon_count += 1
    semicolon_count = 0
    for index in range(length):
        if text[index] == ";" and not protected[index]:
            semicolon_count += 1
    dash_count = 0
    for index in range(length):
        if text[index] in "\u2014\u2013" and not protected[index]:
            dash_count += 1
    terminal_count = _terminal_count(text, protected)
    line_break = 1 if boundary == TextBoundary.line_break else 0
    paragraph_break = 1 if boundary == TextBoundary.paragraph_break else 0

    punctuation_counts = {
        "comma": comma_count,
        "clause": semicolon_count + colon_count,
        "dash": dash_count,
        "terminal": terminal_count,
        "lineBreak": line_break,
        "paragraphBreak": paragraph_break,
    }
    if token_count:
        speaking = Decimal(token_count) / rate
    else:
        speaking = Decimal("0")
    pauses = sum(PAUSE_SECONDS[kind] * count for kind, count in punctuation_counts.items())
    total = speaking + pauses
    if MINIMUM_SECTION_SECONDS > total:
        total = MINIMUM_SECTION_SECONDS
    total = total.quantize(ROUNDING_SECONDS, rounding=ROUND_HALF_UP)
    return DurationEstimate(
        seconds=float(total),
        token_count=token_count,
        style_id=style_id,
        syllables_per_second=float(rate),
        punctuation_counts=punctuation_counts,
        method=DURATION_METHOD,
        estimated=True,
    )
