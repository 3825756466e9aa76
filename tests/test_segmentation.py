"""Sentence ranges, protected periods, long-range splitting and sections."""

from __future__ import annotations

import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import NFD, HostStr

from app.planning.contracts import LocalPlannerError, TextBoundary

B = TextBoundary
LIMIT_MESSAGE = "Kịch bản tạo quá nhiều section; hãy chia nội dung thành project nhỏ hơn."
RANGE_MESSAGE = "maxSectionChars phải nằm trong khoảng 120–2000."


def no_mask(text):
    return bytearray(len(text))


def sections(result):
    return [(s.start, s.end, s.text, s.boundary_after, s.exceeds_max_length) for s in result]


def texts_and_boundaries(result):
    return [(s.text, s.boundary_after) for s in result]


# --------------------------------------------------------------------------
# Trimming and the previous word


@pytest.mark.parametrize(
    ("text", "start", "end", "expected"),
    [
        ("  ab  ", 0, 6, (2, 4)),
        ("  ab  ", 3, 6, (3, 4)),
        ("\u00a0\u2028a\u3000", 0, 4, (2, 3)),
        ("   ", 0, 3, (3, 3)),
        ("ab", 2, 1, (2, 1)),
        ("", 0, 0, (0, 0)),
    ],
)
@pytest.mark.parametrize("kind", [str, HostStr])
def test_trim_range(mod, kind, text, start, end, expected):
    assert mod._trim_range(kind(text), start, end) == expected


@pytest.mark.parametrize(
    ("text", "index", "expected"),
    [
        ("Gặp Dr. Minh", 6, "Dr."),
        ("(“Dr.”) x", 4, "(“Dr."),
        ("x \"'Dr.", 6, "Dr."),
        ("a «xong.»", 8, "«xong."),
        ("a )]}", 4, ""),
        ("x" * 40 + ".", 40, "x" * 32 + "."),
        ("tp.hcm.", 2, "tp."),
    ],
)
@pytest.mark.parametrize("kind", [str, HostStr])
def test_previous_token(mod, kind, text, index, expected):
    assert mod._previous_token(kind(text), index) == expected


# --------------------------------------------------------------------------
# Sentence ranges


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ("Ông ấy đến. Tôi đi", [("Ông ấy đến.", B.sentence), ("Tôi đi", B.end)]),
        ("Giá là 3.5 triệu.", [("Giá là 3.5 triệu.", B.sentence)]),
        ("Chờ đã... rồi sao?", [("Chờ đã...", B.sentence), ("rồi sao?", B.sentence)]),
        ("Gặp Dr. Minh tại TP.HCM. Sau đó về.", [("Gặp Dr. Minh tại TP.HCM. Sau đó về.", B.sentence)]),
        ("Ông N. V. An đến.", [("Ông N. V. An đến.", B.sentence)]),
        ("Tôi chọn phương án a. sau đó", [("Tôi chọn phương án a.", B.sentence), ("sau đó", B.end)]),
        ("Anh nói «xong.» Rồi đi.", [("Anh nói «xong.»", B.sentence), ("Rồi đi.", B.sentence)]),
        ("Thật sao?! Đúng vậy.", [("Thật sao?!", B.sentence), ("Đúng vậy.", B.sentence)]),
        (
            "Xem https://a.test/x.Y và a@b.Test. Hết",
            [("Xem https://a.test/x.Y và a@b.Test.", B.sentence), ("Hết", B.end)],
        ),
        ("  \t\u00a0 ", []),
        # the last dot of an ellipsis ends the sentence even after an abbreviation
        ("Gặp Dr.. Minh", [("Gặp Dr..", B.sentence), ("Minh", B.end)]),
        # abbreviations match by key, in any case and normalisation
        ("ThS. Lan và V.V. Xong", [("ThS. Lan và V.V. Xong", B.end)]),
        (NFD("Gặp Dr. Việt. Rồi"), [(NFD("Gặp Dr. Việt."), B.sentence), (NFD("Rồi"), B.end)]),
        # initials: a letter with up to eight combining marks, then a capital
        ("ông " + "e" + "\u0301" * 8 + ". Minh", [("ông " + "e" + "\u0301" * 8 + ". Minh", B.end)]),
        (
            "ông " + "e" + "\u0301" * 9 + ". Minh",
            [("ông " + "e" + "\u0301" * 9 + ".", B.sentence), ("Minh", B.end)],
        ),
        ("Ông ab. Minh", [("Ông ab.", B.sentence), ("Minh", B.end)]),
        ('(A.) "Bình"', [('(A.) "Bình"', B.end)]),
        ("(A.) «Bình»", [("(A.)", B.sentence), ("«Bình»", B.end)]),
        ("là A." + " " * 31 + "Bình", [("là A." + " " * 31 + "Bình", B.end)]),
        ("là A." + " " * 32 + "Bình", [("là A.", B.sentence), ("Bình", B.end)]),
        ("số 7.Tiếp", [("số 7.", B.sentence), ("Tiếp", B.end)]),
        ('Hả?» "Ừ!" Được…', [("Hả?»", B.sentence), ('"Ừ!"', B.sentence), ("Được…", B.sentence)]),
    ],
)
def test_sentence_ranges(mod, path, text, expected):
    ranges = mod._sentence_ranges(text, 0, len(text), mod._protected_literal_mask(text), 100)
    assert [(text[start:end], boundary) for start, end, boundary in ranges] == expected


def test_sentence_ranges_of_a_stretch_look_outside_it(mod, path):
    text = "Gặp Dr. Minh. Sau"
    # The word of "Dr." starts before the stretch; the look-ahead runs past it.
    assert mod._sentence_ranges(text, 5, 7, no_mask(text), 5) == [(5, 7, B.end)]
    assert mod._sentence_ranges(text, 8, 17, no_mask(text), 5) == [(8, 13, B.sentence), (14, 17, B.end)]


@pytest.mark.parametrize(("maximum", "raises"), [(2, False), (1, True), (0, True), (-3, True)])
def test_sentence_ranges_limit(mod, path, maximum, raises):
    text = "Một. Hai."
    if not raises:
        assert len(mod._sentence_ranges(text, 0, len(text), no_mask(text), maximum)) == 2
        return
    with pytest.raises(LocalPlannerError) as error:
        mod._sentence_ranges(text, 0, len(text), no_mask(text), maximum)
    assert (error.value.code, error.value.message) == ("PLANNER_SECTION_LIMIT_EXCEEDED", LIMIT_MESSAGE)
    assert error.value.details == {"maximumSections": mod.MAX_SECTION_COUNT}


def test_raise_section_limit_reads_the_count_at_call_time(mod, monkeypatch):
    with pytest.raises(LocalPlannerError) as error:
        mod._raise_section_limit()
    assert error.value.args == ("PLANNER_SECTION_LIMIT_EXCEEDED", LIMIT_MESSAGE)
    assert error.value.details == {"maximumSections": mod.MAX_SECTION_COUNT}
    monkeypatch.setattr(mod, "MAX_SECTION_COUNT", 7)
    with pytest.raises(LocalPlannerError) as error:
        mod._raise_section_limit()
    assert error.value.details == {"maximumSections": 7}


# --------------------------------------------------------------------------
# Long-range splitting (maximum 20 unless stated)


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        (
            "một hai ba bốn năm sáu bảy tám chín mười",
            [
                ("một hai ba bốn năm", B.safe_punctuation),
                ("sáu bảy tám chín", B.safe_punctuation),
                ("mười", B.sentence),
            ],
        ),
        (
            "aaaa bbbb cccc, dddd eeee ffff gggg",
            [("aaaa bbbb cccc,", B.safe_punctuation), ("dddd eeee ffff gggg", B.sentence)],
        ),
        (
            "aaaa, bbbb cccc dddd eeee ffff gggg",
            [("aaaa, bbbb cccc dddd", B.safe_punctuation), ("eeee ffff gggg", B.sentence)],
        ),
        (
            "Hẹn gặp lúc 10:30 ngày mai nhé",
            [("Hẹn gặp lúc 10:30", B.safe_punctuation), ("ngày mai nhé", B.sentence)],
        ),
        (
            "aaaa bbbb cccc—dddd eeee ffff gggg",
            [("aaaa bbbb cccc—", B.safe_punctuation), ("dddd eeee ffff gggg", B.sentence)],
        ),
        ("x" * 30 + " yy", [("x" * 30, B.safe_punctuation), ("yy", B.sentence)]),
        ("ab " + "x" * 30, [("ab", B.safe_punctuation), ("x" * 30, B.safe_punctuation)]),
        ("x" * 20, [("x" * 20, B.sentence)]),
        ("x" * 21, [("x" * 21, B.safe_punctuation)]),
        # rule 3 (a safe mark early in the window) beats rule 4 (a blank there)
        ("aa bb;cc" + "x" * 20, [("aa bb;", B.safe_punctuation), ("cc" + "x" * 20, B.safe_punctuation)]),
        ("aa bbbcc" + "x" * 20, [("aa", B.safe_punctuation), ("bbbcc" + "x" * 20, B.safe_punctuation)]),
        # tabs cut like spaces; other white space (no-break space) does not
        (
            "aaaa bbbb cccc\tddddddddddd",
            [("aaaa bbbb cccc", B.safe_punctuation), ("ddddddddddd", B.sentence)],
        ),
        (
            "aaaa\u00a0bbbb\u00a0cccc\u00a0dddd eeee",
            [("aaaa\u00a0bbbb\u00a0cccc\u00a0dddd", B.safe_punctuation), ("eeee", B.sentence)],
        ),
        # a comma between digits, a protected literal: no cut points
        ("1,2,3,4,5,6,7,8,9,10,11,12", [("1,2,3,4,5,6,7,8,9,10,11,12", B.safe_punctuation)]),
        (
            "ab;cd;ef;gh;ij;kl;mn;op;qr",
            [("ab;cd;ef;gh;ij;kl;", B.safe_punctuation), ("mn;op;qr", B.sentence)],
        ),
        (
            "xem https://a.vn/b,c,d,e,f",
            [("xem", B.safe_punctuation), ("https://a.vn/b,c,d,e,f", B.safe_punctuation)],
        ),
    ],
)
def test_split_long_range(mod, path, text, expected):
    pieces = mod._split_long_range(text, 0, len(text), B.sentence, 20, mod._protected_literal_mask(text), 10)
    assert texts_and_boundaries(pieces) == expected
    for piece in pieces:
        assert piece.text == text[piece.start : piece.end]
        assert piece.exceeds_max_length is (len(piece.text) > 20)


@pytest.mark.parametrize(
    ("text", "maximum", "expected"),
    [
        ("a b c", 1, ["a", "b", "c"]),
        ("ab cd", 1, ["ab", "cd"]),
        ("a,b", 1, ["a,b"]),
        ("a,,b", 2, ["a,", ",b"]),
        ("abc", 2, ["abc"]),
    ],
)
def test_split_long_range_small_maximum(mod, path, text, maximum, expected):
    pieces = mod._split_long_range(text, 0, len(text), B.end, maximum, no_mask(text), 10)
    assert [piece.text for piece in pieces] == expected


def test_split_long_range_limit(mod, path):
    text = "một hai ba bốn năm sáu bảy tám chín mười"
    assert len(mod._split_long_range(text, 0, len(text), B.sentence, 20, no_mask(text), 3)) == 3
    with pytest.raises(LocalPlannerError) as error:
        mod._split_long_range(text, 0, len(text), B.sentence, 20, no_mask(text), 2)
    assert error.value.code == "PLANNER_SECTION_LIMIT_EXCEEDED"
    with pytest.raises(LocalPlannerError):
        mod._split_long_range("a", 0, 1, B.sentence, 20, no_mask("a"), 0)


@pytest.mark.parametrize(
    ("text", "index", "expected"),
    [
        ("a;b", 1, True),
        ("a:b", 1, True),
        ("a,b", 1, True),
        ("a—b", 1, True),
        ("a–b", 1, True),
        ("a.b", 1, False),
        ("1,2", 1, False),
        ("1:2", 1, False),
        ("1;2", 1, True),
        ("1—2", 1, True),
        ("1,", 1, True),
        (",1", 0, True),
        ("١,٢", 1, False),
        ("²,³", 1, False),
    ],
)
def test_is_safe_split_punctuation(mod, path, text, index, expected):
    assert mod._is_safe_split_punctuation(text, index, no_mask(text)) is expected
    assert mod._is_safe_split_punctuation(text, index, bytearray(b"\x01" * len(text))) is False


# --------------------------------------------------------------------------
# Argument checks of the internal functions (both bodies)


@pytest.mark.parametrize(
    ("name", "args", "error", "message"),
    [
        ("_trim_range", ("abc", -1, 2), IndexError, "start out of range"),
        ("_trim_range", ("abc", 0, 4), IndexError, "end out of range"),
        ("_trim_range", ("abc", 0, 2**80), IndexError, "end out of range"),
        ("_previous_token", ("abc", 3), IndexError, "index out of range"),
        ("_previous_token", ("", 0), IndexError, "index out of range"),
        ("_previous_token", ("abc", -1), IndexError, "index out of range"),
        ("_is_protected_period", ("a.", 2, bytearray(2)), IndexError, "index out of range"),
        (
            "_is_protected_period",
            ("a.", 1, bytearray(1)),
            ValueError,
            "protected mask is shorter than the text",
        ),
        ("_sentence_ranges", ("a.", 0, 3, bytearray(2), 5), IndexError, "end out of range"),
        ("_sentence_ranges", ("a.", -(2**70), 2, bytearray(2), 5), IndexError, "start out of range"),
        (
            "_sentence_ranges",
            ("a.", 0, 2, bytearray(1), 5),
            ValueError,
            "protected mask is shorter than the text",
        ),
        ("_is_safe_split_punctuation", ("a,", -1, bytearray(2)), IndexError, "index out of range"),
        (
            "_is_safe_split_punctuation",
            ("a,", 1, bytearray()),
            ValueError,
            "protected mask is shorter than the text",
        ),
        ("_split_long_range", ("a b", 0, 4, B.end, 5, bytearray(3), 5), IndexError, "end out of range"),
        (
            "_split_long_range",
            ("a b", 0, 3, B.end, 5, bytearray(2), 5),
            ValueError,
            "protected mask is shorter than the text",
        ),
        (
            "_split_long_range",
            ("a b", 0, 3, B.end, 0, bytearray(3), 5),
            ValueError,
            "maximum must be at least 1",
        ),
        (
            "_split_long_range",
            ("a b", 0, 3, B.end, -(2**70), bytearray(3), 5),
            ValueError,
            "maximum must be at least 1",
        ),
    ],
)
@pytest.mark.parametrize("kind", [str, HostStr])
def test_internal_argument_checks(mod, kind, name, args, error, message):
    with pytest.raises(error) as raised:
        getattr(mod, name)(kind(args[0]), *args[1:])
    assert str(raised.value) == message


# --------------------------------------------------------------------------
# The section driver


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        (
            "Xin chào. Hôm nay trời đẹp.\nChúng ta đi chơi.\n\nKết thúc.",
            [(0, 9, B.sentence), (10, 27, B.line_break), (28, 45, B.paragraph_break), (47, 56, B.end)],
        ),
        ("Câu một.\n   \nCâu hai.", [(0, 8, B.paragraph_break), (13, 21, B.end)]),
        ("Câu một.\n\t\f\v\nCâu hai.", [(0, 8, B.paragraph_break), (13, 21, B.end)]),
        ("Câu một.\n\u00a0\nCâu hai.", [(0, 8, B.line_break), (11, 19, B.end)]),
        ("Câu một.\r\nCâu hai.", [(0, 8, B.line_break), (10, 18, B.end)]),
        ("Câu một.\r\n\r\nCâu hai.", [(0, 8, B.paragraph_break), (12, 20, B.end)]),
        ("Câu một.\r\rCâu hai.", [(0, 8, B.paragraph_break), (10, 18, B.end)]),
        ("Câu một.\n\rCâu hai.", [(0, 8, B.paragraph_break), (10, 18, B.end)]),
        (
            "Câu một.\u2028Câu hai.\u2029Câu ba.",
            [(0, 8, B.line_break), (9, 17, B.line_break), (18, 25, B.end)],
        ),
        ("  Câu một.  Câu hai.  \n", [(2, 10, B.sentence), (12, 20, B.end)]),
        ("Câu một\n\nCâu hai", [(0, 7, B.paragraph_break), (9, 16, B.end)]),
        ("Một. Hai\nBa", [(0, 4, B.sentence), (5, 8, B.line_break), (9, 11, B.end)]),
        ("", []),
        ("\n\n  \n\u2029", []),
        (" \t\u00a0", []),
    ],
)
def test_segment_examples(mod, path, text, expected):
    result = mod.segment_vietnamese_text(text, 120)
    assert [(s.start, s.end, s.boundary_after) for s in result] == expected
    assert all(s.text == text[s.start : s.end] and not s.exceeds_max_length for s in result)


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        # a long sentence: pieces at spaces, the last keeps the sentence's boundary
        (
            "từ " * 99 + "cuối. Hết.",
            [(B.safe_punctuation, False)] * 2 + [(B.sentence, False), (B.end, False)],
        ),
        (
            "từ " * 99 + "cuối.\nHết.",
            [(B.safe_punctuation, False)] * 2 + [(B.line_break, False), (B.end, False)],
        ),
        # the fallback cut at the sentence end keeps safe_punctuation ...
        (
            "ab " + "x" * 130 + ". Tiếp.",
            [(B.safe_punctuation, False), (B.safe_punctuation, True), (B.end, False)],
        ),
        # ... unless the piece is the last section of the text
        ("ab " + "x" * 130 + ".\n\n", [(B.safe_punctuation, False), (B.end, True)]),
        ("x" * 121, [(B.end, True)]),
    ],
)
def test_segment_long_sentences(mod, path, text, expected):
    result = mod.segment_vietnamese_text(text, 120)
    assert [(s.boundary_after, s.exceeds_max_length) for s in result] == expected
    assert all(s.text == text[s.start : s.end] for s in result)


@pytest.mark.parametrize(
    ("value", "ok"), [(119, False), (120, True), (2000, True), (2001, False), (True, False), (10**30, False)]
)
def test_segment_section_size_is_checked_first(mod, path, value, ok):
    if ok:
        assert len(mod.segment_vietnamese_text("Một. Hai.", value)) == 2
        return
    with pytest.raises(ValueError) as error:
        mod.segment_vietnamese_text("\ud800", value)  # not looked at
    assert str(error.value) == RANGE_MESSAGE


@pytest.mark.parametrize("text", ["\ud800", "Câu.\n\udfff"])
def test_segment_checks_utf8(mod, path, text):
    with pytest.raises(UnicodeEncodeError):
        mod.segment_vietnamese_text(text, 120)


def test_segment_section_limit(mod, path):
    count = mod.MAX_SECTION_COUNT
    assert len(mod.segment_vietnamese_text("Câu. " * count, 120)) == count
    with pytest.raises(LocalPlannerError) as error:
        mod.segment_vietnamese_text("Câu. " * count + "B", 120)
    assert error.value.args == ("PLANNER_SECTION_LIMIT_EXCEEDED", LIMIT_MESSAGE)
    assert error.value.details == {"maximumSections": count}


@pytest.mark.parametrize(
    ("text", "maximum", "raises"),
    [
        ("Một. Hai. Ba.", 3, False),
        ("Một. Hai. Ba. Bốn.", 3, True),
        ("Một.\nHai.\n\nBa.\nBốn.", 3, True),
        ("Một. " + "từ " * 50, 3, False),
        ("Một. " + "từ " * 100, 3, True),  # the third piece of a long sentence is one too many
    ],
)
def test_segment_rebound_section_count(mod, monkeypatch, text, maximum, raises):
    monkeypatch.setattr(mod, "MAX_SECTION_COUNT", maximum)
    if not raises:
        assert len(mod.segment_vietnamese_text(text, 120)) <= maximum
        return
    with pytest.raises(LocalPlannerError) as error:
        mod.segment_vietnamese_text(text, 120)
    assert error.value.details == {"maximumSections": maximum}


def test_segment_default_is_frozen_at_import(mod, monkeypatch):
    text = "từ " * 150 + "cuối."
    expected = sections(mod.segment_vietnamese_text(text, mod.segment_vietnamese_text.__defaults__[0]))
    monkeypatch.setattr(mod, "DEFAULT_MAX_SECTION_CHARS", 120)
    assert sections(mod.segment_vietnamese_text(text)) == expected
    assert len(expected) != len(mod.segment_vietnamese_text(text, 120))


def test_segment_honours_rebound_functions_and_types(mod, monkeypatch):
    text = "Gặp Dr. Minh. Anh nói «xong.» Rồi đi."
    monkeypatch.setattr(mod, "_is_protected_period", lambda text, index, protected: False)
    assert [s.text for s in mod.segment_vietnamese_text(text, 120)] == [
        "Gặp Dr.",
        "Minh.",
        "Anh nói «xong.»",
        "Rồi đi.",
    ]
    monkeypatch.setattr(mod, "_CLOSING_PUNCTUATION", "")
    assert [s.text for s in mod.segment_vietnamese_text(text, 120)][2:] == ["Anh nói «xong.", "» Rồi đi."]

    built = []
    original = mod.TextSpan

    def recording_span(**fields):
        built.append(fields["text"])
        return original(**fields)

    monkeypatch.setattr(mod, "TextSpan", recording_span)
    result = mod.segment_vietnamese_text("Một. Hai.", 120)
    assert built == ["Một.", "Hai."]
    assert [s.boundary_after for s in result] == [B.sentence, B.end]


def test_segment_inner_step_is_a_local_function(mod, monkeypatch):
    callers = []
    original = mod._sentence_ranges

    def spying(*args):
        callers.append(sys._getframe(1).f_code.co_qualname)
        return original(*args)

    monkeypatch.setattr(mod, "_sentence_ranges", spying)
    mod.segment_vietnamese_text("Một.\nHai.", 120)
    assert callers == ["segment_vietnamese_text.<locals>.append_block"] * 2
    assert not hasattr(mod, "append_block")


# --------------------------------------------------------------------------
# Generated scripts: invariants, and the native code against the host path

# Words and literals, plain ones (no full stop) weighted up so that long
# sentences, which the splitter cuts, are common.
PLAIN = st.sampled_from(
    ["từ", "Một", "hai", "đĐế", "x", "7", "10:30", "1,000", "a@b.test", "https://a.test/x.y,z", "ab" * 30]
)
SPECIAL = st.sampled_from(
    [
        *".!?;:…—–\"'”’»)]}(«😀",
        "Dr.",
        "TP.HCM.",
        "v.v.",
        "N.",
        "3.5",
        "...",
        "?!",
        "x.y@z.vn,",
        "www.v.vn",
        NFD("Việt."),
        "e\u0301\u0301.",
    ]
)
WORDS = st.one_of(PLAIN, PLAIN, PLAIN, SPECIAL)
GAPS = st.sampled_from(
    [" ", " ", " ", " ", "  ", "\t", "\u00a0", ", ", "; ", "—", "", "\n", "\r\n", "\n \n", "\u2028", "\u2029"]
)
ENDS = st.sampled_from([". ", "! ", "?! ", "... ", "… ", ".» ", "", "\n", "\n\n"])
PHRASES = st.lists(st.tuples(WORDS, GAPS).map("".join), max_size=25).map("".join)
FILLER = st.integers(0, 60).map(lambda count: "từ " * count) | st.integers(100, 220).map("y".__mul__)
SENTENCES = st.tuples(PHRASES, FILLER, PHRASES, ENDS).map("".join)
SCRIPTS = st.lists(SENTENCES, max_size=5).map("".join)
SIZES = st.sampled_from([120, 121, 133, 200])


def check_sections(mod, text, maximum, result):
    previous_end = 0
    for index, section in enumerate(result):
        assert section.text == text[section.start : section.end]
        assert section.text and section.text == section.text.strip()
        assert section.start >= previous_end
        previous_end = section.end
        assert (section.boundary_after == B.end) is (index == len(result) - 1)
        assert section.exceeds_max_length is (len(section.text) > maximum)
        end = section.end
        if end < len(text) and text[end - 1] in ",:":
            assert not (text[end - 2 : end - 1].isdigit() and text[end].isdigit())
    covered = bytearray(len(text))
    for section in result:
        covered[section.start : section.end] = b"\x01" * (section.end - section.start)
    assert all(covered[i] or text[i].isspace() for i in range(len(text)))
    for start, end in mod._literal_spans(text):
        # (A closing mark after a sentence end stays with that sentence even
        # when an e-mail address begins with it: "…'a@b.test".)
        if text[start] not in mod._CLOSING_PUNCTUATION:
            assert any(s.start <= start and end <= s.end for s in result)


@settings(max_examples=300, deadline=None)
@given(SCRIPTS, SIZES)
def test_generated_scripts(mod, python_bodies, text, maximum):
    native = mod.segment_vietnamese_text(text, maximum)
    check_sections(mod, text, maximum, native)
    with python_bodies():
        host = mod.segment_vietnamese_text(text, maximum)
    assert sections(host) == sections(native)


SHORT_SCRIPTS = st.lists(st.one_of(WORDS, GAPS, ENDS), max_size=40).map("".join)


@settings(max_examples=300, deadline=None)
@given(SHORT_SCRIPTS, st.integers(1, 40), st.data())
def test_generated_ranges_and_pieces(mod, python_bodies, text, maximum, data):
    mask = mod._protected_literal_mask(text)
    start = data.draw(st.integers(0, len(text)))
    end = data.draw(st.integers(start, len(text)))
    periods = [i for i, c in enumerate(text) if c == "."]
    native = (
        mod._sentence_ranges(text, start, end, mask, 1000),
        sections(mod._split_long_range(text, start, end, B.sentence, maximum, mask, 1000)),
        [mod._is_protected_period(text, i, mask) for i in periods],
        [mod._previous_token(text, i) for i in range(len(text))],
    )
    with python_bodies():
        host = (
            mod._sentence_ranges(text, start, end, mask, 1000),
            sections(mod._split_long_range(text, start, end, B.sentence, maximum, mask, 1000)),
            [mod._is_protected_period(text, i, mask) for i in periods],
            [mod._previous_token(HostStr(text), i) for i in range(len(text))],
        )
    assert host == native


def windowed_split(mod, text, start, end, maximum, protected):
    """The splitter with every window scanned afresh (quadratic, for comparison)."""
    pieces = []
    cursor = start
    safe = lambda p: mod._is_safe_split_punctuation(text, p, protected)  # noqa: E731
    blank = lambda lo, hi: max(text.rfind(" ", lo, hi), text.rfind("\t", lo, hi))  # noqa: E731
    while end - cursor > maximum:
        limit, lower = cursor + maximum, cursor + int(0.6 * maximum)
        cut = next((p + 1 for p in range(limit - 1, lower - 1, -1) if safe(p)), None)
        if cut is None and blank(lower, limit + 1) > cursor:
            cut = blank(lower, limit + 1)
        if cut is None:
            cut = next((p + 1 for p in range(lower - 1, cursor, -1) if safe(p)), None)
        if cut is None and blank(cursor + 1, lower) > cursor:
            cut = blank(cursor + 1, lower)
        if cut is None:
            following = [p for p in (text.find(" ", limit, end), text.find("\t", limit, end)) if p >= 0]
            cut = min(following, default=end)
        pieces.append(text[cursor:cut].strip())
        cursor = cut
        while cursor < end and text[cursor].isspace():
            cursor += 1
    pieces.append(text[cursor:end].strip())
    return [piece for piece in pieces if piece]


SPLIT_TEXTS = st.lists(st.sampled_from([*"ab ,;:—–1 2\t\u00a0.", "a@b.test", "www.x.vn"]), max_size=60).map(
    "".join
)


@settings(max_examples=300, deadline=None)
@given(SPLIT_TEXTS, st.data())
def test_window_searches_match_a_plain_scan(mod, text, data):
    mask = mod._protected_literal_mask(text)
    start = data.draw(st.integers(0, len(text)))
    end = data.draw(st.integers(start, len(text)))
    maximum = data.draw(st.integers(1, 25))
    pieces = mod._split_long_range(text, start, end, B.sentence, maximum, mask, 10**6)
    assert [piece.text for piece in pieces] == windowed_split(mod, text, start, end, maximum, mask)
