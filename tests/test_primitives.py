"""Keys, token characters and the tokenizer."""

from __future__ import annotations

import unicodedata

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import NFD

# Characters that exercise keys and token boundaries: Vietnamese in both
# forms, joiners, full case folding, dotted/dotless i, final sigma, astral;
# and for NFC: marks of several classes, Hangul jamo and syllables,
# singletons, an exclusion, decompositions that begin with a non-starter, a
# mark that folds (U+0345).
ALPHABET = st.sampled_from(
    list("aAđĐươƠêÊ ,.-'’‘‐_@%/\n\t")
    + [
        "\u0301",
        "\u0323",
        "\u0302",
        "\u0309",
        "ß",
        "ẞ",
        "İ",
        "ı",
        "Σ",
        "ς",
        "ﬃ",
        "Å",
        "\u212b",
        "𝐀",
        "😀",
        "²",
    ]
    + ["٣", "Ⅻ", "\u00a0", "\u2028", "x", "7"]
    + ["\u0300", "\u0308", "\u031b", "\u0327", "\u0345", "\u093c", "\u05b0", "α", "Ω", "ǰ", "\u0915"]
    + ["\u1100", "\u1161", "\u11a8", "\u11a7", "\uac00", "\uac01", "\u2126", "\u0958", "\u0344", "\u0f73"]
)
TEXTS = st.text(alphabet=ALPHABET, max_size=40) | st.text(max_size=30)


@pytest.mark.parametrize(
    ("value", "key"),
    [
        ("Việt Nam", "việt nam"),
        (NFD("Việt Nam"), "việt nam"),
        ("Đà Nẵng", "đà nẵng"),
        ("STRASSE", "strasse"),
        ("straße", "strasse"),
        ("", ""),
        ("ΣΑΣ", "σασ"),
        ("İ", "i̇"),
        ("e\u0323\u0302", "ệ"),
        ("\u1100\u1161\u11a8", "\uac01"),
        ("\u212b\u2126", "åω"),
        ("\u0958", "\u0915\u093c"),
        ("\u1fb3", "αι"),
        ("A\U00010000\U00100000", "a\U00010000\U00100000"),
    ],
)
def test_key_examples(mod, value, key):
    assert mod._key(value) == key


@settings(max_examples=400, deadline=None)
@given(TEXTS)
def test_key_is_nfc_then_casefold(mod, text):
    assert mod._key(text) == unicodedata.normalize("NFC", text).casefold()


# Texts longer than 1,024 code points are keyed a piece at a time at their own
# storage width (the fold of U+00B5 and the NFC of a two-byte text may not fit
# it): every code point of each width, alone, after a starter and before a
# mark that composes with it, and long generated texts.
# The wider texts are keyed in stretches of 4,096 code points, each with a
# code point that keeps it at the width (the host's NFD of one very long text
# grows its buffer by small steps, which is quadratic under a sanitizer's
# allocator).
LONG_KEY_TEXTS = {
    "latin1": ("".join(map(chr, range(256))) * 8, ""),
    "latin1 without U+00B5": ("".join(chr(c) for c in range(256) if c != 0xB5) * 8, ""),
    "ucs2": ("".join(chr(c) for c in range(0x10000) if not 0xD800 <= c < 0xE000), "\u0100"),
    "ucs4": ("".join(chr(c) for c in range(0x110000) if not 0xD800 <= c < 0xE000), "\U00010000"),
}


@pytest.mark.parametrize("name", LONG_KEY_TEXTS)
@pytest.mark.parametrize("around", [("", ""), ("A", "\u0301"), ("\u1ea0", "\u0302")])
def test_long_key_of_every_code_point(mod, name, around):
    before, after = around
    whole, widest = LONG_KEY_TEXTS[name]
    for start in range(0, len(whole), 4096):
        text = "".join(before + c + after for c in whole[start : start + 4096]) + widest
        assert len(text) > 1024
        assert mod._key(text) == unicodedata.normalize("NFC", text).casefold(), start


@settings(max_examples=60, deadline=None)
@given(st.lists(TEXTS, min_size=1, max_size=20), st.integers(1025, 40_000))
def test_long_key_is_nfc_then_casefold(mod, parts, size):
    text = "".join(parts) or "A"
    text = (text * (size // len(text) + 1))[:size]
    assert mod._key(text) == unicodedata.normalize("NFC", text).casefold()


@pytest.mark.parametrize(
    ("character", "expected"),
    [
        *[(c, True) for c in ["a", "Đ", "7", "\u00b2", "\u216b", "\u0301", "𝐀"]],
        *[(c, False) for c in [" ", "-", "'", "_", ".", "@", "\u20ab", "%", "\u0378", "\ud800", "😀"]],
    ],
)
def test_is_token_character(mod, character, expected):
    assert mod._is_token_character(character) is expected


def spans(tokens):
    return [(t.start, t.end, t.text, t.key) for t in tokens]


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ("", []),
        (" ,.!", []),
        ("Hà Nội, 2024", [(0, 2, "Hà", "hà"), (3, 6, "Nội", "nội"), (8, 12, "2024", "2024")]),
        ("don't", [(0, 5, "don't", "don't")]),
        ("rock’n’roll", [(0, 11, "rock’n’roll", "rock’n’roll")]),
        ("covid-19", [(0, 8, "covid-19", "covid-19")]),
        ("-abc-", [(1, 4, "abc", "abc")]),
        ("abc'", [(0, 3, "abc", "abc")]),
        ("a--b", [(0, 1, "a", "a"), (3, 4, "b", "b")]),
        ("a-'b", [(0, 1, "a", "a"), (3, 4, "b", "b")]),
        ("e\u0301", [(0, 2, "e\u0301", "é")]),
        ("x/a-b.c", [(0, 1, "x", "x"), (2, 5, "a-b", "a-b"), (6, 7, "c", "c")]),
        (
            "3.5 1,000 10-15",
            [
                (0, 1, "3", "3"),
                (2, 3, "5", "5"),
                (4, 5, "1", "1"),
                (6, 9, "000", "000"),
                (10, 15, "10-15", "10-15"),
            ],
        ),
        ("a‐b‘c_d", [(0, 1, "a", "a"), (2, 3, "b", "b"), (4, 5, "c", "c"), (6, 7, "d", "d")]),
        ("😀Ab😀", [(1, 3, "Ab", "ab")]),
    ],
)
def test_tokens_examples(mod, text, expected):
    assert spans(mod._tokens(text)) == expected


@settings(max_examples=400, deadline=None)
@given(TEXTS)
def test_tokens_invariants(mod, text):
    tokens = mod._tokens(text)
    previous_end = -1
    for token in tokens:
        assert type(token) is mod._Token
        assert previous_end < token.start < token.end <= len(text)
        assert text[token.start : token.end] == token.text
        assert token.key == mod._key(token.text)
        assert mod._is_token_character(token.text[0]) and mod._is_token_character(token.text[-1])
        # maximal: no token character, or joiner between token characters, extends it
        if token.start > 0:
            before = text[token.start - 1]
            assert not mod._is_token_character(before)
        if token.end < len(text):
            after = text[token.end]
            assert not mod._is_token_character(after)
            if after in "-'’" and token.end + 1 < len(text):
                assert not mod._is_token_character(text[token.end + 1])
        previous_end = token.end
    # every token character of the text lies in some token
    covered = {i for t in tokens for i in range(t.start, t.end)}
    assert all(i in covered for i, c in enumerate(text) if mod._is_token_character(c))


@settings(max_examples=300, deadline=None)
@given(TEXTS)
def test_tokens_native_and_python_bodies_agree(mod, python_bodies, text):
    native = mod._tokens(text)
    with python_bodies():
        assert mod._tokens(text) == native
