# Host-path bodies of the segmentation functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.
# Each def with a return annotation also declares the module function of its
# name: parameters, annotations, defaults and docstring (tools/embed_python.py).

from __future__ import annotations


def _check_arguments(text, positions, protected):
    # A position named "index" must name a code point of the text; a range
    # bound may also equal its length.  The mask must cover the whole text.
    length = len(text)
    for name, value in positions:
        if not (0 <= value < length if name == "index" else 0 <= value <= length):
            raise IndexError(f"{name} out of range")
    if protected is not None and len(protected) < length:
        raise ValueError("protected mask is shorter than the text")


def _trim_range(text: str, start: int, end: int, *, _check=_check_arguments) -> tuple[int, int]:
    _check(text, (("start", start), ("end", end)), None)
    while start < end and text[start].isspace():
        start += 1
    while end > start and text[end - 1].isspace():
        end -= 1
    return (start, end)


def _previous_token(text: str, index: int, *, _check=_check_arguments) -> str:
    _check(text, (("index", index),), None)
    lower = max(0, index - 32)
    start = index
    while start > lower and not text[start - 1].isspace():
        start -= 1
    return text[start : index + 1].strip(_CLOSING_PUNCTUATION)


def _is_protected_period(text: str, index: int, protected: bytearray, *, _check=_check_arguments) -> bool:
    _check(text, (("index", index),), protected)
    previous = text[index - 1] if index > 0 else ""
    following = text[index + 1] if index + 1 < len(text) else ""
    if protected[index]:
        return True
    if previous.isdigit() and following.isdigit():
        return True
    if following == ".":
        return True
    if previous == ".":
        return False
    token = _key(_previous_token(text, index))
    if token in _COMMON_ABBREVIATIONS:
        return True
    letter_index = index - 1
    combining_limit = max(-1, index - 9)
    while letter_index > combining_limit and unicodedata.category(text[letter_index]).startswith("M"):
        letter_index -= 1
    is_initial = (
        letter_index >= 0
        and unicodedata.category(text[letter_index]).startswith("L")
        and (letter_index == 0 or not _is_token_character(text[letter_index - 1]))
    )
    next_index = index + 1
    next_limit = min(index + 33, len(text))
    while next_index < next_limit and (
        text[next_index].isspace() or text[next_index] in _CLOSING_PUNCTUATION
    ):
        next_index += 1
    next_character = text[next_index] if next_index < next_limit else ""
    return is_initial and next_character.isupper()


def _raise_section_limit(*, _maximum=None) -> None:
    # A native caller passes the limit it read when it began.
    raise LocalPlannerError(
        "PLANNER_SECTION_LIMIT_EXCEEDED",
        "Kịch bản tạo quá nhiều section; hãy chia nội dung thành project nhỏ hơn.",
        details={"maximumSections": MAX_SECTION_COUNT if _maximum is None else _maximum},
    )


def _sentence_ranges(
    text: str, start: int, end: int, protected: bytearray, maximum_ranges: int, *, _check=_check_arguments
) -> list[tuple[int, int, TextBoundary]]:
    _check(text, (("start", start), ("end", end)), protected)
    ranges = []
    cursor = index = start
    while index < end:
        character = text[index]
        if (
            character not in ".!?…"
            or protected[index]
            or (character == "." and _is_protected_period(text, index, protected))
        ):
            index += 1
            continue
        punctuation_end = index + 1
        while punctuation_end < end and text[punctuation_end] in ".!?…" and not protected[punctuation_end]:
            punctuation_end += 1
        while punctuation_end < end and text[punctuation_end] in _CLOSING_PUNCTUATION:
            punctuation_end += 1
        span_start, span_end = _trim_range(text, cursor, punctuation_end)
        if span_start < span_end:
            if len(ranges) >= maximum_ranges:
                _raise_section_limit()
            ranges.append((span_start, span_end, TextBoundary.sentence))
        cursor = punctuation_end
        while cursor < end and text[cursor].isspace():
            cursor += 1
        index = cursor
    span_start, span_end = _trim_range(text, cursor, end)
    if span_start < span_end:
        if len(ranges) >= maximum_ranges:
            _raise_section_limit()
        ranges.append((span_start, span_end, TextBoundary.end))
    return ranges


def _is_safe_split_punctuation(
    text: str, index: int, protected: bytearray, *, _check=_check_arguments
) -> bool:
    _check(text, (("index", index),), protected)
    character = text[index]
    if character not in _SAFE_SPLIT_PUNCTUATION or protected[index]:
        return False
    if (
        character in ",:"
        and index > 0
        and index + 1 < len(text)
        and text[index - 1].isdigit()
        and text[index + 1].isdigit()
    ):
        return False
    return True


def _split_long_range(
    text: str,
    start: int,
    end: int,
    boundary: TextBoundary,
    maximum: int,
    protected: bytearray,
    maximum_spans: int,
    *,
    _check=_check_arguments,
) -> list[TextSpan]:
    _check(text, (("start", start), ("end", end)), protected)
    if maximum < 1:
        raise ValueError("maximum must be at least 1")
    spans = []
    cursor = start
    if end - cursor > maximum:
        # Search tables over the range, so that no window is scanned twice:
        # per position p, the last safe mark and the last space or tab at or
        # before p, and the first space or tab at or after p (-1: none).
        last_safe = []
        last_blank = []
        safe = blank = -1
        for p in range(start, end):
            if _is_safe_split_punctuation(text, p, protected):
                safe = p
            if text[p] == " " or text[p] == "\t":
                blank = p
            last_safe.append(safe)
            last_blank.append(blank)
        next_blank = [-1] * (end - start + 1)
        for p in range(end - 1, start - 1, -1):
            next_blank[p - start] = p if text[p] == " " or text[p] == "\t" else next_blank[p - start + 1]
    while end - cursor > maximum:
        limit = cursor + maximum
        lower = cursor + int(0.6 * maximum)
        safe_cut = None
        # 1: the last safe mark in [lower, limit).
        p = last_safe[limit - 1 - start]
        if p >= lower:
            safe_cut = p + 1
        # 2: the last space or tab in [lower, limit], after the cursor.
        if safe_cut is None:
            p = last_blank[limit - start]
            if p >= lower and p > cursor:
                safe_cut = p
        # 3 and 4: the same in [cursor + 1, lower).
        if safe_cut is None and lower - 1 >= cursor + 1:
            p = last_safe[lower - 1 - start]
            if p >= cursor + 1:
                safe_cut = p + 1
            else:
                p = last_blank[lower - 1 - start]
                if p >= cursor + 1:
                    safe_cut = p
        # 5: the first space or tab from limit on; 6: the end of the range.
        if safe_cut is None:
            p = next_blank[limit - start]
            safe_cut = p if p >= 0 else end
        chunk_start, chunk_end = _trim_range(text, cursor, safe_cut)
        if chunk_start < chunk_end:
            if len(spans) >= maximum_spans:
                _raise_section_limit()
            spans.append(
                TextSpan(
                    start=chunk_start,
                    end=chunk_end,
                    text=text[chunk_start:chunk_end],
                    boundary_after=TextBoundary.safe_punctuation,
                    exceeds_max_length=chunk_end - chunk_start > maximum,
                )
            )
        cursor = safe_cut
        while cursor < end and text[cursor].isspace():
            cursor += 1
        if cursor >= end:
            break
    final_start, final_end = _trim_range(text, cursor, end)
    if final_start < final_end:
        if len(spans) >= maximum_spans:
            _raise_section_limit()
        spans.append(
            TextSpan(
                start=final_start,
                end=final_end,
                text=text[final_start:final_end],
                boundary_after=boundary,
                exceeds_max_length=final_end - final_start > maximum,
            )
        )
    return spans


def segment_vietnamese_text(text: str, max_section_chars: int = DEFAULT_MAX_SECTION_CHARS) -> list[TextSpan]:
    if not MIN_MAX_SECTION_CHARS <= max_section_chars <= MAX_MAX_SECTION_CHARS:
        raise ValueError("maxSectionChars phải nằm trong khoảng 120–2000.")
    text.encode("utf-8")
    protected = _protected_literal_mask(text)
    spans = []

    def append_block(block_start, block_end, block_boundary):
        block_start, block_end = _trim_range(text, block_start, block_end)
        if block_start >= block_end:
            return
        sentence_ranges = _sentence_ranges(
            text, block_start, block_end, protected, MAX_SECTION_COUNT - len(spans)
        )
        for range_index, (start, end, boundary) in enumerate(sentence_ranges):
            if range_index == len(sentence_ranges) - 1:
                boundary = block_boundary
            created = _split_long_range(
                text, start, end, boundary, max_section_chars, protected, MAX_SECTION_COUNT - len(spans)
            )
            spans.extend(created)

    cursor = 0
    for run in re.finditer(r"(?:\r\n|\r|\n|\u2028|\u2029)(?:[ \t\f\v]*(?:\r\n|\r|\n|\u2028|\u2029))*", text):
        logical_break_count = len(re.findall(r"\r\n|\r|\n|\u2028|\u2029", run.group()))
        boundary = TextBoundary.paragraph_break if logical_break_count > 1 else TextBoundary.line_break
        append_block(cursor, run.start(), boundary)
        cursor = run.end()
    append_block(cursor, len(text), TextBoundary.end)
    if spans:
        spans[-1] = spans[-1].model_copy(update={"boundary_after": TextBoundary.end})
    return spans
