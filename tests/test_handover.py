"""Which calls the native bodies of segmentation, duration and roles serve,
and that the ones they do not serve get the Python body's answers and errors.

An argument the Python body rejects is handed to it before anything is read,
so the error (type and message) is the Python body's own; the calls the
native code serves run under `native_bodies()`.
"""

from __future__ import annotations

import decimal
import types

import pytest
from support import outcome

import app.planning._text_testing as testing
from app.editing.models import ScriptSectionRole as R
from app.planning.contracts import LocalPlannerError, TextBoundary, TextSpan, VoiceStyle

TEXT = "Một hai. Ba bốn!"


def span(text, boundary=TextBoundary.sentence):
    return TextSpan(start=0, end=len(text), text=text, boundary_after=boundary)


def served_by_python_body(call):
    """The outcome of `call`, checking that a Python body served it, and the
    outcome with every call on the Python bodies."""
    start = testing.python_body_calls()
    plain = outcome(call)
    assert testing.python_body_calls() > start
    with testing.python_bodies():
        return plain, outcome(call)


BAD_ARGUMENTS = {
    "size below the bounds": lambda m: m.segment_vietnamese_text(TEXT, 119),
    "size above the bounds": lambda m: m.segment_vietnamese_text(TEXT, 2001),
    "huge size": lambda m: m.segment_vietnamese_text(TEXT, 10**40),
    "trim start beyond": lambda m: m._trim_range(TEXT, len(TEXT) + 1, len(TEXT)),
    "trim negative end": lambda m: m._trim_range(TEXT, 0, -1),
    "previous token at the length": lambda m: m._previous_token(TEXT, len(TEXT)),
    "previous token of empty text": lambda m: m._previous_token("", 0),
    "period index negative": lambda m: m._is_protected_period(TEXT, -1, bytearray(len(TEXT))),
    "period mask short": lambda m: m._is_protected_period(TEXT, 7, bytearray(3)),
    "safe split huge index": lambda m: m._is_safe_split_punctuation(TEXT, 2**70, bytearray(len(TEXT))),
    "ranges end beyond": lambda m: m._sentence_ranges(TEXT, 0, 99, bytearray(len(TEXT)), 10),
    "ranges mask short": lambda m: m._sentence_ranges(TEXT, 0, len(TEXT), bytearray(2), 10),
    "split maximum zero": lambda m: m._split_long_range(
        TEXT, 0, len(TEXT), TextBoundary.end, 0, bytearray(len(TEXT)), 10
    ),
    "split mask short": lambda m: m._split_long_range(
        TEXT, 0, len(TEXT), TextBoundary.end, 5, bytearray(1), 10
    ),
    "terminal mask short": lambda m: m._terminal_count(TEXT, bytearray(1)),
    "roles length mismatch": lambda m: m.assign_section_roles([span("a")], []),
    "unknown style": lambda m: m.estimate_vietnamese_duration(TEXT, "loud"),
    "token character of two": lambda m: m._is_token_character("ab"),
}


@pytest.mark.parametrize("call", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_rejected_arguments_get_the_python_bodys_error(mod, call):
    plain, python = served_by_python_body(lambda: call(mod))
    assert plain[0] == "raise"
    assert plain == python


OTHER_RECORDS = {
    "namespace spans": lambda m: m.assign_section_roles(
        [types.SimpleNamespace(text="Tại sao?"), types.SimpleNamespace(text="Tóm lại, hết.")], [None, None]
    ),
    "span without text": lambda m: m.assign_section_roles([TextSpan.model_construct(start=0, end=1)], [None]),
    "span of a str subclass": lambda m: m.assign_section_roles(
        [TextSpan.model_construct(start=0, end=1, text=type("S", (str,), {})("Hãy đăng ký"))], [None]
    ),
    "estimate of a span without boundary": lambda m: m.estimate_vietnamese_duration(
        TextSpan.model_construct(start=0, end=3, text="abc")
    ),
    "estimate of a span with a str boundary": lambda m: m.estimate_vietnamese_duration(
        TextSpan.model_construct(start=0, end=3, text="a, b", boundary_after="lineBreak")
    ),
    "estimate of a namespace": lambda m: m.estimate_vietnamese_duration(types.SimpleNamespace(text="a")),
}


@pytest.mark.parametrize("call", OTHER_RECORDS.values(), ids=OTHER_RECORDS.keys())
def test_records_the_native_code_does_not_read_go_to_the_python_body(mod, call):
    plain, python = served_by_python_body(lambda: call(mod))
    assert plain == python


@pytest.mark.parametrize(
    "context",
    [dict(prec=5), dict(rounding=decimal.ROUND_DOWN), dict(traps=[decimal.Inexact]), dict(Emax=50)],
)
def test_other_decimal_contexts_are_served_natively(mod, context):
    def call():
        with decimal.localcontext(**context) as local:
            local.clear_flags()
            result = outcome(lambda: mod.estimate_vietnamese_duration("Một, hai — ba; bốn!", VoiceStyle.news))
            return result, sorted(str(flag) for flag, on in local.flags.items() if on)

    with testing.native_bodies():
        plain = call()
    with testing.python_bodies():
        assert call() == plain


def test_plain_records_and_styles_are_served_natively(mod):
    long_first = "Tại sao " + "a " * 120
    spans = [span(long_first), span("Hai."), span("Nhưng rồi bước ngoặt"), span("Tóm lại, hết.")]
    calls = [
        lambda: mod.assign_section_roles(spans, [types.SimpleNamespace(seconds=5)] + [None] * 3),
        lambda: mod.assign_section_roles(tuple(spans), (types.SimpleNamespace(seconds=7),) + (None,) * 3),
        lambda: mod.estimate_vietnamese_duration(span("Một, hai.", TextBoundary.paragraph_break), "news"),
        lambda: mod.estimate_vietnamese_duration("Một, hai.", VoiceStyle.storytelling),
        lambda: mod._split_long_range(TEXT, 0, len(TEXT), "any boundary", 5, bytearray(len(TEXT)), 10),
    ]
    with testing.native_bodies():
        native = [outcome(call) for call in calls]
    with testing.python_bodies():
        assert [outcome(call) for call in calls] == native
    assert native[0][1] == [R.hook, R.context, R.climax, R.conclusion]
    assert native[1][1] == [R.context, R.development, R.climax, R.conclusion]


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.segment_vietnamese_text("Một. Hai. Ba. Bốn."),
        lambda m: m._sentence_ranges("Một. Hai. Ba.", 0, 13, bytearray(13), 2),
        lambda m: m._split_long_range("a b c d e f", 0, 11, TextBoundary.end, 1, bytearray(11), 3),
        lambda m: m._raise_section_limit(),
    ],
)
def test_the_section_limit_error_is_the_python_bodys_with_the_limit_read(mod, monkeypatch, call):
    monkeypatch.setattr(mod, "MAX_SECTION_COUNT", 3)
    with testing.native_bodies(), pytest.raises(LocalPlannerError) as native:
        call(mod)
    with testing.python_bodies(), pytest.raises(LocalPlannerError) as python:
        call(mod)
    assert (native.value.args, native.value.details) == (python.value.args, python.value.details)
    assert native.value.details == {"maximumSections": 3}


class Verdict:
    """A comparison result whose truth is an error."""

    def __bool__(self):
        raise ZeroDivisionError("truth asked")


class Seconds:
    def __init__(self, log):
        self.log = log

    def __le__(self, other):
        self.log.append(other)
        return Verdict()


@pytest.mark.parametrize("first", ["Một câu dài " + "a " * 100, "Tại sao " + "a " * 100])
def test_the_hook_estimate_is_compared_always_and_asked_only_when_it_decides(mod, first):
    def call(log):
        durations = [types.SimpleNamespace(seconds=Seconds(log)), None]
        return outcome(lambda: mod.assign_section_roles([span(first), span("Hai.")], durations))

    native_log, python_log = [], []
    with testing.native_bodies():
        native = call(native_log)
    with testing.python_bodies():
        assert call(python_log) == native
    assert native_log == python_log == [6]
