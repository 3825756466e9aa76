"""Hostile arguments of the segmentation, duration and roles functions.

Subclasses of int, str, list, tuple and of the TextSpan record may redefine
the protocols the Python bodies apply to them (length, comparison,
arithmetic, iteration, attribute access).  None of what they answer may
decide what the native code reads; each call must give what the Python body
gives, including how often the object was asked.  Each case builds fresh
arguments for both runs.
"""

from __future__ import annotations

import pytest
import support

from app.planning.contracts import TextBoundary, TextSpan


class LyingInt(int):
    """An int whose comparisons and arithmetic lie."""

    def __lt__(self, other):
        return True

    def __le__(self, other):
        return True

    def __gt__(self, other):
        return True

    def __ge__(self, other):
        return True

    def __add__(self, other):
        return 7

    __radd__ = __add__

    def __sub__(self, other):
        return -3

    def __rsub__(self, other):
        return 300

    def __index__(self):
        return 2


class LongStr(str):
    def __len__(self):
        return 200_000_000

    def __getitem__(self, index):
        return str.__getitem__(self, index)


class ShortStr(str):
    def __len__(self):
        return 1


class LyingList(list):
    def __len__(self):
        return 1000


class ShortList(list):
    def __len__(self):
        return 0

    def __iter__(self):
        return iter([])


class LongTuple(tuple):
    def __len__(self):
        return 10**9

    def __iter__(self):
        yield "đăng ký"
        yield from range(3)


class CountingSpan(TextSpan):
    """A span whose text is counted each time it is read."""

    def __getattribute__(self, name):
        if name == "text":
            READS.append(1)
        return super().__getattribute__(name)


READS: list[int] = []

SENTENCE = "Ông N. V. An sống ở TP.HCM. từ năm 2010. Tóm lại, hãy đăng ký!"
LONG = "Một câu rất dài, có nhiều dấu phẩy, " * 20 + "hết."


def span(text=SENTENCE, cls=TextSpan):
    return cls(start=0, end=len(text), text=text, boundary_after=TextBoundary.line_break)


CASES = {
    "trim with lying start": lambda t: t._trim_range("  ab  ", LyingInt(1), 5),
    "trim with lying end": lambda t: t._trim_range("  ab  ", 0, LyingInt(6)),
    # A position the Python body hands back as given stays a bool.
    "trim with bool end": lambda t: t._trim_range("ab  ", 2, True),
    "trim with bool start": lambda t: t._trim_range(" ab", True, 3),
    "sentence ranges bool start": lambda t: t._sentence_ranges("A. B.", False, 5, bytearray(5), 10),
    "split bool start": lambda t: t._split_long_range(
        LONG, False, len(LONG), TextBoundary.end, 120, bytearray(len(LONG)), 100
    ),
    "previous token lying index": lambda t: t._previous_token(SENTENCE, LyingInt(5)),
    "protected period lying index": lambda t: t._is_protected_period(SENTENCE, LyingInt(5), bytearray(80)),
    "sentence ranges lying maximum": lambda t: t._sentence_ranges(
        SENTENCE, 0, len(SENTENCE), bytearray(len(SENTENCE)), LyingInt(0)
    ),
    "sentence ranges lying end": lambda t: t._sentence_ranges(
        SENTENCE, 0, LyingInt(len(SENTENCE)), bytearray(len(SENTENCE)), 10
    ),
    "safe split lying index": lambda t: t._is_safe_split_punctuation("a, b", LyingInt(1), bytearray(4)),
    "split lying maximum": lambda t: t._split_long_range(
        LONG, 0, len(LONG), TextBoundary.end, LyingInt(120), bytearray(len(LONG)), 100
    ),
    "split lying span limit": lambda t: t._split_long_range(
        LONG, 0, len(LONG), TextBoundary.end, 120, bytearray(len(LONG)), LyingInt(1)
    ),
    "split lying start": lambda t: t._split_long_range(
        LONG, LyingInt(0), len(LONG), TextBoundary.end, 120, bytearray(len(LONG)), 100
    ),
    "segment long str": lambda t: t.segment_vietnamese_text(LongStr(SENTENCE), 120),
    "segment short str": lambda t: t.segment_vietnamese_text(ShortStr(LONG), 120),
    "segment lying size": lambda t: t.segment_vietnamese_text(SENTENCE, LyingInt(120)),
    "terminal count long str": lambda t: t._terminal_count(LongStr(SENTENCE), bytearray(len(SENTENCE))),
    "estimate long str": lambda t: t.estimate_vietnamese_duration(LongStr(SENTENCE)),
    "estimate short str": lambda t: t.estimate_vietnamese_duration(ShortStr(SENTENCE)),
    "estimate span subclass": lambda t: (
        READS.clear(),
        t.estimate_vietnamese_duration(span(cls=CountingSpan)),
        len(READS),
    ),
    "estimate span of long str": lambda t: t.estimate_vietnamese_duration(
        TextSpan.model_construct(start=0, end=3, text=LongStr("abc"), boundary_after=TextBoundary.end)
    ),
    "contains long str": lambda t: t._contains_phrase(LongStr(SENTENCE), t._CTA_PHRASES),
    "contains lying phrases": lambda t: t._contains_phrase(SENTENCE, LongTuple(("x",))),
    "roles lying span list": lambda t: t.assign_section_roles(
        LyingList([span(), span()]), [t.estimate_vietnamese_duration(span())] * 2
    ),
    "roles lying both lists": lambda t: t.assign_section_roles(
        LyingList([span(), span()]), LyingList([t.estimate_vietnamese_duration(span())] * 3)
    ),
    "roles empty-looking list": lambda t: t.assign_section_roles(ShortList([span()]), ShortList([])),
    "roles span subclass": lambda t: (
        READS.clear(),
        t.assign_section_roles(
            [span(cls=CountingSpan), span(cls=CountingSpan)], [t.estimate_vietnamese_duration(span())] * 2
        ),
        len(READS),
    ),
    "roles long str text": lambda t: t.assign_section_roles(
        [
            TextSpan.model_construct(
                start=0, end=3, text=LongStr("Hãy đăng ký"), boundary_after=TextBoundary.end
            )
        ],
        [t.estimate_vietnamese_duration("Hãy đăng ký")],
    ),
}


@pytest.mark.parametrize("call", CASES.values(), ids=CASES.keys())
def test_native_and_python_bodies_agree(mod, call):
    native, host = support.both(lambda: call(mod))
    assert native == host
