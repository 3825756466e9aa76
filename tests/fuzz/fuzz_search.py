"""Fuzz the search terms, their phrases and the text primitives under them.

Run through tools/fuzz.sh; extra arguments go to libFuzzer.
"""

from __future__ import annotations

import unicodedata

import fuzzlib as f
from fuzzlib import check, mod

LIMIT_MESSAGE = "limit phải nằm trong khoảng 1–100."


def key(value):
    return unicodedata.normalize("NFC", value).casefold()


def primitives(fdp):
    value = f.text(fdp)
    f.same(f.both(mod._key, [value], ()), f.returned(key(value)), "_key", value)
    tokens = f.both(mod._tokens, [value], ())[1]
    f.same(f.returned(tokens), f.python_outcome(mod._tokens, value), "Python bodies", value)
    previous = 0
    for token in tokens:
        check(type(token) is mod._Token and previous <= token.start < token.end, "token order", value, tokens)
        check(token.text == value[token.start : token.end] and token.key == key(token.text), token, value)
        check(mod._is_token_character(token.text[0]) and mod._is_token_character(token.text[-1]), token)
        previous = token.end + 1


def tokens_for(fdp, value):
    tokens = mod._tokens(value)
    if not tokens or fdp.ConsumeIntInRange(0, 2):
        return tokens
    # Tokens as a caller may pass them: any positions, texts and keys.
    changed = []
    for token in tokens:
        kind = fdp.ConsumeIntInRange(0, 5)
        if kind == 0:
            token = mod._Token(f.index(fdp, len(value)), token.end, token.text, token.key)
        elif kind == 1:
            token = mod._Token(token.start, f.index(fdp, len(value)), token.text, token.key)
        elif kind == 2:
            word = fdp.PickValueInList(["", "A", "sông", "thành", "phố", "Hồ", "x"])
            token = mod._Token(token.start, token.end, word, mod._key(word))
        changed.append(token)
    if fdp.ConsumeBool():
        changed.reverse()
    return changed


def phrases(fdp):
    value = f.text(fdp)
    tokens = tokens_for(fdp, value)
    for function in (mod._title_phrases, mod._place_phrases):
        result = f.both(function, [tokens, value], (IndexError, ValueError, TypeError), python=True)
        if result[0] == "raise" or tokens != mod._tokens(value):
            continue
        for phrase in result[1]:
            check(phrase.text == value[phrase.start : phrase.end] and phrase.key == key(phrase.text), phrase)


def search_terms(fdp):
    value = f.text(fdp)
    kind = fdp.ConsumeIntInRange(0, 5)
    limit = fdp.ConsumeIntInRange(1, 100) if kind else fdp.PickValueInList([0, 1, 6, 100, 101, -1, 10**20])
    result = f.both(mod.extract_search_terms, [value, limit], ValueError)
    f.same(result, f.python_outcome(mod.extract_search_terms, value, limit), "Python bodies", value, limit)
    if result[0] == "raise":
        check(result[3] == (LIMIT_MESSAGE,) and not 1 <= limit <= 100, result)
        return
    terms = result[1]
    check(1 <= limit <= 100 and len(terms) <= limit, terms, limit)
    check(all(term in value for term in terms), "term not in the text", value, terms)
    check(len({key(term) for term in terms}) == len(terms), "terms not distinct", terms)


ODD = f.odd_call(
    ["_key", "_is_token_character", "_tokens", "_title_phrases", "_place_phrases", "extract_search_terms"]
)

OPERATIONS = [ODD, primitives, phrases, search_terms, search_terms]

if __name__ == "__main__":
    f.run(f.dispatch(OPERATIONS))
