"""The native matchers against the host's `re` on generated text.

Every body of the protected unit runs on the host path when its text is a str
subclass (the native bodies take exact str only); that path matches with the
module's own compiled pattern objects.  Texts are built from the fragments
each pattern cares about, so that the alternatives, the backtracking and the
look-arounds of every pattern meet each other often.
"""

from __future__ import annotations

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import NFD, HostStr

SPACES = [" ", "  ", "\t", "\n", "\u00a0", "\u2028", "\u3000", "\x1c"]
WORDISH = ["x", "Z", "_", "é", "\u0301", "²", "ß", "😀", "ab"]
SPECIAL_LETTERS = ["İ", "ı", "ſ", "\u212a"]
DIGITS = list("0123456789") + ["٣", "３", "߂", "12", "2024", "123", "20245"]
NUMBER = DIGITS + list(".,+-%") + ["..", ",,", "-.", "%x"]
CURRENCY = NUMBER + ["$", "€", "£", "¥", "₫", "USD", "usd", "uſd", "VND", "vNd", "EUR", "GBP", "JPY", "jpY"]
CURRENCY += ["đ", "Đ", "đồng", "ĐỒNG", "đỒnG", "đồ", "đồn", "ng", "u", "s", "d", "ſ"]
DATE = DIGITS + list("-/.") + ["ngày", "NGÀY", "Ngày", "tháng", "THÁNG", "Tháng", "năm", "NĂM"]
DATE += [NFD("ngày"), NFD("tháng"), NFD("năm"), "n", "ng", "à", "th"]
URI = list("abcxyzAZ09+.-:/@()\"'…!?;,}]»”’") + ["://", ":/", "mailto:", "MAILTO:", "mAiLtO:", "tel:", "TEL:"]
URI += ["urn:", "www.", "WWW.", "www", "http", "https", "ab" * 8, "a" * 31] + SPECIAL_LETTERS
EMAIL = list("ab.-_+@:()<>,;!#`~=?^{|}*/&$%'") + ["\u0301", "ví", "dụ", "a@b.c", "..", "@@", "-.", "x.y"]
EMAIL += ["٣", "Ⅻ", "\u00ad", "\u200b", "..@", ".test"]
MIXED = SPACES + WORDISH + CURRENCY + DATE + URI + EMAIL


def texts(alphabet, max_size=24):
    return st.lists(st.sampled_from(alphabet + SPACES + WORDISH), max_size=max_size).map("".join)


FAMILIES = st.one_of(
    texts(NUMBER),
    texts(CURRENCY),
    texts(DATE),
    texts(URI),
    texts(EMAIL),
    texts(MIXED, 40),
    st.text(max_size=30),
)


@settings(max_examples=500, deadline=None)
@given(FAMILIES)
def test_literal_spans_and_mask_match_the_host(mod, text):
    assert mod._literal_spans(text) == mod._literal_spans(HostStr(text))
    assert mod._protected_literal_mask(text) == mod._protected_literal_mask(HostStr(text))


@settings(max_examples=500, deadline=None)
@given(FAMILIES)
def test_extraction_matches_the_host(mod, text):
    assert mod.extract_protected_tokens(text) == mod.extract_protected_tokens(HostStr(text))


@settings(max_examples=300, deadline=None)
@given(FAMILIES, st.data())
def test_pattern_matches_of_the_extraction(mod, python_bodies, text, data):
    # Only the pattern matches go through the host here: the explicit and
    # literal spans come from the native bodies on both sides.
    explicit = data.draw(st.lists(substrings(text), max_size=3))
    native = mod.extract_protected_tokens(text, explicit)
    with python_bodies():
        assert mod.extract_protected_tokens(text, explicit) == native


def substrings(text):
    if not text.strip():
        return st.sampled_from(["x", "1"])
    return (
        st.tuples(st.integers(0, len(text) - 1), st.integers(1, 6))
        .map(lambda p: text[p[0] : p[0] + p[1]])
        .filter(lambda token: token.strip() != "")
    )


@settings(max_examples=300, deadline=None)
@given(FAMILIES, st.data())
def test_explicit_tokens_match_the_host(mod, text, data):
    tokens = st.sampled_from(["1", "a", "ab", "ạb", "😀"])
    explicit = data.draw(st.lists(substrings(text) | tokens, max_size=4))
    assert mod._explicit_token_spans(text, explicit) == mod._explicit_token_spans(HostStr(text), explicit)
    assert mod.extract_protected_tokens(text, explicit) == mod.extract_protected_tokens(
        HostStr(text), explicit
    )


@settings(max_examples=300, deadline=None)
@given(texts(EMAIL, 30), st.data())
def test_email_ranges_match_the_host(mod, text, data):
    n = len(text)
    start = data.draw(st.integers(0, n))
    end = data.draw(st.integers(0, n))
    assert mod._email_spans(text, start, end) == mod._email_spans(HostStr(text), start, end)
    if n:
        at = data.draw(st.integers(0, n - 1))
        assert mod._is_valid_email_span(text, start, at, end) == mod._is_valid_email_span(
            HostStr(text), start, at, end
        )


@settings(max_examples=300, deadline=None)
@given(texts(MIXED, 30), texts(MIXED, 30), st.lists(st.sampled_from(["1", "x", "USD", "a@b"]), max_size=2))
def test_loss_check_matches_the_host(mod, original, revised, explicit):
    revised = original[: len(original) // 2] + revised
    assert mod.find_missing_protected_tokens(
        original, revised, explicit
    ) == mod.find_missing_protected_tokens(HostStr(original), HostStr(revised), explicit)


@settings(max_examples=300, deadline=None)
@given(FAMILIES)
def test_mask_marks_the_union_of_the_literal_spans(mod, text):
    mask = mod._protected_literal_mask(text)
    expected = bytearray(len(text))
    for start, end in mod._literal_spans(text):
        assert 0 <= start < end <= len(text)
        expected[start:end] = b"\x01" * (end - start)
    assert mask == expected
    assert not any(mask[i] for i, c in enumerate(text) if c.isspace())


# Texts longer than the blocks the native scans test at a time (tens of code
# units), with runs that end anywhere in a block, in each storage width.
RUNS = ["a" * 13, "w" * 5, " " * 17, "ab " * 7, "1" * 9, "1." * 6, "." * 11, "@" * 3, "Hà Nội "]
URI_PARTS = URI + [
    "a" * 30,
    "b" * 32,
    "x.y+z-" * 6,
    ":///",
    "mailto",
    "MAILTO",
    "te",
    "l:",
    "ur",
    "n:",
    "ww",
    "w.",
]
WIDTHS = ["", "ạ", "😀"]  # 1-, 2- and 4-byte storage


def with_width(pieces, width, at):
    body = "".join(pieces)
    at %= len(body) + 1
    return body[:at] + width + body[at:]


def long_texts(alphabet):
    pieces = st.lists(st.sampled_from(alphabet + SPACES + WORDISH + RUNS), min_size=10, max_size=80)
    return st.builds(with_width, pieces, st.sampled_from(WIDTHS), st.integers(0, 10**6))


LONG = st.one_of(long_texts(MIXED), long_texts(URI_PARTS), long_texts(CURRENCY + DATE), long_texts(EMAIL))


@settings(max_examples=400, deadline=None)
@given(LONG)
def test_long_texts_match_the_host(mod, text):
    assert mod._literal_spans(text) == mod._literal_spans(HostStr(text))
    assert mod._protected_literal_mask(text) == mod._protected_literal_mask(HostStr(text))
    assert mod.extract_protected_tokens(text) == mod.extract_protected_tokens(HostStr(text))


@pytest.mark.parametrize("width", WIDTHS)
def test_uri_tails_end_at_every_white_space(mod, width):
    # The tail of a URI runs to the next \s: each one, and the neighbours of
    # the printable ASCII range, at each place of a vector of units.
    enders = [chr(c) for c in range(0x110000) if chr(c).isspace()] + ["!", "~", "\x7f", "\x80", "é", "😀"]
    text = " ".join(f"{width}https://a.example/{'b' * k}{c}c" for k in range(20) for c in enders)
    assert mod.extract_protected_tokens(text) == mod.extract_protected_tokens(HostStr(text))


@pytest.mark.parametrize("width", WIDTHS)
def test_email_domains_end_at_every_kind_of_character(mod, width):
    # A domain runs over letters, digits, "." and "-" (beyond ASCII: letters,
    # marks and numbers): the neighbours of those ASCII ranges and a few
    # characters beyond them, at each place of a vector of units, before and
    # after the domain's first ".".
    enders = [
        "/",
        ":",
        "@",
        "[",
        "`",
        "{",
        "_",
        "\x7f",
        "\x80",
        " ",
        ",",
        "é",
        "ệ",
        "\u0663",
        "\u0301",
        "\u2028",
    ]
    enders += ["😀", "\U0001d7d9"]
    text = " ".join(
        f"{width}a@{'bB9-'[k % 4] * k}{c}.vn x@{'b' * k}.c{c}d.vn" for k in range(20) for c in enders
    )
    assert mod._literal_spans(text) == mod._literal_spans(HostStr(text))
    assert mod.extract_protected_tokens(text) == mod.extract_protected_tokens(HostStr(text))


@pytest.mark.parametrize(("low", "high"), [(0, 0x100), (0, 0x10000), (0, 0x110000)])
def test_every_decimal_digit_is_found(mod, low, high):
    # Every character of the range between digits (Latin-1 has no decimal
    # digit beyond ASCII), then every decimal digit of the range in numbers,
    # amounts and dates.
    text = " ".join(f"{chr(c)}1" for c in range(low, min(high, 0x100)))
    digits = [chr(c) for c in range(low, high) if chr(c).isdecimal()]
    text += " x ".join(f"{d}" if i % 3 else f"$ {d}{d}.{d} {d}/{d}/{d}{d}" for i, d in enumerate(digits))
    assert mod.extract_protected_tokens(text) == mod.extract_protected_tokens(HostStr(text))


@pytest.mark.parametrize("width", WIDTHS)
def test_www_with_its_full_stop_at_a_block_edge(mod, width):
    # The vector pass classifies blocks of 32 units, a stretch of them at a
    # time, and reads "www." from the unit before each: its full stop at
    # either side of a block's first unit, and of a stretch's.
    for block in (1, 2, 3, 127, 128, 129, 255, 256, 257):
        for shift in (-2, -1, 0, 1, 2):
            dot = 32 * block + shift
            text = width + " " * (dot - 3 - len(width)) + "www.a.vn 12 " + "x " * 40
            assert text[dot] == "."
            tokens = mod.extract_protected_tokens(text)
            assert tokens == mod.extract_protected_tokens(HostStr(text)) == ["www.a.vn", "12"]
            assert mod._protected_literal_mask(text) == mod._protected_literal_mask(HostStr(text))


@pytest.mark.parametrize("width", WIDTHS)
def test_email_parts_with_dots_and_hyphens_anywhere(mod, width):
    # A local part and a domain of each length around the vectors the scan
    # reads them in (16 units) and the longest it reads so (64), with a dot,
    # a hyphen or a pair of them at each place; the text's end near the last.
    lengths = [1, 2, 3, 15, 16, 17, 31, 33, 63, 64, 65, 70]
    marks = [".", "-", "..", ".-", "-."]
    emails = []
    for n in lengths:
        for i in range(n):
            for mark in marks:
                part = ("b" * n)[:i] + mark + ("b" * n)[i + len(mark) :]
                part = part[:n]
                emails.append(f"{width} {part}@ab.vn")
                emails.append(f"{width} x@{part}.vn")
                emails.append(f"{width} x@vn.{part}")
    text = " ".join(emails)
    for tail in (text, text[-200:], text[-40:]):
        assert mod._email_spans(tail, 0, len(tail)) == mod._email_spans(HostStr(tail), 0, len(tail))
        assert mod.extract_protected_tokens(tail) == mod.extract_protected_tokens(HostStr(tail))
