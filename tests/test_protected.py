"""E-mail and URI spans, the protected mask, protected tokens and the loss check."""

from __future__ import annotations

import collections
import os
import re
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import NFD, HostStr, outcome

from app.planning._text_unicode import vector_implementations
from app.projects.models import ScriptRevisionPermission as Permission

BLANK = "Protected token phải chứa ít nhất một ký tự hiển thị."


class Once:
    """Explicit tokens to be given as a one-shot iterator (made per call)."""

    def __init__(self, items):
        self.items = items


def fresh(explicit):
    return iter(explicit.items) if isinstance(explicit, Once) else explicit


@pytest.fixture(params=["native", "host"])
def as_text(request):
    return str if request.param == "native" else HostStr


# ---------------------------------------------------------------------------
# E-mail characters and validity


@pytest.mark.parametrize(
    ("character", "expected"),
    [("a", True), ("Đ", True), ("7", True), ("\u0301", True), ("٣", True)]
    + [(c, True) for c in "!#$%&'*+/=?^_`{|}~.-"]
    + [(c, False) for c in '@ ,;:()<>[]"\\\u00a0\u2019'],
)
def test_email_local_character(mod, character, expected):
    result = mod._is_email_local_character(character)
    assert result is expected


@pytest.mark.parametrize(
    ("text", "valid"),
    [
        ("a@b.test", True),
        ("a@1.2", True),
        ("nguyễn@ví-dụ.test", True),
        (NFD("nguyễn@ví-dụ.test"), True),
        ("x.y+z@a-b.c.d", True),
        ("@b.test", False),
        ("a@", False),
        (".a@b.test", False),
        ("a.@b.test", False),
        ("a..b@c.test", False),
        ("a@b", False),
        ("a(b@c.test", False),
        ("a@-b.test", False),
        ("a@b-.test", False),
        ("a@b.-test", False),
        ("a@b..c", False),
        ("a@.b.c", False),
        ("a@b.c.", False),
        ("a@b.test-", False),
        ("a@b_c.test", False),
    ],
)
def test_valid_email_span(mod, as_text, text, valid):
    at = text.index("@")
    assert mod._is_valid_email_span(as_text(text), 0, at, len(text)) is valid


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (("a@b.c", -1, 1, 5), "start out of range"),
        (("a@b.c", 6, 1, 5), "start out of range"),
        (("a@b.c", 0, 5, 5), "at out of range"),
        (("a@b.c", 0, -1, 5), "at out of range"),
        (("", 0, 0, 0), "at out of range"),
        (("a@b.c", 0, 1, 6), "end out of range"),
        (("a@b.c", 2**70, 1, 5), "start out of range"),
    ],
)
def test_valid_email_span_bad_indexes(mod, as_text, args, message):
    text, *rest = args
    with pytest.raises(IndexError, match=f"^{message}$"):
        mod._is_valid_email_span(as_text(text), *rest)


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (("a@b.c", -1, 5), "start out of range"),
        (("a@b.c", 6, 5), "start out of range"),
        (("a@b.c", 0, 6), "end out of range"),
        (("a@b.c", 0, -(2**70)), "end out of range"),
    ],
)
def test_email_spans_bad_indexes(mod, as_text, args, message):
    text, *rest = args
    with pytest.raises(IndexError, match=f"^{message}$"):
        mod._email_spans(as_text(text), *rest)


@pytest.mark.parametrize(
    ("text", "start", "end", "spans"),
    [
        ("x a@b.test y", 0, 12, [(2, 10)]),
        ("x a@b.test y", 3, 12, []),  # the local part may not reach below start
        ("x.y@b.test", 2, 10, [(2, 10)]),
        ("a@b.test", 0, 6, [(0, 6)]),  # the domain stops at end
        ("a@b.test@d.test", 0, 15, [(0, 8), (2, 15)]),
        ("a@b@c.test", 0, 10, [(2, 10)]),
        ("a@b.c", 3, 2, []),
    ],
)
def test_email_spans_of_a_range(mod, as_text, text, start, end, spans):
    assert mod._email_spans(as_text(text), start, end) == spans


# ---------------------------------------------------------------------------
# Literal spans and mask


@pytest.mark.parametrize(
    ("text", "spans"),
    [
        ("", []),
        ("Không có gì ở đây.", []),
        ("Viết cho a@b.test.", [(9, 17)]),
        ("x.y@z.test,", [(0, 10)]),
        ("<an@b.test>", [(1, 10)]),
        ("Email:an@b.test", [(6, 15)]),
        ("a\u00a0@b.test", []),
        ("nguyễn@ví-dụ.test", [(0, 17)]),
        ("(.an@b.test)", []),
        ("an@b.test-", []),
        ("a@b@c.test", [(2, 10)]),
        ("a@b.test@d.test", [(0, 8), (2, 15)]),
        ("https://a.test/b).", [(0, 16)]),
        ("(xem https://a.test/A_(B))", [(5, 24)]),
        ("WWW.A.TEST", [(0, 10)]),
        ("HTTPS://X.TEST", [(0, 14)]),
        ("tel:+123", [(0, 8)]),
        ("urn:isbn:1", [(0, 10)]),
        ("abc.https://x.y", [(0, 15)]),
        ("x.https://y", [(0, 11)]),
        (".https://y", []),
        ("_https://y", []),
        ("www...", [(0, 3)]),
        ("www.,", [(0, 3)]),
        ("see www. now", []),
        ("mailto:a@b.test", [(7, 15), (0, 15)]),
        ("a" * 32 + "://x", [(0, 36)]),
        ("a" * 33 + "://x", []),
        ("İı://x ſK://y", [(0, 6), (7, 13)]),
        ("😀 a@b.test", [(2, 10)]),
    ],
)
def test_literal_spans(mod, as_text, text, spans):
    assert mod._literal_spans(as_text(text)) == spans
    mask = mod._protected_literal_mask(as_text(text))
    assert type(mask) is bytearray and len(mask) == len(text)
    assert list(mask) == [int(any(s <= i < e for s, e in spans)) for i in range(len(text))]


def test_mask_is_new_each_call(mod):
    first = mod._protected_literal_mask("a@b.test")
    second = mod._protected_literal_mask("a@b.test")
    assert first == second and first is not second


# ---------------------------------------------------------------------------
# Extraction


@pytest.mark.parametrize(
    ("text", "tokens"),
    [
        ("", []),
        ("Giá 1.000 USD vào ngày 12 tháng 5 năm 2024.", ["1.000 USD", "ngày 12 tháng 5 năm 2024"]),
        ("2024-01-05 và 5%", ["2024-01-05", "5%"]),
        ("$5, 10đ, 3,5 %", ["$5", "10đ", "3,5 %"]),
        ("12 usd và 12 ĐỒNG", ["12 usd", "12 ĐỒNG"]),
        ("Số +84 USD", ["+84 USD"]),
        ("10 đô", ["10"]),
        ("10đồng", ["10đồng"]),
        ("5 uſd và 5 Đ", ["5 uſd", "5 Đ"]),
        ("€ -3.4 % và ₫7", ["€ -3.4 %", "₫7"]),
        ("USD 1.5x", ["USD 1"]),
        ("5%x và 1,2.3,4x", ["5", "1,2.3"]),
        ("Gọi 0901 234 567", ["0901", "234", "567"]),
        ("12:30", ["12", "30"]),
        ("15/08", ["15", "08"]),
        ("x 1.5.2024 y", ["1.5.2024"]),
        ("x2.0", ["0"]),
        ("x-1", ["1"]),
        ("a2024-01-05", ["01", "05"]),
        ("٣٣٣٣-٣-٣ và ３%", ["٣٣٣٣-٣-٣", "３%"]),
        ("NGÀY 1 THÁNG 1 NĂM 99", ["NGÀY 1 THÁNG 1 NĂM 99"]),
        ("ngày  12 \t tháng\u00a05 năm 2024", ["ngày  12 \t tháng\u00a05 năm 2024"]),
        ("12 tháng 5 năm 20245", ["12 tháng 5", "20245"]),
        ("ngày 32 tháng 13", ["ngày 32 tháng 13"]),
        (NFD("ngày 5 tháng 6 năm 2024"), ["5", "6", "2024"]),
        ("https://a.test/2024-01-05 và 12", ["https://a.test/2024-01-05", "12"]),
        ("mailto:a@b.test và 12", ["mailto:a@b.test", "12"]),
        ("1 và 1 và 1", ["1", "1", "1"]),
    ],
)
def test_extract(mod, as_text, text, tokens):
    assert mod.extract_protected_tokens(as_text(text)) == tokens


@pytest.mark.parametrize(
    ("text", "explicit", "tokens"),
    [
        ("Giá 12 USD", ["12"], ["12 USD"]),
        ("liên hệ ví@dụ.test", ["ví"], ["ví@dụ.test"]),
        ("Giá 1.000 USD", ["Giá 1"], ["Giá 1"]),
        ("a 12 b", [" 12 "], [" 12 "]),
        ("abab", ["ab"], ["ab", "ab"]),
        ("aaaa", ["aa"], ["aa", "aa"]),
        ("abab", ["ab", "ab"], ["ab", "ab"]),
        ("AB và B", "AB", ["A", "B", "B"]),
        ("x 2024 y", ["2024"], ["2024"]),
        ("Mã ABC-1", ("ABC-1",), ["ABC-1"]),
        ("Hà Nội", ["ha"], []),
        ("", ["x"], []),
        ("Ấn 😀 và 😀", Once(["😀", "Ấn"]), ["Ấn", "😀", "😀"]),
    ],
)
def test_extract_with_explicit_tokens(mod, as_text, text, explicit, tokens):
    assert mod.extract_protected_tokens(as_text(text), fresh(explicit)) == tokens


def test_explicit_token_spans(mod, as_text):
    text = as_text("ab ab abc")
    assert mod._explicit_token_spans(text, ["ab", "c", "ab", "b a"]) == [
        (0, 2),
        (3, 5),
        (6, 8),
        (8, 9),
        (1, 4),
        (4, 7),
    ]
    assert mod._explicit_token_spans(as_text(""), ["x"]) == []


class Token(str):
    """A token of a str subclass: handled exactly as a plain str."""


@pytest.mark.parametrize(
    ("text", "explicit", "error"),
    [
        ("x", [""], ValueError),
        ("x", ["  "], ValueError),
        ("x", ["\u00a0"], ValueError),
        ("", ["\u2028\t"], ValueError),
        ("ok", ["ok", ""], ValueError),
        ("x", [Token(" ")], ValueError),
        ("x", ["a\ud800"], UnicodeEncodeError),
        ("x", ["", "a\ud800"], ValueError),
        ("x", ["a\ud800", ""], UnicodeEncodeError),
        ("x\ud800", [""], UnicodeEncodeError),
        ("x", [5], AttributeError),
        ("x", 5, TypeError),
    ],
)
def test_extract_errors(mod, as_text, text, explicit, error):
    with pytest.raises(error) as caught:
        mod.extract_protected_tokens(as_text(text), explicit)
    if error is ValueError:
        assert str(caught.value) == BLANK


def test_extract_non_string_text(mod):
    with pytest.raises(AttributeError):
        mod.extract_protected_tokens(12)


def test_generic_tokens_match_plain_ones(mod):
    text = "ab ab abc"
    assert mod._explicit_token_spans(text, [Token("ab"), "ab", Token("c")]) == [
        (0, 2),
        (3, 5),
        (6, 8),
        (8, 9),
    ]
    assert mod.extract_protected_tokens(text, [Token("b a")]) == ["b a", "b a"]


class Pulled:
    """An iterable of tokens that records how far it was iterated."""

    def __init__(self, items):
        self.items = items
        self.pulled = []

    def __iter__(self):
        for item in self.items:
            self.pulled.append(item)
            yield item


@pytest.mark.parametrize(
    "explicit",
    [
        ["ab", Token("c"), "ab"],
        [Token("ab"), "ab"],
        ["ab", "", "c"],
        ["ab", "a\ud800", "c"],
        ["ab", 5, "c"],
        ["ab", "c", "ab"],
    ],
)
@pytest.mark.parametrize("shape", [list, tuple, Pulled])
@pytest.mark.parametrize("function", ["extract_protected_tokens", "_explicit_token_spans", "find_missing"])
def test_tokens_the_native_code_does_not_serve(mod, python_bodies, explicit, shape, function):
    # The native body hands such calls to the Python body before it consumes
    # anything (an iterable is advanced only as far as the Python body takes
    # it), so the answers, the errors and the iteration are the Python body's.
    text = "ab ab abc"
    calls = {
        "extract_protected_tokens": lambda tokens: mod.extract_protected_tokens(text, tokens),
        "_explicit_token_spans": lambda tokens: mod._explicit_token_spans(text, tokens),
        "find_missing": lambda tokens: mod.find_missing_protected_tokens(text, "ab", tokens),
    }
    native_tokens = shape(explicit)
    native = outcome(calls[function], native_tokens)
    python_tokens = shape(explicit)
    with python_bodies():
        python = outcome(calls[function], python_tokens)
    assert native == python
    if shape is Pulled:
        assert native_tokens.pulled == python_tokens.pulled


def test_tokens_are_validated_in_order_as_searched(mod):
    searched = []

    def tokens():
        for token in ("a", "", "b"):
            searched.append(token)
            yield token

    with pytest.raises(ValueError, match=BLANK):
        mod.extract_protected_tokens("a b", tokens())
    assert searched == ["a", ""]


# ---------------------------------------------------------------------------
# Loss check


@pytest.mark.parametrize(
    ("original", "revised", "explicit", "missing"),
    [
        ("", "", (), []),
        ("1 và 1 và 2", "1 và 3", (), ["1", "2"]),
        ("5 và 5 và 6", "6 và 5", (), ["5"]),
        ("12 USD", "12 usd", (), ["12 USD"]),
        ("12 USD", "12 đô", (), ["12 USD"]),
        ("Gặp ngày 5 tháng 6", "Gặp 5 tháng 6", (), ["ngày 5 tháng 6"]),
        ("a@b.test và 3", "3 và a@b.test và 4", (), []),
        ("Mã ABC-1 và ABC-1", "Mã ABC-1", ["ABC-1"], ["ABC-1"]),
        ("Mã ABC-1 và ABC-1", "Mã ABC-1 và ABC-1", ["ABC-1"], []),
        ("Mã ABC-1 và ABC-1", "Mã ABC-1 và ABC-1", ("ABC-1",), []),
        ("Mã ABC-1 và ABC-1", "Mã ABC-1 và ABC-1", Once(["ABC-1"]), []),
        ("Mã ABC-1 và ABC-1", "Mã ABC-1", Once(["ABC-1"]), ["ABC-1"]),
        ("x 😀 y", "x y", "😀", ["😀"]),
    ],
)
def test_find_missing(mod, as_text, original, revised, explicit, missing):
    assert mod.find_missing_protected_tokens(as_text(original), as_text(revised), fresh(explicit)) == missing


@pytest.mark.parametrize(
    ("original", "revised", "explicit", "error"),
    [
        ("x\ud800", "y", [""], UnicodeEncodeError),
        ("x", "y\ud800", [""], ValueError),  # the original's tokens are checked before the revision
        ("x", "y\ud800", ["x"], UnicodeEncodeError),
        ("x", "y", 7, TypeError),
        ("x\ud800", "y", 7, TypeError),  # the tokens are taken first
        (7, "y", (), AttributeError),
        ("x", 7, (), AttributeError),
    ],
)
def test_find_missing_errors(mod, as_text, original, revised, explicit, error):
    wrap = lambda value: as_text(value) if isinstance(value, str) else value  # noqa: E731
    with pytest.raises(error):
        mod.find_missing_protected_tokens(wrap(original), wrap(revised), explicit)


def test_find_missing_takes_the_tokens_once(mod):
    taken = []

    def tokens():
        taken.append(1)
        yield "ABC-1"

    assert mod.find_missing_protected_tokens("ABC-1 ABC-1", "ABC-1", tokens()) == ["ABC-1"]
    assert taken == [1]


# Long enough that the classifying pass and the surrogate test of the
# revision take whole vectors (and blocks of them) in the middle and the odd
# units at either end; a surrogate at each kind of place, and
# code points next to the surrogate range (or, beyond the plane, holding its
# bits in their low half) that must pass.
SURROGATE_PLACES = [0, 1, 31, 32, 33, 500, 4095, 4096, 4097, 5000, -33, -32, -2, -1]


@pytest.mark.parametrize("wide", ["", "\U0001f3ac"], ids=["2-byte", "4-byte"])
@pytest.mark.parametrize("unit", ["\ud800", "\udbff", "\udc00", "\udfff", "\ud7ff", "\ue000", "\U0001d800"])
def test_surrogates_anywhere_in_long_texts(mod, python_bodies, wide, unit):
    base = list((wide + " giá 12 USD, a@b.vn http://x.vn/y ngày 5 tháng 6 năm 2024 ") * 120)
    for place in SURROGATE_PLACES:
        chars = base[:]
        chars[place] = unit
        text = "".join(chars)
        calls = [
            lambda text=text: mod.extract_protected_tokens(text, ["giá"]),
            lambda text=text: mod.find_missing_protected_tokens(text, "giá", ["x"]),
            lambda text=text: mod.find_missing_protected_tokens("giá 12 USD", text, ["x"]),
            lambda text=text: mod.revise_script(text, Permission.normalize_only),
        ]
        native = [outcome(call) for call in calls]
        with python_bodies():
            assert [outcome(call) for call in calls] == native, (unit, place)


VECTOR_IMPLEMENTATIONS = vector_implementations()
VECTORS_SCRIPT = """
import itertools
from app.planning import _text_testing as testing, text as m
from app.projects.models import ScriptRevisionPermission as Permission

pieces = ["giá 12 USD,", "a@b.vn", "http://x.vn/y", "ngày 5 tháng 6 năm 2024", "٣", "www.a.vn", "3,5 %", "đô",
          "Tie\u0302\u0301ng ,Vie\u0323t", "ạ .", "\u0301"]
texts = []
for wide, size in itertools.product(["", "é", "ạ", "\\U0001f3ac"], [31, 32, 33, 64, 65, 4095, 4097, 9000]):
    stream = itertools.cycle(pieces)
    text = wide
    while len(text) < size:
        text += " " + next(stream)
    texts += [text[:size], text[:size - 1] + "\\ud800"]

def answers():
    out = []
    for text in texts:
        try:
            out.append((m.extract_protected_tokens(text, ["giá"]), m.find_missing_protected_tokens(text, text[::3], [])))
        except UnicodeEncodeError as error:
            out.append(("error", error.start))
        try:
            out.append(m.revise_script(text, Permission.normalize_only))
        except UnicodeEncodeError as error:
            out.append(("error", error.start))
    return out

native = answers()
with testing.python_bodies():
    print(native == answers())
"""


@pytest.mark.parametrize("implementation", VECTOR_IMPLEMENTATIONS)
def test_each_vector_implementation_agrees_with_the_python_bodies(implementation):
    # The scans and the revision's text checks take the passes of the
    # implementation forced at import, blocks of them and the odd units at
    # either end of texts of each width.
    environment = dict(os.environ, APP_PLANNING_TEXT_VECTORS=implementation)
    process = subprocess.run(
        [sys.executable, "-c", VECTORS_SCRIPT],
        capture_output=True,
        text=True,
        env=environment,
        timeout=120,
    )
    assert process.returncode == 0, process.stderr[-3000:]
    assert process.stdout.split() == ["True"]


# ---------------------------------------------------------------------------
# Rebinding module names is honoured


@pytest.mark.parametrize(
    ("name", "replacement", "function", "args", "expected"),
    [
        ("_NUMBER_PATTERN", re.compile(r"\d"), "extract_protected_tokens", ("12 x",), ["1", "2"]),
        ("_CURRENCY_PATTERN", re.compile("(?!)"), "extract_protected_tokens", ("12 USD",), ["12"]),
        (
            "_DATE_PATTERN",
            re.compile("(?!)"),
            "extract_protected_tokens",
            ("2024-01-05",),
            ["2024", "01", "05"],
        ),
        ("_URI_PATTERN", re.compile("(?!)"), "_literal_spans", ("https://a.b",), []),
        ("_URI_PATTERN", re.compile("(?!)"), "_protected_literal_mask", ("www.a",), bytearray(5)),
        ("_NON_WHITESPACE_PATTERN", re.compile(r"\S"), "_literal_spans", ("a@b.cd",), []),
        ("_URI_TRAILING_PUNCTUATION", "", "_literal_spans", ("www.a).",), [(0, 7)]),
        ("_EMAIL_LOCAL_SPECIALS", frozenset(), "_literal_spans", ("a.b@c.de",), [(2, 8)]),
        ("_EMAIL_LOCAL_SPECIALS", frozenset("@"), "_is_email_local_character", ("@",), True),
        ("_is_token_character", lambda c: c != "b", "_is_valid_email_span", ("a@b.cd", 0, 1, 6), False),
        ("_is_valid_email_span", lambda *a: True, "_email_spans", ("a@b", 0, 3), [(0, 3)]),
        (
            "_email_spans",
            lambda t, s, e: [(s, e)],
            "_protected_literal_mask",
            ("x @ y",),
            bytearray(b"\0\0\1\0\0"),
        ),
        ("_literal_spans", lambda t: [(0, 1)], "extract_protected_tokens", ("xy",), ["x"]),
        ("_explicit_token_spans", lambda t, e: [(1, 2)], "extract_protected_tokens", ("x12",), ["1"]),
        ("extract_protected_tokens", lambda t, e: [t], "find_missing_protected_tokens", ("a", "b"), ["a"]),
        (
            "Counter",
            lambda items: collections.Counter({"1": 1}),
            "find_missing_protected_tokens",
            ("1 2", ""),
            ["2"],
        ),
    ],
)
def test_rebinding_is_honoured(mod, monkeypatch, name, replacement, function, args, expected):
    monkeypatch.setattr(mod, name, replacement)
    assert getattr(mod, function)(*args) == expected


def test_equivalent_names_give_equal_results(mod, python_path):
    texts = ["Giá 1.000 USD ngày 5 tháng 6, a@b.test và https://x.y/z).", "x 1.5.2024 y; 3,5 % và ₫7"]
    native = [(mod.extract_protected_tokens(t, ["ngày"]), mod._literal_spans(t)) for t in texts]
    python_path()
    assert [(mod.extract_protected_tokens(t, ["ngày"]), mod._literal_spans(t)) for t in texts] == native


# ---------------------------------------------------------------------------
# Invariants on generated text

LITERALS = st.sampled_from(
    [
        "12 USD",
        "$5",
        "10đ",
        "3,5 %",
        "2024-01-05",
        "1.5.2024",
        "ngày 5 tháng 6 năm 2024",
        "a@b.test",
        "https://x.y/z",
        "www.a.vn",
        "42",
        "-7",
        "٣",
    ]
)
WORDS = st.sampled_from(["và", "Hà Nội", "giá", "x", "—", "(", ")", ",", "đô"])
TEXTS = st.lists(st.one_of(LITERALS, WORDS), max_size=12).map(" ".join)


def place(text, tokens):
    """Positions of `tokens` as non-overlapping substrings in source order."""
    cursor = 0
    for token in tokens:
        found = text.find(token, cursor)
        assert found >= 0, (text, tokens, token)
        cursor = found + len(token)


@settings(max_examples=300, deadline=None)
@given(TEXTS, st.lists(st.sampled_from(["Hà", "giá", "5", "a@b", " và "]), max_size=3))
def test_extraction_invariants(mod, text, explicit):
    tokens = mod.extract_protected_tokens(text, explicit)
    place(text, tokens)
    assert mod.find_missing_protected_tokens(text, text, explicit) == []
    assert mod.find_missing_protected_tokens(text, "", explicit) == tokens


@settings(max_examples=300, deadline=None)
@given(st.lists(LITERALS, min_size=1, max_size=8), st.data())
def test_removing_one_occurrence_is_reported_once(mod, pieces, data):
    index = data.draw(st.integers(0, len(pieces) - 1))
    original = " và ".join(pieces)
    revised = " và ".join(pieces[:index] + pieces[index + 1 :])
    assert mod.extract_protected_tokens(original) == pieces
    assert mod.find_missing_protected_tokens(original, revised) == [pieces[index]]


@pytest.mark.parametrize("width", ["", "é", "ệ", "😀"])
def test_tokens_of_every_length_near_the_end_of_the_text(mod, python_bodies, width):
    # A short token's text is copied a vector of units at a time: tokens of
    # every length up to past two vectors, narrow and wide, each ending at
    # every distance before the end of the text; the loss check then finds
    # them again in texts stored at every other width.
    tokens = ["1" * k for k in range(1, 36)] + ["ệ" * k + "@x.vn" for k in range(1, 30)]
    tokens += ["é" * k + "@x.vn" for k in range(1, 20)]
    texts = [width + " ".join(tokens[: k + 1]) for k in range(len(tokens))]
    texts += [width + "a " * k + token for k in range(18) for token in tokens[30:40] + tokens[60:64]]
    for text in texts:
        native = mod.extract_protected_tokens(text)
        with python_bodies():
            assert native == mod.extract_protected_tokens(text)
    for other in ["", "é", "ệ", "😀"]:
        original = width + " " + " ".join(tokens)
        for dropped in (None, 3, 40, 70):
            revised = other + " " + " ".join(t for k, t in enumerate(tokens) if k != dropped)
            expected = [] if dropped is None else [tokens[dropped]]
            assert mod.find_missing_protected_tokens(original, revised) == expected


def test_long_lists_of_repeated_tokens(mod, python_bodies):
    # Tens of thousands of tokens, most of them recurring near and far (the
    # result strings of equal tokens are shared within a stretch of them).
    words = [f"{n} USD" for n in range(40)] + ["a@b.vn", "https://x.example/p", "12/05/2024", "€3"]
    picks = [words[(k * k + 7 * k + k // 5) % len(words)] for k in range(36_000)] + [
        f"{k}%" for k in range(3_000)
    ]
    text = " và ".join(picks)
    revised = text.replace("12/05/2024", "").replace(" 7 USD", "")
    native = (mod.extract_protected_tokens(text), mod.find_missing_protected_tokens(text, revised))
    with python_bodies():
        host = (mod.extract_protected_tokens(text), mod.find_missing_protected_tokens(text, revised))
    assert native == host
    assert len(native[0]) == len(picks) and all(type(token) is str for token in native[0])
    assert len({id(token) for token in native[0]}) < len(picks) // 2  # equal tokens share strings
    assert {"12/05/2024", "7 USD"} <= set(native[1])
