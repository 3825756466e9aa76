"""Narration duration estimate and the sentence-end count."""

from __future__ import annotations

import contextlib
import decimal
from decimal import Decimal
from fractions import Fraction

import pytest
import support
from hypothesis import given, settings
from hypothesis import strategies as st

import app.planning._text_testing as testing
from app.editing.models import VoiceStyle
from app.planning.contracts import TextBoundary, TextSpan

KINDS = ["comma", "clause", "dash", "terminal", "lineBreak", "paragraphBreak"]
RATES = {VoiceStyle.natural: "3.20", VoiceStyle.news: "3.45", VoiceStyle.storytelling: "2.85"}
PAUSES = {
    "comma": "0.18",
    "clause": "0.28",
    "dash": "0.20",
    "terminal": "0.42",
    "lineBreak": "0.25",
    "paragraphBreak": "0.65",
}


def span(text, boundary=TextBoundary.sentence):
    return TextSpan(start=0, end=len(text), text=text, boundary_after=boundary)


def counts(**given):
    return {kind: given.get(kind, 0) for kind in KINDS}


def exact_seconds(token_count, rate, punctuation_counts):
    """The formula in exact rational arithmetic, quantized half-up to hundredths."""
    total = Fraction(token_count) / Fraction(rate)
    for kind, count in punctuation_counts.items():
        total += Fraction(PAUSES[kind]) * count
    total = max(total, Fraction("0.35"))
    hundredths = total * 100
    whole = hundredths.numerator // hundredths.denominator
    if hundredths - whole >= Fraction(1, 2):
        whole += 1
    return whole / 100


# ---------------------------------------------------------------------------
# Worked examples


@pytest.mark.parametrize(
    ("subject", "style", "seconds", "tokens", "expected_counts"),
    [
        ("", VoiceStyle.natural, 0.35, 0, counts()),
        ("Xin chào.", VoiceStyle.natural, 1.05, 2, counts(terminal=1)),
        ("Xin chào.", VoiceStyle.news, 1.0, 2, counts(terminal=1)),
        ("Xin chào.", VoiceStyle.storytelling, 1.12, 2, counts(terminal=1)),
        ("Ừ", VoiceStyle.natural, 0.35, 1, counts()),
        (
            span("Một hai ba", TextBoundary.paragraph_break),
            VoiceStyle.natural,
            1.59,
            3,
            counts(paragraphBreak=1),
        ),
        (span("Một hai ba", TextBoundary.line_break), VoiceStyle.natural, 1.19, 3, counts(lineBreak=1)),
        (span("Một hai ba", TextBoundary.sentence), VoiceStyle.natural, 0.94, 3, counts()),
        (span("Một hai ba", TextBoundary.end), VoiceStyle.natural, 0.94, 3, counts()),
        (span("Một hai ba", TextBoundary.safe_punctuation), VoiceStyle.natural, 0.94, 3, counts()),
        ("Một hai ba", VoiceStyle.natural, 0.94, 3, counts()),
        ("Lưu ý: mở lúc 7:00", VoiceStyle.natural, 2.16, 6, counts(clause=1)),
        (
            "Gặp Dr. Minh lúc 10:30, giá 1,5 triệu; xem thêm — hết!",
            VoiceStyle.natural,
            5.14,
            13,
            counts(comma=1, clause=1, dash=1, terminal=1),
        ),
        ("Chờ đã... Thật sao?!", VoiceStyle.natural, 2.09, 4, counts(terminal=2)),
        # A colon before "/" is no pause, even outside a literal.
        ("xem:/b", VoiceStyle.natural, 0.63, 2, counts()),
        # Punctuation inside a URI or an e-mail address is no pause; its words are tokens.
        ("Xem https://a.test/x,y:z. hết", VoiceStyle.natural, 2.92, 8, counts(terminal=1)),
        ("Gửi a.b@c.test, ok", VoiceStyle.natural, 2.06, 6, counts(comma=1)),
        # Hyphen-minus is no pause; the em and en dashes are.
        ("a - b — c – d", VoiceStyle.natural, 1.65, 4, counts(dash=2)),
        ("Giá 3.5 triệu.", VoiceStyle.natural, 1.67, 4, counts(terminal=1)),
        ("Một, hai: ba; bốn… năm", VoiceStyle.natural, 2.72, 5, counts(comma=1, clause=2, terminal=1)),
        # Digits are str.isdigit: the superscript two counts, and a comma at an edge is a pause.
        ("²,³ ,1 1,", VoiceStyle.natural, 1.61, 4, counts(comma=2)),
    ],
)
def test_worked_examples(mod, path, subject, style, seconds, tokens, expected_counts):
    result = mod.estimate_vietnamese_duration(subject, style)
    assert type(result) is mod.DurationEstimate
    assert result.seconds == seconds
    assert result.token_count == tokens
    assert list(result.punctuation_counts.items()) == list(expected_counts.items())
    assert result.style_id is style
    assert result.syllables_per_second == float(RATES[style])
    assert result.method == "vietnameseSyllableRateV1"
    assert result.estimated is True
    assert seconds == exact_seconds(tokens, RATES[style], expected_counts)


def test_default_style_and_keywords(mod, path):
    by_default = mod.estimate_vietnamese_duration("Xin chào.")
    assert by_default.style_id is VoiceStyle.natural
    assert mod.estimate_vietnamese_duration(style_id=VoiceStyle.news, span_or_text="Xin chào.").seconds == 1.0


def test_style_given_by_value(mod, path):
    # STYLE_RATES is an ordinary mapping: what hashes and compares equal finds the rate.
    result = mod.estimate_vietnamese_duration("Xin chào.", "news")
    assert result.seconds == 1.0 and result.syllables_per_second == 3.45


@pytest.mark.parametrize("style", ["loud", None, 3, ("news",)])
def test_unknown_style_raises_key_error_after_the_mask(mod, monkeypatch, style):
    seen = []
    original = mod._protected_literal_mask

    def mask(text):
        seen.append(text)
        return original(text)

    monkeypatch.setattr(mod, "_protected_literal_mask", mask)
    with pytest.raises(KeyError) as raised:
        mod.estimate_vietnamese_duration("Xin chào.", style)
    assert raised.value.args == (style,)
    assert seen == ["Xin chào."]


@pytest.mark.parametrize("style", ["loud", ("news",)])
def test_unknown_style_native(mod, path, style):
    with pytest.raises(KeyError) as raised:
        mod.estimate_vietnamese_duration("Xin chào.", style)
    assert raised.value.args == (style,)


def test_unhashable_style(mod, path):
    with pytest.raises(TypeError):
        mod.estimate_vietnamese_duration("Xin chào.", ["news"])


def test_boundary_compared_by_equality(mod, path):
    # A record built without validation carries the plain string; it equals the member.
    record = TextSpan.model_construct(start=0, end=3, text="Một", boundary_after="lineBreak")
    result = mod.estimate_vietnamese_duration(record)
    assert result.punctuation_counts["lineBreak"] == 1
    assert result.seconds == 0.56


@pytest.mark.parametrize("subject", [5, None, b"abc", ["a"]])
def test_not_text_fails_in_the_mask(mod, path, subject):
    with pytest.raises(TypeError):
        mod.estimate_vietnamese_duration(subject)


def test_string_subclass_is_text(mod):
    assert mod.estimate_vietnamese_duration(support.HostStr("Xin chào.")) == mod.estimate_vietnamese_duration(
        "Xin chào."
    )


def test_lone_surrogate_is_counted_like_any_character(mod, path):
    result = mod.estimate_vietnamese_duration("a\ud800, b.")
    assert result.token_count == 2 and result.punctuation_counts == counts(comma=1, terminal=1)


# ---------------------------------------------------------------------------
# Sentence ends


@pytest.mark.parametrize(
    ("text", "mask", "expected"),
    [
        ("", "", 0),
        ("?!", "00", 1),
        ("!!!", "000", 1),
        ("…", "0", 1),
        ("Chờ đã... Thật sao?!", None, 2),
        ("a. b! c? d… e", None, 4),
        ("Dr. Minh", None, 0),
        ("Ông N. V. An đến.", None, 1),
        ("3.5", None, 0),
        # A protected terminal character neither counts nor carries a run on.
        ("a!!!", "0010", 2),
        ("a.b", "010", 0),
        ("x!", "01", 0),
        # Inside a counted run only the mask is consulted: "Dr." after "?" is absorbed.
        ("Sao?.", None, 1),
        ("x.y.", "0000", 2),
    ],
)
def test_terminal_count(mod, path, text, mask, expected):
    protected = mod._protected_literal_mask(text) if mask is None else bytearray(int(c) for c in mask)
    assert mod._terminal_count(text, protected) == expected


def test_terminal_count_mask_checks(mod, path):
    with pytest.raises(ValueError, match="^protected mask is shorter than the text$"):
        mod._terminal_count("a.", bytearray(1))
    # A longer mask, or bytes, serve as well.
    assert mod._terminal_count("a.", bytearray(5)) == 1
    assert mod._terminal_count("a. b.", bytes(5)) == 2


# ---------------------------------------------------------------------------
# Rebinding


def test_rebound_tables_and_functions(mod, monkeypatch):
    monkeypatch.setattr(mod, "STYLE_RATES", {VoiceStyle.natural: Decimal("1")})
    assert mod.estimate_vietnamese_duration("a b").seconds == 2.0
    with pytest.raises(KeyError):
        mod.estimate_vietnamese_duration("a b", VoiceStyle.news)
    monkeypatch.undo()

    monkeypatch.setattr(mod, "_tokens", lambda text: [None] * 7)
    assert mod.estimate_vietnamese_duration("a").token_count == 7
    monkeypatch.undo()

    monkeypatch.setattr(mod, "_protected_literal_mask", lambda text: bytearray(b"\1" * len(text)))
    assert mod.estimate_vietnamese_duration("a, b; c.").punctuation_counts == counts()
    monkeypatch.undo()

    monkeypatch.setattr(mod, "_is_protected_period", lambda text, index, protected: True)
    assert mod.estimate_vietnamese_duration("a. b! c.").punctuation_counts["terminal"] == 1
    assert mod._terminal_count("a. b! c.", bytearray(8)) == 1
    monkeypatch.undo()

    monkeypatch.setattr(mod, "_terminal_count", lambda text, protected: 10)
    assert mod.estimate_vietnamese_duration("a").seconds == 4.51
    monkeypatch.undo()

    monkeypatch.setattr(mod, "DURATION_METHOD", "other")
    monkeypatch.setattr(mod, "MINIMUM_SECTION_SECONDS", Decimal("2"))
    monkeypatch.setattr(mod, "ROUNDING_SECONDS", Decimal("0.1"))
    result = mod.estimate_vietnamese_duration("a")
    assert (result.method, result.seconds) == ("other", 2.0)
    assert mod.estimate_vietnamese_duration("a b c d e f g h").seconds == 2.5


def test_dict_contents_are_read_at_call_time(mod, path, monkeypatch):
    monkeypatch.setitem(mod.STYLE_RATES, VoiceStyle.news, Decimal("2"))
    monkeypatch.setitem(mod.PAUSE_SECONDS, "terminal", Decimal("1"))
    result = mod.estimate_vietnamese_duration("Xin chào.", VoiceStyle.news)
    assert (result.seconds, result.syllables_per_second) == (2.0, 2.0)
    saved = dict(mod.PAUSE_SECONDS)
    try:
        del mod.PAUSE_SECONDS["dash"]
        with pytest.raises(KeyError) as raised:
            mod.estimate_vietnamese_duration("Xin chào.")
        assert raised.value.args == ("dash",)
    finally:  # back in the original order
        mod.PAUSE_SECONDS.clear()
        mod.PAUSE_SECONDS.update(saved)


def test_pause_values_of_other_types(mod, path, monkeypatch):
    # Whatever the dicts hold is combined with the host's operators.
    monkeypatch.setitem(mod.PAUSE_SECONDS, "comma", 2)
    assert mod.estimate_vietnamese_duration("a, b").seconds == 2.63
    monkeypatch.setitem(mod.PAUSE_SECONDS, "comma", 0.5)
    with pytest.raises(TypeError):
        mod.estimate_vietnamese_duration("a, b")


# ---------------------------------------------------------------------------
# Generated texts

ALPHABET = st.sampled_from(
    list("aăbcđeêiouưyAĐXZ019²٣ ,.;:!?…—–-/@'\"()\n_")
    + ["https://", "www.", "a@b.test", "Dr.", "tp.HCM.", "e\u0301", "\u00a0", "10:30", "1,5", "N. V."]
)
generated_texts = st.lists(ALPHABET, max_size=40).map("".join)
boundaries = st.sampled_from(list(TextBoundary))
styles = st.sampled_from(list(VoiceStyle))


@settings(max_examples=300, deadline=None)
@given(text=generated_texts, boundary=st.none() | boundaries, style=styles)
def test_seconds_follow_the_formula_and_paths_agree(mod, python_bodies, text, boundary, style):
    subject = text if boundary is None else span(text, boundary)
    result = mod.estimate_vietnamese_duration(subject, style)
    assert result.token_count == len(mod._tokens(text))
    assert result.seconds == exact_seconds(result.token_count, RATES[style], result.punctuation_counts)
    flags = result.punctuation_counts
    assert flags["lineBreak"] == (boundary == TextBoundary.line_break)
    assert flags["paragraphBreak"] == (boundary == TextBoundary.paragraph_break)
    assert flags["comma"] <= text.count(",") and flags["dash"] <= text.count("—") + text.count("–")
    with python_bodies():
        assert mod.estimate_vietnamese_duration(subject, style) == result


@settings(max_examples=300, deadline=None)
@given(text=generated_texts, data=st.data())
def test_terminal_count_paths_agree(mod, python_bodies, text, data):
    protected = bytearray(data.draw(st.lists(st.integers(0, 1), min_size=len(text), max_size=len(text) + 2)))
    native = mod._terminal_count(text, protected)
    with python_bodies():
        assert mod._terminal_count(text, protected) == native


# ---------------------------------------------------------------------------
# Decimal context

CONTEXTS = [
    dict(prec=3, rounding=decimal.ROUND_DOWN),
    dict(prec=2, rounding=decimal.ROUND_CEILING),
    dict(prec=4, rounding=decimal.ROUND_05UP, traps=[decimal.Inexact]),
    dict(prec=28, traps=[decimal.Rounded]),
    dict(prec=1, Emax=0, Emin=0),
    dict(prec=6, rounding=decimal.ROUND_HALF_DOWN, traps=[]),
    dict(),
    dict(prec=28, traps=[decimal.Inexact]),
    dict(prec=28, rounding=decimal.ROUND_HALF_UP),
    dict(prec=29),
    dict(Emax=50, Emin=-50),
]


def seen(mod, subject, style, context=None, **settings):
    """The outcome of one estimate (NaN seconds included) and the flags it
    raised, in a copy of `context` (else of the current one) with `settings`."""
    with decimal.localcontext(context, **settings) as current:
        current.clear_flags()
        result = support.outcome(mod.estimate_vietnamese_duration, subject, style)
        return result, {flag for flag, on in current.flags.items() if on}


@pytest.mark.parametrize("settings_", CONTEXTS)
@pytest.mark.parametrize(
    "subject",
    [
        "",
        "Xin chào.",
        "Một hai ba bốn năm sáu bảy, tám; chín — mười!",
        span("Một hai ba", TextBoundary.line_break),
    ],
)
@pytest.mark.parametrize("style", list(VoiceStyle))
def test_decimal_context_is_the_callers(mod, python_path, settings_, subject, style):
    native = seen(mod, subject, style, **settings_)
    python_path()
    assert seen(mod, subject, style, **settings_) == native


def test_low_precision_changes_the_result(mod):
    with decimal.localcontext(prec=3, rounding=decimal.ROUND_DOWN):
        # 2 / 3.45 = 0.579 (rounded down at three digits) + 0.42 = 0.999, quantized up to 1.00.
        assert mod.estimate_vietnamese_duration("Xin chào.", VoiceStyle.news).seconds == 1.0
        # 13 / 2.85 = 4.56 at three digits (4.5614... exactly).
        assert mod.estimate_vietnamese_duration(" ".join(["a"] * 13), VoiceStyle.storytelling).seconds == 4.56
    with decimal.localcontext(prec=2):
        with pytest.raises(decimal.InvalidOperation):
            mod.estimate_vietnamese_duration("Xin chào.")


@settings(max_examples=200, deadline=None)
@given(
    text=generated_texts,
    style=styles,
    prec=st.integers(1, 8),
    rounding=st.sampled_from(
        [
            decimal.ROUND_DOWN,
            decimal.ROUND_HALF_EVEN,
            decimal.ROUND_UP,
            decimal.ROUND_FLOOR,
            decimal.ROUND_05UP,
        ]
    ),
)
def test_generated_contexts_paths_agree(mod, python_bodies, text, style, prec, rounding):
    settings_ = dict(prec=prec, rounding=rounding)
    native = seen(mod, text, style, **settings_)
    with python_bodies():
        assert seen(mod, text, style, **settings_) == native


@settings(max_examples=400, deadline=None)
@given(
    tokens=st.integers(0, 2000) | st.sampled_from([57, 69, 114, 138, 171, 207, 3933]),
    pauses=st.lists(st.integers(0, 12), min_size=4, max_size=4),
    boundary=st.none() | boundaries,
    style=styles,
)
def test_default_context_paths_agree(mod, python_bodies, tokens, pauses, boundary, style):
    """Result and signals in the host's default context, whatever the counts."""
    comma, semicolon, dash, terminal = pauses
    text = " ".join(["a"] * tokens) + ", x" * comma + "; x" * semicolon + " — x" * dash + "! x" * terminal
    subject = text if boundary is None else span(text, boundary)
    native = seen(mod, subject, style)
    with python_bodies():
        assert seen(mod, subject, style) == native
    estimate = native[0][1]
    assert estimate.seconds == exact_seconds(estimate.token_count, RATES[style], estimate.punctuation_counts)


@pytest.mark.parametrize(
    ("table", "key", "value"),
    [
        ("STYLE_RATES", VoiceStyle.natural, Decimal("3.2")),
        ("STYLE_RATES", VoiceStyle.natural, Decimal("3.200")),
        ("STYLE_RATES", VoiceStyle.news, Decimal("345E-2")),
        ("PAUSE_SECONDS", "terminal", Decimal("0.420")),
        ("PAUSE_SECONDS", "comma", Decimal("0.2")),
        ("PAUSE_SECONDS", "dash", Decimal("0.42")),
    ],
)
@pytest.mark.parametrize("text", ["Xin chào.", "Một, hai — ba; bốn!", " ".join(["a"] * 69)])
def test_equal_values_written_otherwise(mod, python_path, monkeypatch, table, key, value, text):
    monkeypatch.setitem(getattr(mod, table), key, value)
    native = [seen(mod, text, style) for style in VoiceStyle]
    python_path()
    assert [seen(mod, text, style) for style in VoiceStyle] == native


def decimals(low, high):
    """Decimals from low to high written with no, one or two places."""
    return st.sampled_from([0, -1, -2]).flatmap(
        lambda exponent: st.integers(low * 10**-exponent, high * 10**-exponent).map(
            lambda coefficient: Decimal(coefficient).scaleb(exponent)
        )
    )


@settings(max_examples=300, deadline=None)
@given(
    rate=decimals(1, 10),
    pauses=st.lists(
        decimals(0, 10) | st.sampled_from([Decimal("0"), Decimal("0.5"), Decimal("0.05")]),
        min_size=6,
        max_size=6,
    ),
    minimum=decimals(0, 10) | st.sampled_from([Decimal("0"), Decimal("0.0")]),
    rounding=st.sampled_from([0, -1, -2]).flatmap(
        lambda exponent: st.integers(-20, 20).map(lambda coefficient: Decimal(coefficient).scaleb(exponent))
    ),
    tokens=st.integers(0, 300) | st.sampled_from([8, 20, 25, 40, 125, 625, 1000]),
    marks=st.lists(st.integers(0, 3), min_size=4, max_size=4),
    boundary=st.none() | boundaries,
)
def test_rebound_decimals_give_the_hosts_result_and_signals(
    mod, python_bodies, rate, pauses, minimum, rounding, tokens, marks, boundary
):
    # Whatever the exponents of equal values, the floor winning or not, exact
    # and inexact quotients and no tokens at all: the native arithmetic serves
    # the call and signals what the host's Decimal operations signal.
    comma, semicolon, dash, terminal = marks
    text = " ".join(["a"] * tokens) + ", x" * comma + "; x" * semicolon + " — x" * dash + "! x" * terminal
    subject = text if boundary is None else span(text, boundary)
    names = ("STYLE_RATES", "PAUSE_SECONDS", "MINIMUM_SECTION_SECONDS", "ROUNDING_SECONDS")
    saved = {name: getattr(mod, name) for name in names}
    try:
        mod.STYLE_RATES = {**saved["STYLE_RATES"], VoiceStyle.natural: rate}
        mod.PAUSE_SECONDS = dict(zip(KINDS, pauses, strict=True))
        mod.MINIMUM_SECTION_SECONDS = minimum
        mod.ROUNDING_SECONDS = rounding
        with testing.native_bodies():
            native = seen(mod, subject, VoiceStyle.natural)
        with python_bodies():
            assert seen(mod, subject, VoiceStyle.natural) == native
    finally:
        for name, value in saved.items():
            setattr(mod, name, value)


# ---------------------------------------------------------------------------
# Decimal data of any shape, in any context

SIGNALS = [
    decimal.Clamped,
    decimal.DivisionByZero,
    decimal.Inexact,
    decimal.InvalidOperation,
    decimal.Overflow,
    decimal.Rounded,
    decimal.Subnormal,
    decimal.Underflow,
    decimal.FloatOperation,
]
ROUNDINGS = [
    decimal.ROUND_CEILING,
    decimal.ROUND_DOWN,
    decimal.ROUND_FLOOR,
    decimal.ROUND_HALF_DOWN,
    decimal.ROUND_HALF_EVEN,
    decimal.ROUND_HALF_UP,
    decimal.ROUND_UP,
    decimal.ROUND_05UP,
]
DATA_NAMES = ("STYLE_RATES", "PAUSE_SECONDS", "MINIMUM_SECTION_SECONDS", "ROUNDING_SECONDS")


def native_and_python_agree(mod, python_bodies, context, subject, style=VoiceStyle.natural):
    with testing.native_bodies():
        native = seen(mod, subject, style, context)
    with python_bodies():
        assert seen(mod, subject, style, context) == native
    return native


@contextlib.contextmanager
def decimal_data(mod, rate=None, pauses=None, minimum=None, rounding=None):
    """The duration's Decimal constants rebound for the block (None keeps one)."""
    saved = {name: getattr(mod, name) for name in DATA_NAMES}
    try:
        if rate is not None:
            mod.STYLE_RATES = {**saved["STYLE_RATES"], VoiceStyle.natural: rate}
        if pauses is not None:
            mod.PAUSE_SECONDS = dict(zip(KINDS, pauses, strict=True))
        if minimum is not None:
            mod.MINIMUM_SECTION_SECONDS = minimum
        if rounding is not None:
            mod.ROUNDING_SECONDS = rounding
        yield
    finally:
        for name, value in saved.items():
            setattr(mod, name, value)


def counted_text(tokens, comma=0, semicolon=0, dash=0, terminal=0):
    return " ".join(["a"] * tokens) + ", x" * comma + "; x" * semicolon + " — x" * dash + "! x" * terminal


any_decimals = st.builds(
    lambda sign, coefficient, exponent: Decimal((sign, tuple(int(d) for d in str(coefficient)), exponent)),
    st.integers(0, 1),
    st.integers(0, 10**6) | st.integers(0, 10**40),
    st.integers(-40, 12),
) | st.sampled_from([Decimal("0.99"), Decimal("1E+3"), Decimal("-0"), Decimal("0E-30"), Decimal("5E-1")])
contexts = st.builds(
    lambda prec, rounding, emax, emin, clamp, traps: decimal.Context(
        prec=prec, rounding=rounding, Emax=emax, Emin=emin, clamp=clamp, traps=traps, flags=[]
    ),
    st.integers(1, 60),
    st.sampled_from(ROUNDINGS),
    st.sampled_from([decimal.MAX_EMAX, 999999, 40, 5, 1, 0]),
    st.sampled_from([decimal.MIN_EMIN, -999999, -40, -5, -1, 0]),
    st.integers(0, 1),
    st.lists(st.sampled_from(SIGNALS), unique=True)
    | st.just([decimal.InvalidOperation, decimal.DivisionByZero]),
)


@settings(max_examples=1500, deadline=None)
@given(
    rate=any_decimals,
    pauses=st.lists(any_decimals, min_size=6, max_size=6) | any_decimals.map(lambda value: [value] * 6),
    minimum=any_decimals,
    rounding=any_decimals,
    context=contexts,
    tokens=st.integers(0, 400) | st.sampled_from([8, 40, 125, 3933]),
    marks=st.lists(st.integers(0, 3), min_size=4, max_size=4),
    boundary=st.none() | boundaries,
)
def test_any_decimals_in_any_context_stay_native(
    mod, python_bodies, rate, pauses, minimum, rounding, context, tokens, marks, boundary
):
    # Any sign, coefficient and exponent of every constant, any precision,
    # rounding, exponent limits, clamping and traps: the native body serves
    # the call and gives the Python body's result, flags and exceptions.
    text = counted_text(tokens, *marks)
    subject = text if boundary is None else span(text, boundary)
    with decimal_data(mod, rate, pauses, minimum, rounding):
        native_and_python_agree(mod, python_bodies, context, subject)


@pytest.mark.parametrize(
    ("data", "context"),
    [
        # The shapes that once went to the Python body, in the default context.
        (dict(rate=Decimal("0.99")), {}),
        (dict(rate=Decimal("3.125")), {}),
        (dict(rate=Decimal("3.200")), {}),
        (dict(rate=Decimal("3.20") * Decimal("1.1")), {}),
        (dict(rate=Decimal("3.2E+1")), {}),
        (dict(rate=Decimal("3.141592653589793238462643383")), {}),
        (dict(pauses=[Decimal("0.185")] * 6), {}),
        # The sum starts from the integer 0: 0 + 5E+3 has exponent 0, rounded at two digits.
        (dict(rate=Decimal("2E-3"), pauses=[Decimal("5E+3")] * 6, rounding=Decimal("1E+3")), dict(prec=2)),
        (dict(minimum=Decimal("0.350")), {}),
        (dict(rounding=Decimal("0.001")), {}),
        (dict(rounding=Decimal("1E+1")), {}),
        # A zero rate: DivisionByZero, trapped or giving Infinity, then InvalidOperation.
        (dict(rate=Decimal("0")), {}),
        (dict(rate=Decimal("0")), dict(traps=[])),
        (dict(rate=Decimal("-3.20")), {}),
        # Values that are not finite.
        (dict(rate=Decimal("Infinity")), {}),
        (dict(rate=Decimal("NaN")), {}),
        (dict(rate=Decimal("sNaN")), dict(traps=[])),
        (dict(pauses=[Decimal("-Infinity")] * 6), dict(traps=[])),
        (dict(minimum=Decimal("NaN")), {}),
        (dict(rounding=Decimal("Infinity")), dict(traps=[])),
        # Contexts the integer arithmetic does not serve.
        ({}, dict(prec=3, Emax=1, Emin=-1, traps=[decimal.Overflow])),
        ({}, dict(prec=60, rounding=decimal.ROUND_UP, traps=[decimal.Inexact])),
        ({}, dict(prec=4, Emin=-1, Emax=1, clamp=1, traps=[])),
        ({}, dict(Emin=-2, traps=[decimal.Subnormal])),
    ],
)
@pytest.mark.parametrize("text", ["", "Xin chào.", "Một, hai — ba; bốn!", counted_text(69, 1, 2, 3, 4)])
def test_decimal_shapes_stay_native(mod, python_bodies, data, context, text):
    with decimal_data(mod, **data):
        native_and_python_agree(
            mod, python_bodies, decimal.Context(**context), span(text, TextBoundary.line_break)
        )


def test_context_subclass_stays_native(mod, python_bodies):
    class Context(decimal.Context):
        def copy(self):
            return Context(self.prec, self.rounding, self.Emin, self.Emax, self.capitals, self.clamp, [], [])

    for settings_ in [{}, dict(prec=3, rounding=decimal.ROUND_DOWN), dict(prec=2)]:
        assert type(Context(**settings_).copy()) is Context
        for text in ["Xin chào.", counted_text(13, 1, 0, 0, 1)]:
            native_and_python_agree(mod, python_bodies, Context(**settings_), text, VoiceStyle.news)
