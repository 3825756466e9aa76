# Host-path bodies of the primitives: they serve calls whose module names were
# rebound since import, or whose arguments the native code does not take.
# They read every module name through the module namespace.
# Each def with a return annotation also declares the module function of its
# name: parameters, annotations, defaults and docstring (tools/embed_python.py).

from __future__ import annotations


def _key(value: str) -> str:
    return unicodedata.normalize("NFC", value).casefold()


def _is_token_character(character: str) -> bool:
    return unicodedata.category(character)[0] in "LMN"
