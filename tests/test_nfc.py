"""NFC of whole texts as the revision, the keys and the search terms take it,
against the host's unicodedata (through the Python bodies)."""

from __future__ import annotations

import itertools
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import NFC, NFD

import app.planning._text_testing as testing
from app.projects.models import ScriptRevisionPermission as Permission

CODE_POINTS = [chr(c) for c in range(sys.maxunicode + 1) if not 0xD800 <= c < 0xE000]


def revised(mod, text):
    return mod.revise_script(text, Permission.normalize_only)


def native_and_python(mod, call):
    with testing.native_bodies():
        native = call()
    with testing.python_bodies():
        assert call() == native
    return native


def agrees_with_python_body(mod, text):
    # The search terms key each token of the text (up to 100 of them shown).
    return native_and_python(
        mod, lambda: (revised(mod, text), mod._key(text), mod.extract_search_terms(text, 100))
    )


# Every code point decomposed and composed, one text each, at two and at four
# bytes a code point (the first holds the CJK compatibility ideographs whose
# NFC needs four), with a base before each so that marks have a starter.
@pytest.mark.parametrize("form", [NFD, NFC, lambda s: s])
@pytest.mark.parametrize("plane", ["bmp", "all"])
def test_every_code_point(mod, form, plane):
    points = [c for c in CODE_POINTS if plane == "all" or c <= "\uffff"]
    text = "\n".join("a" + form(c) + " " + form(c) for c in points)
    agrees_with_python_body(mod, text)


MARKS = [
    "\u0301",
    "\u0300",
    "\u0302",
    "\u0306",
    "\u0308",
    "\u0309",
    "\u0323",
    "\u031b",
    "\u0327",
    "\u0345",
    "\u0334",
]
BASES = ["a", "A", "e", "o", "u", "ơ", "ư", "ê", "ạ", "Å", "\u1100", "\uac00", "\u0915", "α", "ω", "\u0301"]


def test_marks_in_every_order(mod):
    # Three marks of the classes 230, 220 and 216 (and a class-230 pair that
    # blocks) after each base, in every order: reordered, composed or blocked.
    pieces = []
    for base in BASES:
        for size in (1, 2, 3):
            for marks in itertools.permutations(["\u0301", "\u0323", "\u031b", "\u0302"], size):
                pieces.append(base + "".join(marks))
    text = " ".join(pieces)
    assert agrees_with_python_body(mod, text)[0].revised_script == NFC(text)


@pytest.mark.parametrize(
    "text",
    [
        "\u1100\u1161\u11a8 \u1100\u1161 \uac00\u11a8 \uac00\u11a7 \u1112\u1175\u11c2",  # Hangul L V T, LV T
        "\u0958 \u0915\u093c \u2adc \ufb1d \U0001d15e",  # composition exclusions
        "\u212b \u2126 \u212a \u0340 \u0341 \u0343 \u0374 \u037e \u1f71",  # singletons
        "\u0344 \u0f73 \u0f75 \u0f81",  # decompositions that begin with a non-starter
        "a\u0308\u0301 a\u0301\u0301 e\u0302\u0301 o\u031b\u0323\u0300",  # blocked and not
        "\u0301a \u0301\u0301 \u0323",  # marks with no starter before them
        "\ufa6c\u0301 \U0002f800 \uf900",  # BMP ideographs whose NFC is astral, and back
        # Results narrower than the text: one byte from two, two from four.
        "cafe\u0301 na\u0308ive A\u030a",
        "\U0002f800 \U0002f801 a",
    ],
)
def test_special_cases(mod, text):
    agrees_with_python_body(mod, text)


WORDS = "Tiếng Việt có dấu: Hà Nội, Đà Nẵng, Huế, thành phố Hồ Chí Minh; người ở đây ạ ỹ ỵ ự ẫ.".split(" ")
texts = st.lists(
    st.sampled_from(WORDS).map(NFD)
    | st.sampled_from(MARKS + BASES)
    | st.characters(exclude_categories=["Cs"]),
    max_size=40,
).map("".join)


@settings(max_examples=400, deadline=None)
@given(texts, st.sampled_from(["", "\U0001f3ac"]))
def test_generated_texts(mod, text, wide):
    agrees_with_python_body(mod, wide + text)


def test_long_decomposed_script(mod):
    # Pieces of the long-text NFC are cut between stretches; search terms too.
    text = NFD(" ".join(WORDS) + "\n") * 5000
    native = agrees_with_python_body(mod, text)
    assert native[0].revised_script.startswith(NFC(" ".join(WORDS)))
