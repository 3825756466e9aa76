"""The generated character tables agree with the host on every code point."""

from __future__ import annotations

import array
import random
import re
import sys
import unicodedata

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import NFC, NFD

from app.projects.models import ScriptRevisionPermission as Permission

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
        (10, lambda c: unicodedata.decomposition(c)[:1] not in ("", "<")),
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


def test_combining_classes():
    assert list(probe.combining()) == [unicodedata.combining(c) for c in ALL]


# Every code point alone, after bases it may join or be blocked from (a Hangul
# L jamo and LV syllable, a letter whose composite is excluded, a letter with
# an acute already), and decomposed (so every composition pair recomposes),
# also with a mark of a lower class after it.
@pytest.mark.parametrize(
    "make",
    [
        lambda c: c,
        lambda c: "a" + c,
        lambda c: "A" + c,
        lambda c: "\u1100" + c,
        lambda c: "\uac00" + c,
        lambda c: "\u0915" + c,
        lambda c: "e\u0301" + c,
        lambda c: NFD(c),
        lambda c: NFD(c) + "\u0323",
    ],
    ids=["alone", "a", "A", "L-jamo", "LV", "ka", "e-acute", "nfd", "nfd-dot-below"],
)
def test_nfc_of_every_code_point(make):
    wrong = [hex(i) for i, c in enumerate(ALL) if probe.nfc(make(c)) != NFC(make(c))]
    assert wrong == []


MARKS = [
    "\u0301",  # 230
    "\u0300",
    "\u0302",
    "\u0303",
    "\u0306",
    "\u0308",
    "\u0309",
    "\u030c",
    "\u0323",  # 220
    "\u0316",
    "\u031b",  # 216, horn
    "\u0327",  # 202, cedilla
    "\u0334",  # 1, overlay
    "\u0345",  # 240, ypogegrammeni
    "\u05b0",  # 10
    "\u093c",  # 7, nukta
    "\u094d",  # 9, virama
    "\u0e38",  # 103
    "\u0f71",  # 129
    "\u0f72",  # 130
    "\u0f74",  # 132
    "\u302a",  # 218
    "\u3099",  # 8, kana voicing
    "\U0001d165",  # 216
    "\U0001e944",  # 230, astral
]
SPECIAL = [
    *"aeiouyAEIOUYnNcCsSzZkK",
    *"ơưêôăâđƠƯÊÔĂÂĐÅẹạıαωιΑΩиИ",
    *"\u0915\u0928\u092c\u304b\u30cf\u0b47\u0b3e\u0b57\u0bc6\u0bbe\u0cbf\u0cd5\u0dd9\u0dcf\u0ddf",
    *"\u1b05\u1b35\u1025\u102e\U00011099\U000110ba",
    *"\u1100\u1112\u1113\u1161\u1175\u1176\u11a7\u11a8\u11c2\u11c3\uac00\uac01\uac1c\ud7a3",
    *"\u212b\u2126\u212a\u0340\u0341\u0343\u0374\u037e\u1f71",  # singletons
    *"\u0958\u0929\ufb1d\u2adc\U0001d15e",  # exclusions and their neighbours
    *"\u0344\u0f73\u0f75\u0f81",  # decompositions that begin with a non-starter
    *"\u1e09\u01d5\u1ec7\u1fb3\u1f80\u00e9\u01f0",  # composites of several marks
    *" .\n",
    "\ud800",
]
VIETNAMESE = "Tiếng Việt có dấu: Hà Nội, Đà Nẵng, Huế, thành phố Hồ Chí Minh; người ở đây ạ ỹ ỵ ự ẫ."
NFC_TEXTS = st.lists(st.sampled_from(MARKS + SPECIAL) | st.characters(), max_size=60).map("".join) | st.lists(
    st.sampled_from(VIETNAMESE.split(" ")), max_size=12
).map(" ".join).map(NFD)


@settings(max_examples=500, deadline=None)
@given(NFC_TEXTS)
def test_nfc_of_generated_texts(text):
    assert probe.nfc(text) == NFC(text)


def test_nfc_of_long_runs_of_marks():
    rng = random.Random(20240501)
    pieces = [rng.choice(MARKS + SPECIAL) if rng.random() < 0.1 else rng.choice(MARKS) for _ in range(20000)]
    text = "".join(pieces)
    assert probe.nfc(text) == NFC(text)
    run = "a" + "".join(rng.choice(MARKS) for _ in range(20000)) + "b"
    assert probe.nfc(run) == NFC(run)
    assert probe.nfc(NFD(VIETNAMESE) * 200) == VIETNAMESE * 200


@pytest.mark.parametrize(
    ("text", "changed"),
    [
        (NFD("Việt Nam"), True),
        ("e\u0323\u0302", True),
        ("\u1100\u1161\u11a8", True),
        ("\u0958", True),
        ("Việt Nam", False),
        ("\u0301", False),
        ("\u0915\u093c", False),
        ("\u00e1\u0301", False),
        ("\uac00\u11a7", False),
    ],
)
def test_revision_reports_nfc_only_when_it_changes_the_text(mod, text, changed):
    result = mod.revise_script(text, Permission.normalize_only)
    assert result.revised_script == NFC(text)
    assert [c.kind for c in result.changes] == (["unicodeNfc"] if changed else [])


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
