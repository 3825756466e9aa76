"""Fuzz segmentation: the driver and the functions that take indexes and masks.

Run through tools/fuzz.sh; extra arguments go to libFuzzer.
"""

from __future__ import annotations

import fuzzlib as f
from fuzzlib import check, mod

RANGE_MESSAGE = "maxSectionChars phải nằm trong khoảng 120–2000."
BOUNDARIES = list(mod.TextBoundary)
ARGUMENT_ERRORS = (IndexError, ValueError)


def check_ranges(value, start, end, ranges, sentence_boundary):
    previous = start
    for number, item in enumerate(ranges):
        range_start, range_end, boundary = item[:3]
        check(previous <= range_start and range_end <= end, "range outside or out of order", value, ranges)
        check(f.trimmed(value, range_start, range_end), "range not trimmed", value, ranges)
        last = number == len(ranges) - 1
        check(boundary == sentence_boundary or last, "inner boundary", value, ranges)
        previous = range_end


def check_spans(value, spans, maximum):
    previous = 0
    for span in spans:
        check(span.text == value[span.start : span.end], "span text", value, span)
        check(previous <= span.start, "spans overlap or out of order", value, spans)
        check(f.trimmed(value, span.start, span.end), "span not trimmed", value, span)
        check(span.exceeds_max_length == (len(span.text) > maximum), "exceeds flag", value, span)
        previous = span.end


def segment(fdp):
    value = f.text(fdp, 64)
    choice = fdp.ConsumeIntInRange(0, 9)
    if choice < 9:
        maximum = fdp.ConsumeIntInRange(120, 2000 if choice > 4 else 160)
    else:
        maximum = fdp.PickValueInList([119, 121, 2000, 2001, 0, -1, 10**20, True])
    allowed = (ValueError, UnicodeEncodeError, mod.LocalPlannerError)
    result = f.both(mod.segment_vietnamese_text, [value, maximum], allowed)
    host = f.python_outcome(mod.segment_vietnamese_text, value, maximum)
    f.same(result, host, "Python bodies", value, maximum)
    if result[0] == "raise":
        if result[1] is ValueError:
            check(result[3] == (RANGE_MESSAGE,) and not 120 <= maximum <= 2000, result)
        if result[1] is UnicodeEncodeError:
            check(any(0xD800 <= ord(c) < 0xE000 for c in value), result)
        return
    spans = result[1]
    check(120 <= maximum <= 2000, "accepted section size", maximum)
    check_spans(value, spans, maximum)
    if spans:
        check(spans[-1].boundary_after == mod.TextBoundary.end, "last boundary", spans[-1])
        check(all(s.boundary_after != mod.TextBoundary.end for s in spans[:-1]), "inner end", value)
    check(bool(spans) == bool(value.strip()), "no sections for a non-blank text", value)


def trim_range(fdp):
    value = f.text(fdp, 16)
    start, end = f.index(fdp, len(value)), f.index(fdp, len(value))
    result = f.both(mod._trim_range, [value, start, end], IndexError)
    if result[0] == "value":
        trimmed_start, trimmed_end = result[1]
        check(
            start <= trimmed_start and (trimmed_end <= end or trimmed_start >= end), result, value, start, end
        )
        if trimmed_start < trimmed_end:
            check(f.trimmed(value, trimmed_start, trimmed_end), result, value)
            check(value[start:trimmed_start].isspace() or start == trimmed_start, result, value)


def previous_token(fdp):
    value = f.text(fdp, 16)
    position = f.index(fdp, len(value) - 1)
    result = f.both(mod._previous_token, [value, position], IndexError)
    if result[0] == "value":
        check(result[1] in value[: position + 1] and len(result[1]) <= 33, result, value, position)


def protected_period(fdp):
    value = f.text(fdp, 24)
    position = f.index(fdp, len(value) - 1)
    f.both(mod._is_protected_period, [value, position, f.mask(fdp, value)], ARGUMENT_ERRORS)


def safe_split(fdp):
    value = f.text(fdp, 16)
    position = f.index(fdp, len(value) - 1)
    f.both(mod._is_safe_split_punctuation, [value, position, f.mask(fdp, value)], ARGUMENT_ERRORS)


def limit(fdp):
    kind = fdp.ConsumeIntInRange(0, 3)
    if kind == 0:
        return fdp.PickValueInList([0, -1, 1, 2, 10**30, -(10**30)])
    return fdp.ConsumeIntInRange(0, 40)


def sentence_ranges(fdp):
    value = f.text(fdp, 48)
    start, end = f.index(fdp, len(value)), f.index(fdp, len(value))
    most = limit(fdp)
    args = [value, start, end, f.mask(fdp, value), most]
    result = f.both(mod._sentence_ranges, args, ARGUMENT_ERRORS + (mod.LocalPlannerError,))
    if result[0] == "value":
        check(len(result[1]) <= max(most, 0), "too many ranges", result)
        check_ranges(value, start, end, result[1], mod.TextBoundary.sentence)


def split_long_range(fdp):
    value = f.text(fdp, 48)
    start, end = f.index(fdp, len(value)), f.index(fdp, len(value))
    if (
        fdp.ConsumeBool()
        and isinstance(start, int)
        and isinstance(end, int)
        and 0 <= start <= end <= len(value)
    ):
        start, end = mod._trim_range(value, start, end)
    boundary = fdp.PickValueInList(BOUNDARIES)
    kind = fdp.ConsumeIntInRange(0, 7)
    maximum = fdp.ConsumeIntInRange(1, 60) if kind else fdp.PickValueInList([0, -3, 2000, 10**20])
    protected, most = f.mask(fdp, value), limit(fdp)
    args = [value, start, end, boundary, maximum, protected, most]
    result = f.both(mod._split_long_range, args, ARGUMENT_ERRORS + (mod.LocalPlannerError,))
    if result[0] == "value":
        spans = result[1]
        check(len(spans) <= max(most, 0), "too many pieces", spans)
        check_spans(value, spans, maximum)
        for span in spans:
            check(start <= span.start and span.end <= end, "piece outside the range", value, start, end, span)
        for span in spans[:-1]:
            check(span.boundary_after == mod.TextBoundary.safe_punctuation, "inner piece boundary", span)


def section_limit(fdp):
    result = f.both(mod._raise_section_limit, [], mod.LocalPlannerError)
    check(result[0] == "raise", result)


ODD = f.odd_call(
    [
        "_trim_range",
        "_previous_token",
        "_is_protected_period",
        "_raise_section_limit",
        "_sentence_ranges",
        "_is_safe_split_punctuation",
        "_split_long_range",
        "segment_vietnamese_text",
    ]
)

OPERATIONS = [
    ODD,
    segment,
    segment,
    trim_range,
    previous_token,
    protected_period,
    safe_split,
    sentence_ranges,
    sentence_ranges,
    split_long_range,
    split_long_range,
    section_limit,
]

if __name__ == "__main__":
    f.run(f.dispatch(OPERATIONS))
