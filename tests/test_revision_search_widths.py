"""The revision and the search terms on texts of every storage width.

The native revision writes its result in the text's own width and narrows it
when the rewrites removed the widest code points (U+2028, U+2029); the search
terms read keys of texts of any width.  Generated texts mix the pieces each
rewrite looks for with code points that set the width (Latin-1, the rest of
the BMP, beyond it); native and Python bodies must agree, and a rewritten
text must be stored as the host stores the same string (its size says so).
"""

from __future__ import annotations

import sys
import unicodedata

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import both

import app.planning.text as t
from app.planning._text_testing import python_bodies
from app.planning.contracts import ScriptRevisionPermission

PIECES = st.sampled_from(
    [
        " ",
        "  ",
        "\t",
        " \t ",
        "\f",
        "\v",
        "\n",
        "\n\n",
        "\n\n\n",
        " \n",
        "\n ",
        "\r",
        "\r\n",
        "\r\r\n",
        "\u2028",
        "\u2029",
        " \u2028 ",
        "\u00a0",
        "\u3000",
        ",",
        " ,",
        ".",
        " .",
        "!",
        "?",
        ";",
        ":",
        "%",
        "\u2026",
        " \u2026",
        "\u2014",
        "\u2013",
        "-",
        '"',
        "'",
        ")",
        "\u201d",
        "\u00bb",
        "a",
        "B",
        "Hà",
        "Nội",
        "sông",
        "Sông",
        "thành",
        "phố",
        "Thành Phố",
        "Dr.",
        "N. V.",
        "3,5",
        "10:30",
        "a@b.vn",
        "www.x.vn",
        "http://x.y/z",
        "mailto:q@r.s",
        "\u00e9",
        "\u00ff",
        "\u0101",
        "o\u0302\u0300",
        "e\u0301",
        "\U0001f600",
        "\U00010400",
        "\ud7ff",
    ]
)
TEXTS = st.lists(PIECES, max_size=30).map("".join)


def host(call):
    with python_bodies():
        return call()


@settings(max_examples=600, deadline=None)
@given(TEXTS)
def test_revision_in_every_width(text):
    result = t.revise_script(text, ScriptRevisionPermission.normalize_only)
    expected = host(lambda: t.revise_script(text, ScriptRevisionPermission.normalize_only))
    assert result == expected
    assert sys.getsizeof(result.revised_script) == sys.getsizeof(expected.revised_script)

    spaced = t._normalize_punctuation_spacing(text)
    assert spaced == host(lambda: t._normalize_punctuation_spacing(text))
    assert sys.getsizeof(spaced[0]) == sys.getsizeof(host(lambda: t._normalize_punctuation_spacing(text))[0])


@settings(max_examples=400, deadline=None)
@given(TEXTS, st.integers(1, 100))
def test_search_terms_in_every_width(text, limit):
    assert t.extract_search_terms(text, limit) == host(lambda: t.extract_search_terms(text, limit))


# Long enough that a step makes more edits than it keeps in a list (one per
# 64 code points and then some), so that it writes its output as it goes.
CROWDED = st.lists(PIECES, min_size=200, max_size=500).map("".join)


@settings(max_examples=60, deadline=None)
@given(CROWDED, st.sampled_from([" ,", ",a", "a.b", "\r\n", "  ", "\u2028"]))
def test_revision_with_an_edit_every_few_code_points(text, crowd):
    text = (crowd * 150).join([text[: len(text) // 2], text[len(text) // 2 :]])
    result = t.revise_script(text, ScriptRevisionPermission.normalize_only)
    expected = host(lambda: t.revise_script(text, ScriptRevisionPermission.normalize_only))
    assert result == expected
    assert sys.getsizeof(result.revised_script) == sys.getsizeof(expected.revised_script)
    assert t._normalize_punctuation_spacing(text) == host(lambda: t._normalize_punctuation_spacing(text))


def test_rewrites_that_narrow_the_storage():
    cases = ["abc\u2028def", "\u00e9\u2029x", "\u2028", "\u0101\u2029\U0001f600", "a\r\n\u2029\u2029b"]
    for text in cases:
        revised = t.revise_script(text, ScriptRevisionPermission.normalize_only).revised_script
        expected = host(
            lambda text=text: t.revise_script(text, ScriptRevisionPermission.normalize_only)
        ).revised_script
        assert revised == expected
        assert sys.getsizeof(revised) == sys.getsizeof(expected)


def _changes_under_nfc():
    # Code points that NFC changes on their own or after a letter.
    found = []
    for code in range(0x300, sys.maxunicode + 1):
        if 0xD800 <= code <= 0xDFFF:
            continue
        c = chr(code)
        if unicodedata.normalize("NFC", "a" + c) != "a" + c or unicodedata.normalize("NFC", c) != c:
            found.append(c)
    return found


def test_every_code_point_nfc_changes_is_seen_at_every_lane():
    # The scan for code points NFC may change passes over blocks of text a
    # vector at a time: each such code point, at each position of a block,
    # in texts of each width, with a text that NFC leaves as it is around it.
    changing = _changes_under_nfc()
    assert len(changing) > 1000
    quiet = "Việt…"  # below U+0300, the letters with tones, general punctuation
    for index, c in enumerate(changing):
        widest = "\U0001f600" if index % 3 == 0 else ("\u0100" if index % 3 == 1 else "")
        offset = index % 17
        text = widest + (quiet * 4)[:offset] + "a" + c + quiet * 3
        result = t.revise_script(text, ScriptRevisionPermission.normalize_only)
        assert result.changes[0].kind == "unicodeNfc", hex(ord(c))


# Code points whose bits or-ed pass U+10FFFF (U+1F3AC | U+100000 = 0x11F3AC):
# a result string made at the width of the or-ed bits must still be a str.
BEYOND_LAST = "Hô\u0300\U0001f3ac\U00100000 \U0001f3ac Hô\u0300 \U00100000, \u201c#x\U0010fffd\u201d.  \U000e0100 \U0001f3ac\U00100000\n\nB."


@pytest.mark.parametrize(
    "call",
    [
        lambda: t._key(BEYOND_LAST),
        lambda: t.revise_script(BEYOND_LAST, ScriptRevisionPermission.normalize_only),
        lambda: t.extract_protected_tokens(BEYOND_LAST),
        lambda: t.segment_vietnamese_text(BEYOND_LAST, 20),
        lambda: t.extract_search_terms(BEYOND_LAST),
    ],
    ids=["key", "revision", "protected", "sections", "search"],
)
def test_results_whose_code_points_or_past_the_last_one(call):
    native, python = both(call)
    assert native == python
