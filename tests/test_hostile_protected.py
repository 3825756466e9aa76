"""Hostile arguments of the protected-token functions, keys and tokens.

Objects of other types than the exact ones the native bodies take (a `str`
whose len() lies, an `int` whose comparisons lie, iterables that fail half
way) must never decide what memory a call reads: each call gives what the
Python bodies give, value or exception, type and message.
"""

from __future__ import annotations

import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import both

import app.planning.text as t
from app.planning._text_testing import native_bodies


class Lying(str):
    """A str whose len() says what it is told."""

    length = 0

    def __len__(self):
        return self.length


def lying(value, length):
    token = Lying(value)
    token.length = length
    return token


class Alien(str):
    """Equal to and hashed as every str, whatever its contents."""

    def __eq__(self, other):
        return True

    def __hash__(self):
        return 0


class Shifty(int):
    """An int that claims to lie inside every range."""

    def __le__(self, other):
        return True

    def __lt__(self, other):
        return True

    def __ge__(self, other):
        return True


def failing_after(items, count):
    for index, item in enumerate(items):
        if index == count:
            raise LookupError("iterable gave up")
        yield item


TEXT = "Liên hệ lienhe@kenh-song.vn hoặc https://kenh-song.vn/a, ngày 12 tháng 5 năm 2024: 1.200 đồng, 12,5%."

# Token lengths that overstate, understate or overflow the text.
LENGTHS = [1, 2, 3, 7, 1000, 10_000_000, 200_000_000, 2**62, sys.maxsize]


@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize(
    "call",
    [
        lambda tokens: t.find_missing_protected_tokens("abc xyz", "abc xyz", tokens),
        lambda tokens: t.find_missing_protected_tokens("abc xyz abc", "abc", tokens),
        lambda tokens: t.find_missing_protected_tokens(TEXT, TEXT.replace("1.200", "1200"), tokens),
        lambda tokens: t.extract_protected_tokens("abc xyz abc", tokens),
        lambda tokens: t.extract_protected_tokens(TEXT, tokens),
        lambda tokens: t._explicit_token_spans("abc xyz abc", tokens),
    ],
    ids=["missing-same", "missing-fewer", "missing-script", "extract", "extract-script", "explicit"],
)
def test_a_token_whose_len_lies_never_decides_a_read(call, length):
    for token in ("abc", "xyz", "ngày", "kenh"):
        native, host = both(lambda token=token: call([lying(token, length), "abc"]))
        assert native == host


ODD_TOKENS = {
    "alien": lambda: [Alien("abc")],
    "alien-and-str": lambda: [Alien("abc"), "abc", "xyz"],
    "str-then-aliens": lambda: ["abc", Alien("zzz"), Alien("abc")],
    "len-zero": lambda: [lying("abc", 0)],
    "len-raises": lambda: [lying("abc", -1)],
    "blank": lambda: [" \t"],
    "empty": lambda: ["abc", ""],
    "int": lambda: ["abc", 5],
    "bytes": lambda: [b"abc"],
    "surrogate": lambda: ["\ud800"],
    "fails-after-one": lambda: failing_after(["abc", "xyz"], 1),
    "fails-after-blank": lambda: failing_after([" ", "abc"], 1),
    "iterator": lambda: iter(["abc", "abc", "xyz"]),
    "not-iterable": lambda: 5,
}


@pytest.mark.parametrize("make", ODD_TOKENS.values(), ids=ODD_TOKENS.keys())
@pytest.mark.parametrize(
    "function",
    [
        lambda tokens: t.extract_protected_tokens("abc xyz abc", tokens),
        lambda tokens: t._explicit_token_spans("abc xyz abc", tokens),
        lambda tokens: t.find_missing_protected_tokens("abc xyz abc", "xyz", tokens),
        lambda tokens: t.find_missing_protected_tokens("abc \ud800", "xyz", tokens),
    ],
    ids=["extract", "explicit", "missing", "missing-surrogate"],
)
def test_odd_tokens_and_iterables_agree_with_the_python_bodies(function, make):
    # A fresh iterable per call: a one-shot one is consumed by the first.
    native, host = both(lambda: function(make()))
    assert native == host


@pytest.mark.parametrize(
    "call",
    [
        lambda: t._is_valid_email_span("a@b.c", Shifty(0), Shifty(10**6), Shifty(3)),
        lambda: t._is_valid_email_span("a@b.c", 0, Shifty(1), Shifty(10**6)),
        lambda: t._is_valid_email_span("a@b.c", Shifty(-5), 1, 5),
        lambda: t._email_spans("x a@b.cd y", Shifty(0), Shifty(10**6)),
        lambda: t._email_spans("x a@b.cd y", Shifty(-3), 5),
        lambda: t._email_spans("x a@b.cd y", True, 10),
        lambda: t._is_valid_email_span("a@b.c", False, True, 5),
    ],
)
def test_int_subclasses_with_lying_comparisons_agree(call):
    native, host = both(call)
    assert native == host


def test_exact_arguments_stay_native():
    with native_bodies():
        t.extract_protected_tokens(TEXT, ["song"])
        t.find_missing_protected_tokens(TEXT, TEXT, ("song",))
        t._explicit_token_spans(TEXT, iter(["song"]))
        t._email_spans(TEXT, 0, len(TEXT))
        t._is_valid_email_span("a@b.cd", 0, 1, 6)
        t._key(TEXT * 200)
        t._tokens(TEXT)


token_text = st.text(alphabet="ab .@-1,", min_size=1, max_size=6)


@settings(max_examples=150, deadline=None)
@given(
    original=st.text(alphabet="ab .@-1,%đ", max_size=40),
    revised=st.text(alphabet="ab .@-1,%đ", max_size=40),
    tokens=st.lists(st.tuples(token_text, st.integers(min_value=1, max_value=50), st.booleans()), max_size=4),
)
def test_generated_lying_tokens_agree(original, revised, tokens):
    explicit = [lying(value, length) if lie else value for value, length, lie in tokens]
    for call in (
        lambda: t.find_missing_protected_tokens(original, revised, explicit),
        lambda: t.extract_protected_tokens(original, explicit),
        lambda: t._explicit_token_spans(original, explicit),
    ):
        native, host = both(call)
        assert native == host


@pytest.mark.parametrize("width", ["a", "\u00e9", "\u1ec7", "\U0001f600"])
def test_long_keys_in_every_width_agree(width):
    # Long enough to be folded in pieces, with marks to compose near the cuts.
    unit = "Ho\u0302\u0300ng \u00b5SS \u0130" + width * 7 + "\u1e9e\n"
    text = unit * 3000
    native, host = both(lambda: t._key(text))
    assert native == host
    assert type(native[1]) is str


def test_a_lying_token_does_not_crash_a_fresh_interpreter():
    # The case that once read far outside the text; in a subprocess, so that
    # a crash is a failure of this test only.
    script = textwrap.dedent(
        """
        import app.planning.text as t
        class T(str):
            def __len__(self):
                return 200_000_000
        print(t.find_missing_protected_tokens("abc xyz", "abc xyz", [T("abc")]))
        print(t.extract_protected_tokens("abc xyz", [T("abc")]))
        """
    )
    process = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert process.returncode == 0, process.stderr
    assert process.stdout.split("\n")[:2] == ["[]", "['abc xyz']"]


@pytest.mark.parametrize(
    "text",
    [
        "a 😀x😀 b é1 ngày 12 tháng 5 12,5% ß@ví.vn www.é.vn/😀 " * 40,
        "a ăâ 1.200 đồng é a@b.vn www.x.vn/é " * 40,
        "a é 1.200 € a@b.fr www.x.fr/é ÿ " * 40,
        "plain 12 a@b.cd www.x.y " * 40,
    ],
    ids=["ucs4", "ucs2", "latin1", "ascii"],
)
def test_tokens_of_every_width_agree(text):
    tokens = ["😀x😀", "é1", "ăâ", "é", "ÿ", "x", "😀", "a b"]
    native, host = both(lambda: t.extract_protected_tokens(text, tokens))
    assert native == host
    # The storage of each piece (ASCII, Latin-1, two or four bytes) as the host's slicing makes it.
    assert [sys.getsizeof(piece) for piece in native[1]] == [sys.getsizeof(piece) for piece in host[1]]
    native, host = both(lambda: t.find_missing_protected_tokens(text, text[::-1], tokens))
    assert native == host
