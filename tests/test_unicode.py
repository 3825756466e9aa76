"""The generated character tables agree with the host on every code point."""

from __future__ import annotations

import array
import re
import sys
import unicodedata

import pytest

probe = pytest.importorskip("app.planning._text_unicode")

ALL = [chr(c) for c in range(sys.maxunicode + 1)]


@pytest.fixture(scope="module")
def flags():
    table = array.array("H")
    table.frombytes(probe.flags())
    assert len(table) == len(ALL)
    return table


def test_tables_come_from_this_host():
    assert probe.unidata_version == unicodedata.unidata_version


@pytest.mark.parametrize(
    ("bit", "predicate"),
    [
        (0, str.isspace),
        (1, str.isdecimal),
        (2, str.isdigit),
        (3, str.isupper),
        (4, str.isalnum),
        (5, lambda c: unicodedata.category(c)[0] == "L"),
        (6, lambda c: unicodedata.category(c)[0] == "M"),
        (7, lambda c: unicodedata.category(c)[0] == "N"),
        (9, lambda c: c.casefold() != c),
    ],
)
def test_predicates(flags, bit, predicate):
    mask = 1 << bit
    wrong = [hex(i) for i, c in enumerate(ALL) if bool(flags[i] & mask) != predicate(c)]
    assert wrong == []


def test_nfc_flag_covers_every_character_nfc_may_change(flags):
    # A text whose characters are all unflagged is its own NFC form: check
    # each character alone and after a base letter.
    for i, c in enumerate(ALL):
        if flags[i] & (1 << 8) or 0xD800 <= i < 0xE000:
            continue
        assert unicodedata.normalize("NFC", c) == c, hex(i)
        assert unicodedata.combining(c) == 0, hex(i)
        for base in ("a", "\u1100", "\u0915"):
            assert unicodedata.normalize("NFC", base + c) == base + c, hex(i)


def test_casefold():
    assert probe.casefold() == "".join(c.casefold() for c in ALL)


@pytest.mark.parametrize("literal", list("abcdefghijklmnopqrstuvwxyz") + list("đồàáă"))
def test_case_insensitive_literals(literal):
    pattern = re.compile(re.escape(literal), re.IGNORECASE)
    expected = [i for i, c in enumerate(ALL) if pattern.fullmatch(c)]
    assert probe.ci_matches(literal) == expected


def test_case_insensitive_ascii_class():
    pattern = re.compile("(?i)[a-z]")
    assert probe.ascii_class() == [i for i, c in enumerate(ALL) if pattern.fullmatch(c)]


def test_module_uses_the_native_tables(mod):
    # _is_token_character is served by the tables; it must agree everywhere.
    wrong = [
        hex(i)
        for i, c in enumerate(ALL)
        if mod._is_token_character(c) != (unicodedata.category(c)[0] in "LMN")
    ]
    assert wrong == []
