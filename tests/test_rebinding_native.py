"""Data constants rebound to values of their own kind keep the native bodies.

The native bodies of the segmentation, duration and role functions read the
section limit, the rates and pauses, the floor and rounding step and the
phrase tables from their current binding.  A changed value of the kind the
module defines the name as is served natively with the Python body's answer;
a value of another kind is handed to the Python body.
"""

from __future__ import annotations

from decimal import Decimal

import pytest
import support
from hypothesis import given, settings
from hypothesis import strategies as st

import app.planning._text_testing as testing
import app.planning.text as m
from app.editing.models import VoiceStyle
from app.planning.contracts import LocalPlannerError

SCRIPT = (
    "Bạn có biết vì sao sông Hồng có màu đỏ? Ông N. V. An sống ở TP.HCM. từ năm 2010, "
    "ông nói: “tôi yêu sông nước — và cả phù sa”; thế nhưng bước ngoặt đến sau.\n"
    "Giá 1.200 đồng, tức 12,5%. Xem https://kenh.vn/a nhé.\n\n"
    "Tóm lại, đó là câu chuyện. Hãy theo dõi kênh và đăng ký để xem thêm!"
)
LONG_SENTENCE = "Một câu rất dài, có nhiều dấu phẩy; " * 30 + "và hết."


def _outcome(function, *args):
    try:
        return "value", function(*args)
    except LocalPlannerError as error:
        return "error", LocalPlannerError, error.args, error.details
    except Exception as error:
        return "error", type(error), str(error)


def _spans():
    return m.segment_vietnamese_text(SCRIPT)


def _durations(spans):
    return [m.estimate_vietnamese_duration(span) for span in spans]


# The calls that read each name, as (function, arguments) made fresh per call.
def _segment_calls():
    text = SCRIPT + "\n" + LONG_SENTENCE
    mask = m._protected_literal_mask(text)
    return [
        lambda: _outcome(m.segment_vietnamese_text, text, 120),
        lambda: _outcome(m._sentence_ranges, text, 0, len(text), mask, 2),
        lambda: _outcome(m._split_long_range, LONG_SENTENCE, 0, len(LONG_SENTENCE), m.TextBoundary.end, 120,
                         bytearray(len(LONG_SENTENCE)), 3),
        lambda: _outcome(m._raise_section_limit),
    ]  # fmt: skip


PERIODS = (
    "Ông nói: “Tôi đi.” Rồi ở TP.HCM. từ đó (Dr. An.) Xem câu chuyện.* Nhé, a: b; c — d.\n"
    "Gs. Ts. Bình, v.v. và Q. Ba; «Xong.» Hết!"
)


def _period_calls():
    text = PERIODS + "\n" + LONG_SENTENCE
    mask = m._protected_literal_mask(text)
    periods = [index for index, character in enumerate(text) if character == "."]
    marks = [index for index, character in enumerate(text) if character in ",;:—–â"]
    return (
        [lambda: _outcome(m.segment_vietnamese_text, text, 120),
         lambda: _outcome(m._sentence_ranges, text, 0, len(text), mask, 100),
         lambda: _outcome(m._terminal_count, text, mask),
         lambda: _outcome(m._split_long_range, LONG_SENTENCE, 0, len(LONG_SENTENCE), m.TextBoundary.end, 120,
                          bytearray(len(LONG_SENTENCE)), 100)]
        + [lambda span=span: _outcome(m.estimate_vietnamese_duration, span) for span in m.segment_vietnamese_text(text)]
        + [lambda index=index: _outcome(m._is_protected_period, text, index, mask) for index in periods]
        + [lambda index=index: _outcome(m._previous_token, text, index) for index in periods]
        + [lambda index=index: _outcome(m._is_safe_split_punctuation, text, index, mask) for index in marks]
    )  # fmt: skip


def _duration_calls():
    spans = _spans()
    return [lambda span=span, style=style: _outcome(m.estimate_vietnamese_duration, span, style)
            for span in spans for style in VoiceStyle] + [
        lambda: _outcome(m.estimate_vietnamese_duration, "a", VoiceStyle.news),
        lambda: _outcome(m.estimate_vietnamese_duration, "", VoiceStyle.natural),
    ]  # fmt: skip


def _roles_calls():
    spans = _spans()
    durations = _durations(spans)
    return [
        lambda: _outcome(m.assign_section_roles, spans, durations),
        lambda: _outcome(m.assign_section_roles, spans[:1], durations[:1]),
        lambda: _outcome(m.assign_section_roles, spans[-2:], durations[-2:]),
        lambda: _outcome(m.assign_section_roles, spans[2:4], durations[2:4]),
        lambda: _outcome(m._contains_phrase, SCRIPT, m._CTA_PHRASES),
    ]


CALLS = {
    "MAX_SECTION_COUNT": _segment_calls,
    "STYLE_RATES": _duration_calls,
    "PAUSE_SECONDS": _duration_calls,
    "MINIMUM_SECTION_SECONDS": _duration_calls,
    "ROUNDING_SECONDS": _duration_calls,
    "_COMMON_ABBREVIATIONS": _period_calls,
    "_CLOSING_PUNCTUATION": _period_calls,
    "_SAFE_SPLIT_PUNCTUATION": _period_calls,
    "_CTA_PHRASES": _roles_calls,
    "_CLIMAX_PHRASES": _roles_calls,
    "_HOOK_PREFIXES": _roles_calls,
    "_CONCLUSION_PHRASES": _roles_calls,
}


def _with(mapping, **changes):
    changed = dict(mapping)
    changed.update(changes)
    return changed


# One row per name and changed value of the module's own kind.
SAME_KIND = [
    ("MAX_SECTION_COUNT", lambda value: 10**9),
    ("MAX_SECTION_COUNT", lambda value: 3),
    ("MAX_SECTION_COUNT", lambda value: 1),
    ("MAX_SECTION_COUNT", lambda value: 10**30),
    ("STYLE_RATES", lambda value: {**value, VoiceStyle.natural: Decimal("2.50")}),
    ("STYLE_RATES", lambda value: {style.value: rate + Decimal("0.10") for style, rate in value.items()}),
    ("PAUSE_SECONDS", lambda value: _with(value, comma=Decimal("0.30"), terminal=Decimal("1.05"))),
    ("PAUSE_SECONDS", lambda value: {kind: Decimal("0.00") for kind in value}),
    ("MINIMUM_SECTION_SECONDS", lambda value: Decimal("5.00")),
    # Decimals with fewer places: an equal dash pause, a whole-second line break.
    ("STYLE_RATES", lambda value: {**value, VoiceStyle.news: Decimal("3.1")}),
    ("PAUSE_SECONDS", lambda value: _with(value, dash=Decimal("0.2"), lineBreak=Decimal("1"))),
    ("MINIMUM_SECTION_SECONDS", lambda value: Decimal("2")),
    ("ROUNDING_SECONDS", lambda value: Decimal("0.1")),
    ("ROUNDING_SECONDS", lambda value: Decimal("1")),
    ("ROUNDING_SECONDS", lambda value: Decimal("-0.5")),  # tenths: only the exponent counts
    # Decimals of any other shape: more places, positive exponents, signs, not finite.
    ("STYLE_RATES", lambda value: {**value, VoiceStyle.news: Decimal("3.100")}),
    ("STYLE_RATES", lambda value: {**value, VoiceStyle.news: Decimal("1E+1")}),
    ("PAUSE_SECONDS", lambda value: _with(value, lineBreak=Decimal("0.125"))),
    ("PAUSE_SECONDS", lambda value: _with(value, comma=Decimal("-0.00"))),
    ("MINIMUM_SECTION_SECONDS", lambda value: Decimal("2E+1")),
    ("ROUNDING_SECONDS", lambda value: Decimal("0.001")),
    ("ROUNDING_SECONDS", lambda value: Decimal("1E+1")),
    ("ROUNDING_SECONDS", lambda value: Decimal("Infinity")),
    ("_COMMON_ABBREVIATIONS", lambda value: value | {"chuyện.", "đi."}),
    ("_COMMON_ABBREVIATIONS", lambda value: value - {"tp.hcm.", "dr.", "gs."}),
    ("_COMMON_ABBREVIATIONS", lambda value: frozenset({"rồi ở tp.hcm.", "x" * 40 + ".", "", "ông."})),
    ("_COMMON_ABBREVIATIONS", lambda value: frozenset()),
    ("_CLOSING_PUNCTUATION", lambda value: ""),
    ("_CLOSING_PUNCTUATION", lambda value: value + "*."),
    ("_CLOSING_PUNCTUATION", lambda value: value.replace("\u201d", "").replace(")", "")),
    ("_SAFE_SPLIT_PUNCTUATION", lambda value: value.replace(",", "")),
    ("_SAFE_SPLIT_PUNCTUATION", lambda value: value + "â"),
    ("_SAFE_SPLIT_PUNCTUATION", lambda value: ""),
    ("_CTA_PHRASES", lambda value: value + ("câu chuyện",)),
    ("_CTA_PHRASES", lambda value: tuple(p for p in value if p not in ("theo dõi", "đăng ký"))),
    ("_CTA_PHRASES", lambda value: ()),
    ("_CLIMAX_PHRASES", lambda value: value + ("màu đỏ",)),
    ("_CLIMAX_PHRASES", lambda value: tuple(p for p in value if p not in ("thế nhưng", "bước ngoặt"))),
    ("_HOOK_PREFIXES", lambda value: value + ("giá",)),
    ("_HOOK_PREFIXES", lambda value: ("tóm",)),
    ("_CONCLUSION_PHRASES", lambda value: ("kenh",)),
    ("_CONCLUSION_PHRASES", lambda value: tuple(p for p in value if p != "tóm lại")),
]  # fmt: skip

# Values of another kind: the Python body serves them.  So does a style or
# pause kind missing (its KeyError).
OTHER_KIND = [
    ("STYLE_RATES", lambda value: {VoiceStyle.natural: Decimal("1.00")}),  # news and storytelling missing
    ("PAUSE_SECONDS", lambda value: {k: v for k, v in value.items() if k != "clause"}),  # KeyError
    ("MAX_SECTION_COUNT", lambda value: 10.0),
    ("MAX_SECTION_COUNT", lambda value: True),
    ("MAX_SECTION_COUNT", lambda value: Decimal(5000)),
    ("STYLE_RATES", lambda value: {style: float(rate) for style, rate in value.items()}),
    ("STYLE_RATES", lambda value: __import__("types").MappingProxyType(dict(value))),
    ("PAUSE_SECONDS", lambda value: {kind: float(pause) for kind, pause in value.items()}),
    ("PAUSE_SECONDS", lambda value: {**value, 1: Decimal("0.5")}),
    ("MINIMUM_SECTION_SECONDS", lambda value: 0.35),
    ("ROUNDING_SECONDS", lambda value: "0.01"),
    ("_COMMON_ABBREVIATIONS", lambda value: set(value)),
    ("_COMMON_ABBREVIATIONS", lambda value: sorted(value)),
    ("_COMMON_ABBREVIATIONS", lambda value: frozenset(value) | {1}),
    ("_CLOSING_PUNCTUATION", lambda value: list(value)),
    ("_CLOSING_PUNCTUATION", lambda value: tuple(value)),
    ("_SAFE_SPLIT_PUNCTUATION", lambda value: list(value)),
    ("_SAFE_SPLIT_PUNCTUATION", lambda value: frozenset(value)),
    ("_CTA_PHRASES", lambda value: list(value)),
    ("_CTA_PHRASES", lambda value: frozenset(value)),
    ("_CLIMAX_PHRASES", lambda value: ("thế nhưng", 1)),
    ("_HOOK_PREFIXES", lambda value: "bạn có"),
    ("_CONCLUSION_PHRASES", lambda value: list(value) + ["câu chuyện"]),
]


@pytest.mark.parametrize(("name", "change"), SAME_KIND, ids=[row[0] for row in SAME_KIND])
def test_a_changed_value_of_the_same_kind_is_served_natively(monkeypatch, name, change):
    calls = CALLS[name]()
    before = support.answers(calls, python=False)
    monkeypatch.setattr(m, name, change(getattr(m, name)))
    native = support.answers(calls, python=False)
    assert native == support.answers(calls, python=True)
    assert native != before  # every change shows
    monkeypatch.undo()
    assert support.answers(calls, python=False) == before


@pytest.mark.parametrize("name", CALLS)
def test_an_equal_value_is_served_natively_with_the_same_answers(monkeypatch, name):
    calls = CALLS[name]()
    before = support.answers(calls, python=False)
    replacement = testing.equivalent(getattr(m, name))
    assert replacement == getattr(m, name) and replacement is not getattr(m, name)
    monkeypatch.setattr(m, name, replacement)
    assert support.answers(calls, python=False) == before


def test_the_testing_aids_fail_a_block_that_did_not_do_what_it_says():
    with pytest.raises(AssertionError, match="no call inside python_bodies"), testing.python_bodies():
        len("not a module function")
    with pytest.raises(AssertionError, match="inside native_bodies"), testing.native_bodies():
        m._key(type("Other", (str,), {})("A"))  # a str subclass goes to the Python body
    with pytest.raises(TypeError):
        testing.equivalent(7)  # one object per small int: nothing equal and distinct


@pytest.mark.parametrize(("name", "change"), OTHER_KIND, ids=[row[0] for row in OTHER_KIND])
def test_a_value_of_another_kind_goes_to_the_python_body(monkeypatch, name, change):
    calls = CALLS[name]()
    monkeypatch.setattr(m, name, change(getattr(m, name)))
    start = testing.python_body_calls()
    plain = [call() for call in calls]
    assert testing.python_body_calls() > start
    assert plain == support.answers(calls, python=True)


def test_the_section_limit_is_the_one_bound_now(monkeypatch):
    text = "Một. Hai. Ba. Bốn."
    monkeypatch.setattr(m, "MAX_SECTION_COUNT", 3)
    with testing.native_bodies(), pytest.raises(LocalPlannerError) as error:
        m.segment_vietnamese_text(text)
    assert error.value.details == {"maximumSections": 3}
    monkeypatch.setattr(m, "MAX_SECTION_COUNT", 4)
    with testing.native_bodies():
        assert len(m.segment_vietnamese_text(text)) == 4


@pytest.mark.parametrize(
    ("name", "key", "value", "served_natively"),
    [
        ("PAUSE_SECONDS", "terminal", Decimal("1.50"), True),
        ("PAUSE_SECONDS", "comma", Decimal("0.5"), True),
        ("PAUSE_SECONDS", "comma", Decimal("0.125"), True),
        ("STYLE_RATES", VoiceStyle.natural, Decimal("1.25"), True),
        ("STYLE_RATES", VoiceStyle.news, Decimal("7"), True),
        ("STYLE_RATES", VoiceStyle.news, Decimal("7.000"), True),
        ("STYLE_RATES", VoiceStyle.news, 7.0, False),  # a float: the Python body
    ],
)
def test_an_in_place_change_takes_effect_at_the_next_call(monkeypatch, name, key, value, served_natively):
    calls = _duration_calls()
    before = support.answers(calls, python=False)
    monkeypatch.setitem(getattr(m, name), key, value)
    start = testing.python_body_calls()
    native = support.answers(calls, python=False) if served_natively else [call() for call in calls]
    assert served_natively or testing.python_body_calls() > start
    assert native != before
    assert native == support.answers(calls, python=True)
    monkeypatch.undo()
    assert support.answers(calls, python=False) == before


def test_a_removed_key_is_the_python_bodys_key_error():
    original = dict(m.PAUSE_SECONDS)
    try:
        del m.PAUSE_SECONDS["dash"]
        start = testing.python_body_calls()
        with pytest.raises(KeyError):
            m.estimate_vietnamese_duration("a — b")
        assert testing.python_body_calls() > start
    finally:
        # Put the keys back in their order (the duration's counts follow it).
        m.PAUSE_SECONDS.clear()
        m.PAUSE_SECONDS.update(original)


@settings(max_examples=60, deadline=None)
@given(
    rate=st.integers(1, 1200),
    pauses=st.lists(st.integers(0, 1200), min_size=6, max_size=6),
    minimum=st.integers(0, 1200),
    places=st.sampled_from([0, 1, 2, 3]),
)
def test_generated_rates_and_pauses_agree_with_the_python_body(rate, pauses, minimum, places):
    def decimal(hundredths):
        return Decimal(hundredths).scaleb(-2).quantize(Decimal(1).scaleb(-places), rounding="ROUND_HALF_UP")

    saved = {name: getattr(m, name) for name in ("STYLE_RATES", "PAUSE_SECONDS", "MINIMUM_SECTION_SECONDS")}
    try:
        m.STYLE_RATES = {**saved["STYLE_RATES"], VoiceStyle.natural: decimal(rate)}
        m.PAUSE_SECONDS = dict(zip(saved["PAUSE_SECONDS"], map(decimal, pauses), strict=True))
        m.MINIMUM_SECTION_SECONDS = decimal(minimum)
        calls = _duration_calls()
        # Every Decimal is served natively.
        assert support.answers(calls, python=False) == support.answers(calls, python=True)
    finally:
        for name, value in saved.items():
            setattr(m, name, value)


WORD = st.text("aAbĐđ.\u0301”)", min_size=0, max_size=4)


@settings(max_examples=60, deadline=None)
@given(
    abbreviations=st.frozensets(WORD.map(lambda word: word + "."), max_size=5),
    closing=st.text("”)».a", max_size=3),
    text=st.lists(
        st.sampled_from(["a", "A", "b", "Đ", "đ", ".", " ", "\u0301", "”", ")", ",", ";", "\n"]), max_size=40
    ).map("".join),
)
def test_generated_word_lists_agree_with_the_python_body(abbreviations, closing, text):
    saved = (m._COMMON_ABBREVIATIONS, m._CLOSING_PUNCTUATION)
    try:
        m._COMMON_ABBREVIATIONS = abbreviations
        m._CLOSING_PUNCTUATION = closing
        mask = m._protected_literal_mask(text)
        calls = [
            lambda: _outcome(m._sentence_ranges, text, 0, len(text), mask, 100),
            lambda: _outcome(m._terminal_count, text, mask),
            lambda: _outcome(m.estimate_vietnamese_duration, text),
        ] + [
            lambda index=index: _outcome(m._is_protected_period, text, index, mask)
            for index in range(len(text))
        ]
        if text.strip():
            calls.append(lambda: _outcome(m.segment_vietnamese_text, text))
        assert support.answers(calls, python=False) == support.answers(calls, python=True)
    finally:
        m._COMMON_ABBREVIATIONS, m._CLOSING_PUNCTUATION = saved


@pytest.mark.parametrize(
    ("name", "change"),
    [
        ("MAX_SECTION_COUNT", lambda value: 3),
        ("PAUSE_SECONDS", lambda value: _with(value, terminal=Decimal("2.00"))),
        ("_CTA_PHRASES", lambda value: value + ("câu chuyện",)),
        ("_COMMON_ABBREVIATIONS", lambda value: value | {"chuyện.", "đi."}),
    ],
    ids=["MAX_SECTION_COUNT", "PAUSE_SECONDS", "_CTA_PHRASES", "_COMMON_ABBREVIATIONS"],
)
def test_threads_rebinding_while_others_call_get_old_or_new_answers(fast_switching, name, change):
    original = getattr(m, name)
    outcome = support.rebind_while_calling(m, name, change(original), CALLS[name](), callers=4, rounds=100)
    assert getattr(m, name) is original
    assert outcome.wrong == []
    assert outcome.seen == {"old", "new"}
