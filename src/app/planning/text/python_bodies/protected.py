# Host-path bodies of the protected functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.
# Each def with a return annotation also declares the module function of its
# name: parameters, annotations, defaults and docstring (tools/embed_python.py).

from __future__ import annotations


def _is_email_local_character(character: str) -> bool:
    if _is_token_character(character):
        return True
    return character in _EMAIL_LOCAL_SPECIALS


def _is_valid_email_span(text: str, start: int, at: int, end: int) -> bool:
    length = len(text)
    if not 0 <= start <= length:
        raise IndexError("start out of range")
    if not 0 <= at < length:
        raise IndexError("at out of range")
    if not 0 <= end <= length:
        raise IndexError("end out of range")
    local = text[start:at]
    domain = text[at + 1 : end]
    if not local or not domain:
        return False
    if local.startswith(".") or local.endswith(".") or ".." in local or "." not in domain:
        return False
    for character in local:
        if not _is_email_local_character(character):
            return False
    label_length = 0
    saw_dot = False
    previous = ""
    for character in domain:
        if character == ".":
            if label_length == 0 or previous == "-":
                return False
            saw_dot = True
            label_length = 0
            previous = "."
            continue
        if not _is_token_character(character) and character != "-":
            return False
        if character == "-" and label_length == 0:
            return False
        label_length += 1
        previous = character
    if not saw_dot or label_length == 0 or previous == "-":
        return False
    return True


def _email_spans(text: str, start: int, end: int) -> list[tuple[int, int]]:
    length = len(text)
    if not 0 <= start <= length:
        raise IndexError("start out of range")
    if not 0 <= end <= length:
        raise IndexError("end out of range")
    spans = []
    cursor = start
    while cursor < end:
        at = text.find("@", cursor, end)
        if at < 0:
            break
        local_start = at
        while local_start > start and _is_email_local_character(text[local_start - 1]):
            local_start -= 1
        domain_end = at + 1
        while domain_end < end and (_is_token_character(text[domain_end]) or text[domain_end] in "-."):
            domain_end += 1
        while domain_end > at + 1 and text[domain_end - 1] == ".":
            domain_end -= 1
        if _is_valid_email_span(text, local_start, at, domain_end):
            spans.append((local_start, domain_end))
        cursor = at + 1
    return spans


def _protected_literal_mask(text: str) -> bytearray:
    mask = bytearray(len(text))
    for match in _NON_WHITESPACE_PATTERN.finditer(text):
        if "@" not in match.group():
            continue
        for start, end in _email_spans(text, match.start(), match.end()):
            mask[start:end] = b"\x01" * (end - start)
    for match in _URI_PATTERN.finditer(text):
        start, end = match.span()
        while end > start and text[end - 1] in _URI_TRAILING_PUNCTUATION:
            end -= 1
        if end > start:
            mask[start:end] = b"\x01" * (end - start)
    return mask


def _literal_spans(text: str) -> list[tuple[int, int]]:
    spans = []
    for match in _NON_WHITESPACE_PATTERN.finditer(text):
        if "@" not in match.group():
            continue
        spans.extend(_email_spans(text, match.start(), match.end()))
    for match in _URI_PATTERN.finditer(text):
        start, end = match.span()
        while end > start and text[end - 1] in _URI_TRAILING_PUNCTUATION:
            end -= 1
        if end > start:
            spans.append((start, end))
    return spans


def _explicit_token_spans(text: str, explicit_tokens: Iterable[str]) -> list[tuple[int, int]]:
    seen = set()
    spans = []
    for token in explicit_tokens:
        token.encode("utf-8")
        if not token or not token.strip():
            raise ValueError("Protected token phải chứa ít nhất một ký tự hiển thị.")
        if token in seen:
            continue
        seen.add(token)
        cursor = 0
        while cursor < len(text):
            start = text.find(token, cursor)
            if start < 0:
                break
            end = start + len(token)
            spans.append((start, end))
            cursor = end
    return spans


def extract_protected_tokens(text: str, explicit_tokens: Iterable[str] = ()) -> list[str]:
    """Extract factual literals without claiming semantic understanding.

    The returned list preserves source order and repeated occurrences. Longer
    overlapping spans win so a date or currency amount is not reduced to its
    component numbers.
    """
    text.encode("utf-8")
    candidates = [(start, end, 0) for start, end in _explicit_token_spans(text, explicit_tokens)]
    candidates.extend((start, end, 1) for start, end in _literal_spans(text))
    for priority, pattern in ((2, _CURRENCY_PATTERN), (3, _DATE_PATTERN), (4, _NUMBER_PATTERN)):
        candidates.extend((match.start(), match.end(), priority) for match in pattern.finditer(text))
    candidates.sort(key=lambda candidate: (candidate[0], -(candidate[1] - candidate[0]), candidate[2]))
    # In start order a non-empty candidate overlaps a selected span exactly
    # when it starts before the largest selected end; only empty or reversed
    # spans (from a rebound span source) need the pairwise test.
    selected = []
    largest_end = None
    for start, end, _priority in candidates:
        if end > start:
            if largest_end is not None and start < largest_end:
                continue
        elif any(start < other_end and end > other_start for other_start, other_end in selected):
            continue
        selected.append((start, end))
        largest_end = end if largest_end is None else max(largest_end, end)
    selected.sort()
    return [text[start:end] for start, end in selected]


def find_missing_protected_tokens(
    original_script: str, revised_script: str, explicit_tokens: Iterable[str] = ()
) -> list[str]:
    """Return exact protected-token occurrences lost by a rewrite."""
    explicit_tokens = tuple(explicit_tokens)
    protected = extract_protected_tokens(original_script, explicit_tokens)
    available = Counter(extract_protected_tokens(revised_script, explicit_tokens))
    missing = []
    for token in protected:
        if available[token] > 0:
            available[token] -= 1
        else:
            missing.append(token)
    return missing
