# Host-path bodies of the search functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.
# Each def with a return annotation also declares the module function of its
# name: parameters, annotations, defaults and docstring (tools/embed_python.py).

from __future__ import annotations


def _title_phrases(tokens: list[_Token], text: str) -> list[_Token]:
    phrases = []
    count = len(tokens)
    index = 0
    while index < count:
        if not tokens[index].text[:1].isupper():
            index += 1
            continue
        end_index = index + 1
        while (
            end_index < count
            and end_index - index < 4
            and tokens[end_index].text[:1].isupper()
            and not text[tokens[end_index - 1].end : tokens[end_index].start].strip(" -\u2013\u2014")
        ):
            end_index += 1
        if end_index - index >= 2:
            start = tokens[index].start
            end = tokens[end_index - 1].end
            piece = text[start:end]
            phrases.append(_Token(start, end, piece, _key(piece)))
        index = max(end_index, index + 1)
    return phrases


def _place_phrases(tokens: list[_Token], text: str) -> list[_Token]:
    phrases = []
    count = len(tokens)
    for index, token in enumerate(tokens):
        if token.key in _PLACE_PREFIXES:
            prefix_length = 1
        elif token.key == "th\u00e0nh" and index + 1 < count and tokens[index + 1].key == "ph\u1ed1":
            prefix_length = 2
        else:
            continue
        last = min(index + prefix_length + 3, count)
        if last <= index + prefix_length:
            continue
        end_index = index + prefix_length
        while end_index < last:
            gap = text[tokens[end_index - 1].end : tokens[end_index].start]
            if any(mark in gap for mark in ".!?;:,\n"):
                break
            end_index += 1
        if end_index <= index + prefix_length:
            continue
        start = token.start
        end = tokens[end_index - 1].end
        piece = text[start:end]
        phrases.append(_Token(start, end, piece, _key(piece)))
    return phrases


def extract_search_terms(text: str, limit: int = 6) -> list[str]:
    if not 1 <= limit <= 100:
        raise ValueError("limit ph\u1ea3i n\u1eb1m trong kho\u1ea3ng 1\u2013100.")
    tokens = _tokens(text)
    meaningful = [
        token
        for token in tokens
        if len(token.key) >= 3
        and len(token.text) <= 200
        and token.key not in _STOPWORDS
        and not token.key.isdigit()
    ]
    phrases = [
        phrase
        for phrase in _title_phrases(tokens, text) + _place_phrases(tokens, text)
        if len(phrase.text) <= 200
    ]
    candidates = phrases + meaningful
    counts = Counter(candidate.key for candidate in candidates)
    first = {}
    display = {}
    for candidate in candidates:
        if candidate.key not in first:
            first[candidate.key] = candidate.start
            display[candidate.key] = candidate.text
    phrase_keys = {phrase.key for phrase in phrases}
    ranked = sorted(counts, key=lambda key: (-counts[key], -1 if key in phrase_keys else 0, first[key], key))
    return [display[key] for key in ranked[:limit]]
