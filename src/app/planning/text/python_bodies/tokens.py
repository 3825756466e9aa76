# Host-path body of the word tokens: it serves calls whose module names were
# rebound since import, or whose arguments the native code does not take.  It
# reads every module name through the module namespace.  (A file of its own:
# the module defines _tokens after the protected-token functions.)
# Each def with a return annotation also declares the module function of its
# name: parameters, annotations, defaults and docstring (tools/embed_python.py).

from __future__ import annotations


def _tokens(text: str) -> list[_Token]:
    tokens = []
    pending = None
    length = len(text)
    for index in range(length):
        character = text[index]
        if _is_token_character(character):
            if pending is None:
                pending = index
            continue
        if (
            character in "-'\u2019"
            and pending is not None
            and index + 1 < length
            and _is_token_character(text[index + 1])
        ):
            continue
        if pending is not None:
            piece = text[pending:index]
            tokens.append(_Token(pending, index, piece, _key(piece)))
            pending = None
    if pending is not None:
        piece = text[pending:length]
        tokens.append(_Token(pending, length, piece, _key(piece)))
    return tokens
