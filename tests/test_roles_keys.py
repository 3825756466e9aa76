"""Phrase search over keys that normalisation changes.

The phrase search folds a section's text stretch by stretch: a code point
that NFC may change is normalised together with its neighbours, the rest is
folded as it comes.  The key searched must be the host's own
`unicodedata.normalize("NFC", text).casefold()` however decomposed, reordered
or composing the text is; phrases are cut from that key so that matches are
frequent, and from a neighbouring text so that near misses are too.
"""

from __future__ import annotations

import re
import unicodedata

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

PIECES = st.sampled_from(
    [
        "a",
        "A",
        "o",
        "O",
        "e",
        "\u0301",  # combining acute
        "\u0300",
        "\u0323",  # combining dot below (class 220: reordered before 230)
        "\u0302",
        "\u031b",  # horn
        "ồ",
        "Ồ",
        "o\u0302\u0300",
        "\u1100",  # Hangul choseong, jungseong, jongseong: compose to syllables
        "\u1161",
        "\u11a8",
        "가",
        "ß",
        "\ufb01",  # ligature fi: folds to two
        "\u0344",  # decomposes to two marks
        "\u212b",  # Angstrom sign: singleton decomposition
        "\u0958",  # composition exclusion
        "İ",
        "đ",
        "Đ",
        " ",
        ",",
        "x",
        "\U0001d15e",  # musical half note: excluded decomposition
    ]
)
texts = st.lists(PIECES, max_size=24).map("".join)


def host_key(text):
    return unicodedata.normalize("NFC", text).casefold()


def host_contains(text, phrases):
    key = host_key(text)
    return any(re.search(r"(?<!\w)" + re.escape(phrase) + r"(?!\w)", key) for phrase in phrases)


@settings(max_examples=500, deadline=None)
@given(
    text=texts, other=texts, cut=st.tuples(st.integers(0, 40), st.integers(0, 8)), repeat=st.integers(1, 3)
)
def test_search_over_the_host_key(mod, text, other, cut, repeat):
    text = text * repeat
    key = host_key(text)
    start, size = cut
    phrases = (key[start : start + size + 1], host_key(other)[:size])
    assert mod._contains_phrase(text, phrases) is host_contains(text, phrases)
    for table in (mod._CTA_PHRASES, mod._CONCLUSION_PHRASES):
        assert mod._contains_phrase(text, table) is host_contains(text, table)


def test_long_text_with_stretches_across_poll_strides(mod):
    # Stretches of decomposed Vietnamese over many thousand code points, the
    # phrase at the very end.
    body = "Ho\u0302\u0300ng va\u0300 \u1100\u1161\u11a8 " * 20_000
    for ending, expected in (("tóm lại", True), ("tóm lạix", False)):
        text = body + unicodedata.normalize("NFD", ending.upper())
        assert mod._contains_phrase(text, mod._CONCLUSION_PHRASES) is expected
        assert host_contains(text, mod._CONCLUSION_PHRASES) is expected


@pytest.mark.parametrize("filler", ["x ", "Ho\u0302\u0300ng ", "ß ", "\u1100\u1161 "])
def test_phrases_across_the_stretches_of_a_long_key(mod, filler):
    # The search folds about 16 Ki code points at a time: phrases and word
    # boundaries falling on every position around the first cuts.
    phrases = ("tóm lại", "nhìn chung")
    for size in range(16_360, 16_420, 3):
        head = (filler * (size // len(filler) + 1))[:size]
        for tail in ("Tóm lại", "tóm lạix", "TÓM LẠI.", unicodedata.normalize("NFD", "nhìn chung")):
            text = head + tail + " " + filler
            assert mod._contains_phrase(text, phrases) is host_contains(text, phrases), (size, tail)
