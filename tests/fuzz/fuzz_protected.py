"""Fuzz the protected literals and tokens: spans, mask, extraction, loss check.

Run through tools/fuzz.sh (it builds the instrumented extension and preloads
the sanitizer runtime); extra arguments go to libFuzzer.
"""

from __future__ import annotations

import unicodedata

import fuzzlib as f
from fuzzlib import check, mod

BLANK_MESSAGE = "Protected token phải chứa ít nhất một ký tự hiển thị."


def uri_spans(value):
    spans = []
    for match in mod._URI_PATTERN.finditer(value):
        start, end = match.span()
        while end > start and value[end - 1] in mod._URI_TRAILING_PUNCTUATION:
            end -= 1
        if end > start:
            spans.append((start, end))
    return spans


def email_spans(value):
    spans = []
    for match in mod._NON_WHITESPACE_PATTERN.finditer(value):
        if "@" in match.group():
            spans.extend(mod._email_spans(f.HostStr(value), match.start(), match.end()))
    return spans


def literal_spans(fdp):
    value = f.text(fdp)
    spans = f.both(mod._literal_spans, [value], ())[1]
    # The spans the module's own compiled patterns give.
    f.same(spans, email_spans(value) + uri_spans(value), "literal spans vs patterns", value)
    mask = f.both(mod._protected_literal_mask, [value], ())[1]
    check(type(mask) is bytearray and len(mask) == len(value), value, mask)
    expected = bytearray(len(value))
    for start, end in spans:
        check(0 <= start < end <= len(value), value, spans)
        expected[start:end] = b"\x01" * (end - start)
    f.same(mask, expected, "mask is the union of the spans", value)
    check(not any(mask[i] for i, c in enumerate(value) if c.isspace()), "whitespace marked", value)


def email_ranges(fdp):
    value = f.text(fdp, 24)
    start, end = f.index(fdp, len(value)), f.index(fdp, len(value))
    spans = f.both(mod._email_spans, [value, start, end], IndexError)
    if spans[0] == "value":
        for span_start, span_end in spans[1]:
            check(start <= span_start < span_end <= end, value, start, end, spans)
            at = value.index("@", span_start, span_end)
            check(mod._is_valid_email_span(value, span_start, at, span_end), value, span_start, at)
    at = f.index(fdp, len(value) - 1)
    f.both(mod._is_valid_email_span, [value, start, at, end], IndexError)


def characters(fdp):
    kind = fdp.ConsumeIntInRange(0, 4)
    value = f.code_point(fdp) if kind else fdp.PickValueInList(["", "ab", "\ud800", "@", "."])
    allowed = (TypeError,) if len(value) != 1 else ()
    token = f.both(mod._is_token_character, [value], allowed)
    local = f.both(mod._is_email_local_character, [value], allowed)
    if len(value) == 1:
        expected = unicodedata.category(value)[0] in "LMN"
        f.same(token, f.returned(expected), "token character", value)
        f.same(local, f.returned(expected or value in mod._EMAIL_LOCAL_SPECIALS), "local character", value)


def explicit_tokens(fdp, value):
    tokens = []
    for _ in range(fdp.ConsumeIntInRange(0, 4)):
        kind = fdp.ConsumeIntInRange(0, 9)
        if kind < 6 and value:
            start = fdp.ConsumeIntInRange(0, len(value) - 1)
            token = value[start : start + fdp.ConsumeIntInRange(1, 8)]
        elif kind < 8:
            token = fdp.PickValueInList(["1", "12", "a", "ab", "USD", "a@b", "ạb", "😀", " 12 "])
        else:
            token = fdp.PickValueInList(["", " ", "\u00a0", "\ud800", "x\udc80"])
        tokens.append(token)
    shape = fdp.ConsumeIntInRange(0, 3)
    return tokens, shape


def shaped(tokens, shape):
    if shape == 0:
        return list(tokens)
    if shape == 1:
        return tuple(tokens)
    if shape == 2:
        return iter(list(tokens))
    return "".join(tokens)


def candidates(value, tokens):
    found = {token for token in tokens if token.strip() and token in value}
    found.update(value[s:e] for s, e in mod._literal_spans(value))
    for pattern in (mod._CURRENCY_PATTERN, mod._DATE_PATTERN, mod._NUMBER_PATTERN):
        found.update(match.group() for match in pattern.finditer(value))
    return found


def in_order(value, pieces):
    cursor = 0
    for piece in pieces:
        at = value.find(piece, cursor)
        if at < 0:
            return False
        cursor = at + len(piece)
    return True


def extraction(fdp):
    value = f.text(fdp)
    tokens, shape = explicit_tokens(fdp, value)
    allowed = (UnicodeEncodeError, ValueError)
    outcome = f.outcome(mod.extract_protected_tokens, value, shaped(tokens, shape))
    f.expect(outcome, allowed, "extract_protected_tokens")
    host = f.outcome(mod.extract_protected_tokens, f.HostStr(value), shaped(tokens, shape))
    f.same(outcome, host, "extract_protected_tokens", value, tokens, shape)
    # The whole chain of Python bodies.
    host = f.python_outcome(mod.extract_protected_tokens, value, shaped(tokens, shape))
    f.same(outcome, host, "extract_protected_tokens", "Python bodies", value, tokens, shape)
    if outcome[0] == "raise":
        if outcome[1] is ValueError:
            check(outcome[3] == (BLANK_MESSAGE,), outcome)
        return
    pieces = outcome[1]
    used = list(shaped(tokens, shape))
    check(in_order(value, pieces), "not substrings in source order", value, pieces)
    known = candidates(value, used)
    check(all(piece in known for piece in pieces), "not a candidate", value, pieces, used)
    f.both(mod._explicit_token_spans, [value, used], allowed)


def loss_check(fdp):
    original = f.text(fdp, 32)
    cut = fdp.ConsumeIntInRange(0, len(original))
    revised = original[:cut] + f.text(fdp, 16) + original[cut + fdp.ConsumeIntInRange(0, 8) :]
    tokens, shape = explicit_tokens(fdp, original)
    allowed = (UnicodeEncodeError, ValueError)
    missing = f.outcome(mod.find_missing_protected_tokens, original, revised, shaped(tokens, shape))
    f.expect(missing, allowed, "find_missing_protected_tokens")
    host_args = (f.HostStr(original), f.HostStr(revised), shaped(tokens, shape))
    host = f.outcome(mod.find_missing_protected_tokens, *host_args)
    f.same(missing, host, "find_missing_protected_tokens", original, revised, tokens)
    if missing[0] == "value":
        itself = mod.find_missing_protected_tokens(original, original, shaped(tokens, shape))
        check(itself == [], "a text loses tokens against itself", original, itself)
        kept = mod.extract_protected_tokens(original, shaped(tokens, shape))
        for token in missing[1]:
            check(token in kept, "missing token not in the original", token)
            kept.remove(token)


ODD = f.odd_call(
    [
        "_is_email_local_character",
        "_is_valid_email_span",
        "_email_spans",
        "_protected_literal_mask",
        "_literal_spans",
        "_explicit_token_spans",
        "extract_protected_tokens",
        "find_missing_protected_tokens",
    ]
)

OPERATIONS = [ODD, literal_spans, email_ranges, characters, extraction, loss_check]

if __name__ == "__main__":
    f.run(f.dispatch(OPERATIONS))
