"""Data constants the native bodies read from their current binding.

The native bodies read the section limit, the duration's rates, pauses,
floor and rounding step, the abbreviations and the closing and safe-split
punctuation, the roles' phrase tables, the search's stop words and place
prefixes, and the e-mail local specials and URI trailing punctuation as the
module binds them at the call.  One table says, for each constant, which
calls read it (`READERS`); values of the module's own kind (`SAME_KIND`) and
of another kind (`OTHER_KIND`) are rows over it.

A value of the module's kind is served natively (no Python body runs) with
the Python body's answer; the change shows in the answers; undoing it brings
back the native answers of before.  A value of another kind, a dictionary
lacking a key the call needs, e-mail local specials the scans cannot take
("@", white space), or no binding at all, hands every call that reads it to
the Python body, which gives its own answer or error.  The revision
summaries are the Python body's own, whichever body serves the call.
"""

from __future__ import annotations

import types
import unicodedata
from decimal import Decimal

import pytest
import support
from hypothesis import given, settings
from hypothesis import strategies as st
from support import outcome

import app.planning._text_testing as testing
import app.planning.text as m
from app.editing.models import VoiceStyle
from app.planning.contracts import LocalPlannerError
from app.projects.models import ScriptRevisionPermission as Permission

# --------------------------------------------------------------------------
# The calls that read each constant, each made afresh as a thunk giving its outcome

SCRIPT = (
    "Bạn có biết vì sao sông Hồng có màu đỏ? Ông N. V. An sống ở TP.HCM. từ năm 2010, "
    "ông nói: “tôi yêu sông nước — và cả phù sa”; thế nhưng bước ngoặt đến sau.\n"
    "Giá 1.200 đồng, tức 12,5%. Xem https://kenh.vn/a nhé.\n\n"
    "Tóm lại, đó là câu chuyện. Hãy theo dõi kênh và đăng ký để xem thêm!"
)
LONG_SENTENCE = "Một câu rất dài, có nhiều dấu phẩy; " * 30 + "và hết."


def _spans():
    return m.segment_vietnamese_text(SCRIPT)


def _section_limit_calls():
    return [lambda: outcome(m.segment_vietnamese_text, SCRIPT + "\n" + LONG_SENTENCE, 120)]


def _limit_error_calls():
    # The limit of the ranges is an argument; the error names the section
    # limit as bound, of whatever kind.
    text = SCRIPT + "\n" + LONG_SENTENCE
    mask = m._protected_literal_mask(text)
    return [
        lambda: outcome(m._raise_section_limit),
        lambda: outcome(m._sentence_ranges, text, 0, len(text), mask, 2),
        lambda: outcome(m._split_long_range, LONG_SENTENCE, 0, len(LONG_SENTENCE), m.TextBoundary.end, 120,
                        bytearray(len(LONG_SENTENCE)), 3),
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
        [lambda: outcome(m.segment_vietnamese_text, text, 120),
         lambda: outcome(m._sentence_ranges, text, 0, len(text), mask, 100),
         lambda: outcome(m._terminal_count, text, mask),
         lambda: outcome(m._split_long_range, LONG_SENTENCE, 0, len(LONG_SENTENCE), m.TextBoundary.end, 120,
                         bytearray(len(LONG_SENTENCE)), 100)]
        + [lambda span=span: outcome(m.estimate_vietnamese_duration, span) for span in m.segment_vietnamese_text(text)]
        + [lambda index=index: outcome(m._is_protected_period, text, index, mask) for index in periods]
        + [lambda index=index: outcome(m._previous_token, text, index) for index in periods]
        + [lambda index=index: outcome(m._is_safe_split_punctuation, text, index, mask) for index in marks]
    )  # fmt: skip


def _duration_calls():
    spans = _spans()
    return [lambda span=span, style=style: outcome(m.estimate_vietnamese_duration, span, style)
            for span in spans for style in VoiceStyle] + [
        lambda: outcome(m.estimate_vietnamese_duration, "a", VoiceStyle.news),
        lambda: outcome(m.estimate_vietnamese_duration, "", VoiceStyle.natural),
    ]  # fmt: skip


def _roles_calls():
    spans = _spans()
    durations = [m.estimate_vietnamese_duration(span) for span in spans]
    return [
        lambda: outcome(m.assign_section_roles, spans, durations),
        lambda: outcome(m.assign_section_roles, spans[:1], durations[:1]),
        lambda: outcome(m.assign_section_roles, spans[-2:], durations[-2:]),
        lambda: outcome(m.assign_section_roles, spans[2:4], durations[2:4]),
    ]


def _cta_argument_calls():
    # The phrases as bound at the call (if bound), passed as the argument.
    return [lambda: outcome(lambda: m._contains_phrase(SCRIPT, m._CTA_PHRASES))]


SEARCH_TEXTS = [
    "Những người dân sống ven sông Hồng kể rằng sông Hồng đỏ vì phù sa.",
    "Ở thành phố Huế có phố cổ, chợ Đông Ba và cầu Trường Tiền; thành phố đẹp.",
    "Làng Vũ Đại ở làng quê, mèo đen chạy qua làng Vũ Đại rồi về đường làng.",
    "Hà Nội, Hà Nội! Người Hà Nội yêu hồ Gươm và núi Ba Vì, những ngọn núi xanh.",
    "MÈO mèo Mèo, sông\nHồng, biển Đông. đảo Lý Sơn - đường Trường Sơn",
]


def _search_term_calls():
    return [lambda text=text: outcome(m.extract_search_terms, text, 100) for text in SEARCH_TEXTS]


def _place_calls():
    return [lambda text=text: outcome(m._place_phrases, m._tokens(text), text) for text in SEARCH_TEXTS]


REVISION_TEXTS = [
    "Anh nói: “Đi.”Rồi về. Ông.An gặp Dr.An ở TP.HCM.",
    "Giá 12,5%,*rẻ; xem https://kenh.vn/a.b,c nhé.*Hết!Vâng",
    "Ông N.V.An (kỹ sư).Bà Tp.Hà'Nội} , rồi ;đi:về",
    "a,*b;”c:)d.*e!”f?»g…)h",
]


def _revision_calls():
    calls = []
    for text in REVISION_TEXTS:
        calls.append(lambda text=text: outcome(m._normalize_punctuation_spacing, text))
        calls.append(lambda text=text: outcome(m.revise_script, text, Permission.normalize_only))
    return calls


LITERAL_TEXTS = [
    "Gửi a.b+c@kenh.vn, x!y@mail.example.com hoặc ~z@ab.cd; không phải @abc.vn.",
    "Xem https://kenh.vn/a), www.example.com/b… và mailto:me@x.vn; tel:+84-1*",
    "a#b@c.de a%b@c.de a&b@c.de a*b@c.de a=b@c.de a|b@c.de a·b@c.de a§b@c.de",
    "Link (https://x.vn/y)]} «www.a.vn/b» https://a.vn/b§ https://a.vn/b* urn:x:y,",
    "Giá 1.200 đồng, 12,5% vào 12/05/2024; gửi an.nguyen@vnexpress.net lúc 9 giờ.",
    "ﬁrst§last@ví-dụ.vn é@x.yz https://ví-dụ.vn/đường.,!?;:…",
    "",
]
TOKENS = [["kenh", "Giá 1.200"], []]


def _protected_calls(*, email_only_functions):
    """The protected functions on the literal texts; with
    `email_only_functions`, those that read the e-mail characters only too."""
    calls = []
    for text in LITERAL_TEXTS:
        calls += [
            (m._protected_literal_mask, text),
            (m._literal_spans, text),
            *((m.extract_protected_tokens, text, tokens) for tokens in TOKENS),
            *((m.find_missing_protected_tokens, text, LITERAL_TEXTS[0], tokens) for tokens in TOKENS),
        ]
        if email_only_functions:
            calls.append((m._email_spans, text, 0, len(text)))
            calls += [(m._is_email_local_character, c) for c in sorted(set(text))]
            calls += [
                (m._is_valid_email_span, text, 0, at, len(text)) for at, c in enumerate(text) if c == "@"
            ]
    return [lambda call=call: outcome(*call) for call in calls]


def _email_calls():
    return _protected_calls(email_only_functions=True)


def _uri_calls():
    return _protected_calls(email_only_functions=False)


def _literal_masking_calls():
    # Segmentation, the duration and the revision protect the literal spans too.
    text = "Gửi a§b.c@kenh.vn,xem https://a.vn/b§ .Hết.Rồi  ;"
    return [
        lambda: outcome(m.segment_vietnamese_text, text),
        lambda: outcome(m.estimate_vietnamese_duration, text),
        lambda: outcome(m._normalize_punctuation_spacing, text),
        lambda: outcome(m.revise_script, text, Permission.normalize_only),
        lambda: outcome(m._protected_literal_mask, text),
    ]


# Each constant -> the groups of calls that read it, and beside them groups
# whose answers a value of the same kind may change but that do not read
# the constant themselves (a value of another kind leaves them to either
# path, with the same answers).
READERS = {
    "MAX_SECTION_COUNT": ([_section_limit_calls], [_limit_error_calls]),
    "STYLE_RATES": ([_duration_calls], []),
    "PAUSE_SECONDS": ([_duration_calls], []),
    "MINIMUM_SECTION_SECONDS": ([_duration_calls], []),
    "ROUNDING_SECONDS": ([_duration_calls], []),
    "_COMMON_ABBREVIATIONS": ([_period_calls, _revision_calls], []),
    "_CLOSING_PUNCTUATION": ([_period_calls, _revision_calls], []),
    "_SAFE_SPLIT_PUNCTUATION": ([_period_calls], []),
    "_CTA_PHRASES": ([_roles_calls], [_cta_argument_calls]),
    "_CLIMAX_PHRASES": ([_roles_calls], [_cta_argument_calls]),
    "_HOOK_PREFIXES": ([_roles_calls], [_cta_argument_calls]),
    "_CONCLUSION_PHRASES": ([_roles_calls], [_cta_argument_calls]),
    "_STOPWORDS": ([_search_term_calls], [_place_calls]),
    "_PLACE_PREFIXES": ([_search_term_calls, _place_calls], []),
    "_EMAIL_LOCAL_SPECIALS": ([_email_calls, _literal_masking_calls], []),
    "_URI_TRAILING_PUNCTUATION": ([_uri_calls, _literal_masking_calls], []),
}


def reading(name):
    """The calls that read `name`, made afresh."""
    return [call for make in READERS[name][0] for call in make()]


def calls(name):
    """The calls that read `name`, then the ones beside them."""
    reads, beside = READERS[name]
    return [call for make in reads + beside for call in make()]


# --------------------------------------------------------------------------
# Values of the module's own kind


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
    # Words added and removed, words that are no abbreviation, none at all.
    ("_COMMON_ABBREVIATIONS", lambda value: value | {"chuyện.", "đi."}),
    ("_COMMON_ABBREVIATIONS", lambda value: value | {"ông.", "n.v.an."}),
    ("_COMMON_ABBREVIATIONS", lambda value: value - {"tp.hcm.", "dr.", "gs."}),
    ("_COMMON_ABBREVIATIONS", lambda value: value - {"dr.", "tp.", "tp.hcm."}),
    ("_COMMON_ABBREVIATIONS", lambda value: frozenset({"rồi ở tp.hcm.", "x" * 40 + ".", "", "ông."})),
    ("_COMMON_ABBREVIATIONS", lambda value: frozenset()),
    ("_CLOSING_PUNCTUATION", lambda value: ""),
    ("_CLOSING_PUNCTUATION", lambda value: value + "*."),
    ("_CLOSING_PUNCTUATION", lambda value: value + "*"),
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
    ("_STOPWORDS", lambda value: value | {"sông", "mèo"}),
    ("_STOPWORDS", lambda value: value - {"những", "người", "rằng"}),
    ("_STOPWORDS", lambda value: frozenset()),
    ("_STOPWORDS", lambda value: frozenset({"phù", "hà nội", "x" * 300})),
    ("_STOPWORDS", lambda value: value | {"sông"} | {f"từ{n}" for n in range(3000)}),  # a long list
    ("_PLACE_PREFIXES", lambda value: value | {"làng"}),
    ("_PLACE_PREFIXES", lambda value: value - {"sông", "phố"}),  # "thành phố" stays a prefix
    ("_PLACE_PREFIXES", lambda value: frozenset()),
    ("_PLACE_PREFIXES", lambda value: frozenset({"mèo", "hà", "ở", "làng quê"})),
    ("_PLACE_PREFIXES", lambda value: value | {"làng"} | {f"nơi{n}" for n in range(3000)}),
    # Characters added (ASCII and beyond) and removed, members that are no
    # single character, an empty set.
    ("_EMAIL_LOCAL_SPECIALS", lambda value: value | {"§", "·"}),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: value - {"+", ".", "~"}),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: frozenset({"!", "", "ab", "§"})),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: frozenset()),
    ("_URI_TRAILING_PUNCTUATION", lambda value: value + "§*"),
    ("_URI_TRAILING_PUNCTUATION", lambda value: value.replace(")", "").replace("…", "")),
    ("_URI_TRAILING_PUNCTUATION", lambda value: ""),
]  # fmt: skip


@pytest.mark.parametrize(("name", "change"), SAME_KIND, ids=[row[0] for row in SAME_KIND])
def test_a_changed_value_of_the_same_kind_is_served_natively(monkeypatch, name, change):
    calls_ = calls(name)
    before = support.answers(calls_, python=False)
    monkeypatch.setattr(m, name, change(getattr(m, name)))
    native = support.answers(calls_, python=False)
    assert native == support.answers(calls_, python=True)
    assert native != before  # every change shows
    monkeypatch.undo()
    assert support.answers(calls_, python=False) == before


@pytest.mark.parametrize("name", READERS)
def test_an_equal_value_is_served_natively_with_the_same_answers(monkeypatch, name):
    calls_ = calls(name)
    before = support.answers(calls_, python=False)
    replacement = testing.equivalent(getattr(m, name))
    assert replacement == getattr(m, name) and replacement is not getattr(m, name)
    monkeypatch.setattr(m, name, replacement)
    assert support.answers(calls_, python=False) == before


# --------------------------------------------------------------------------
# Values of another kind, and no value


class _Str(str):
    pass


class _Frozenset(frozenset):
    pass


# Values of another kind: the Python body serves them.  So do e-mail local
# specials holding "@" or white space.
OTHER_KIND = [
    ("MAX_SECTION_COUNT", lambda value: 10.0),
    ("MAX_SECTION_COUNT", lambda value: True),
    ("MAX_SECTION_COUNT", lambda value: Decimal(5000)),
    ("STYLE_RATES", lambda value: {style: float(rate) for style, rate in value.items()}),
    ("STYLE_RATES", lambda value: types.MappingProxyType(dict(value))),
    ("PAUSE_SECONDS", lambda value: {kind: float(pause) for kind, pause in value.items()}),
    ("PAUSE_SECONDS", lambda value: {**value, 1: Decimal("0.5")}),
    ("MINIMUM_SECTION_SECONDS", lambda value: 0.35),
    ("ROUNDING_SECONDS", lambda value: "0.01"),
    ("_COMMON_ABBREVIATIONS", lambda value: set(value)),
    ("_COMMON_ABBREVIATIONS", lambda value: sorted(value)),
    ("_COMMON_ABBREVIATIONS", lambda value: frozenset(value) | {1}),
    ("_COMMON_ABBREVIATIONS", lambda value: value | {None}),
    ("_CLOSING_PUNCTUATION", lambda value: list(value)),
    ("_CLOSING_PUNCTUATION", lambda value: tuple(value)),
    ("_CLOSING_PUNCTUATION", lambda value: frozenset(value)),
    ("_CLOSING_PUNCTUATION", lambda value: _Str(value)),
    ("_SAFE_SPLIT_PUNCTUATION", lambda value: list(value)),
    ("_SAFE_SPLIT_PUNCTUATION", lambda value: frozenset(value)),
    ("_CTA_PHRASES", lambda value: list(value)),
    ("_CTA_PHRASES", lambda value: frozenset(value)),
    ("_CLIMAX_PHRASES", lambda value: ("thế nhưng", 1)),
    ("_HOOK_PREFIXES", lambda value: "bạn có"),
    ("_CONCLUSION_PHRASES", lambda value: list(value) + ["câu chuyện"]),
    ("_STOPWORDS", lambda value: set(value)),
    ("_STOPWORDS", lambda value: sorted(value)),
    ("_STOPWORDS", lambda value: value | {1}),
    ("_STOPWORDS", lambda value: frozenset(map(_Str, value))),
    ("_PLACE_PREFIXES", lambda value: tuple(value)),
    ("_PLACE_PREFIXES", lambda value: "sông làng"),  # `in` a str: a substring test
    ("_PLACE_PREFIXES", lambda value: {"làng": 1}),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: "".join(sorted(value))),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: set(value)),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: _Frozenset(value)),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: value | {1}),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: value | {"@"}),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: value | {" "}),
    ("_EMAIL_LOCAL_SPECIALS", lambda value: value | {"\u3000"}),
    ("_URI_TRAILING_PUNCTUATION", lambda value: frozenset(value)),
    ("_URI_TRAILING_PUNCTUATION", lambda value: _Str(value + "§")),
    ("_URI_TRAILING_PUNCTUATION", lambda value: list(value)),
]


def served_by_python_bodies(calls_):
    """Each call's outcome, checking that a Python body served each one."""
    answers = []
    for call in calls_:
        start = testing.python_body_calls()
        answers.append(call())
        assert testing.python_body_calls() > start, answers[-1]
    return answers


@pytest.mark.parametrize(("name", "change"), OTHER_KIND, ids=[row[0] for row in OTHER_KIND])
def test_a_value_of_another_kind_goes_to_the_python_body(monkeypatch, name, change):
    reads, calls_ = reading(name), calls(name)
    monkeypatch.setattr(m, name, change(getattr(m, name)))
    assert served_by_python_bodies(reads) == support.answers(reads, python=True)
    assert [call() for call in calls_] == support.answers(calls_, python=True)


# Dictionaries lacking a key: a call that needs it is the Python body's
# KeyError; the others stay native.
MISSING_KEY = [
    ("STYLE_RATES", lambda value: {VoiceStyle.natural: Decimal("1.00")}),  # news and storytelling
    ("PAUSE_SECONDS", lambda value: {k: v for k, v in value.items() if k != "clause"}),
]


@pytest.mark.parametrize(("name", "change"), MISSING_KEY, ids=[row[0] for row in MISSING_KEY])
def test_a_missing_key_is_the_python_bodys_key_error(monkeypatch, name, change):
    calls_ = reading(name)
    monkeypatch.setattr(m, name, change(getattr(m, name)))
    python = support.answers(calls_, python=True)
    assert any(answer.raised and answer[1] is KeyError for answer in python)
    for call, expected in zip(calls_, python, strict=True):
        if expected.raised and expected[1] is KeyError:
            assert served_by_python_bodies([call]) == [expected]
        else:
            assert support.answers([call], python=False) == [expected]


@pytest.mark.parametrize("name", READERS)
def test_an_unbound_value_is_the_python_bodys_name_error(name):
    reads, calls_ = reading(name), calls(name)
    with support.unbound(m, name):
        plain = served_by_python_bodies(reads)
        assert any(answer.raised and answer[1] is NameError for answer in plain)
        assert plain == support.answers(reads, python=True)
        assert [call() for call in calls_] == support.answers(calls_, python=True)


def test_an_unbound_name_leaves_the_calls_that_do_not_read_it_native():
    with support.unbound(m, "_URI_TRAILING_PUNCTUATION"):
        with pytest.raises(NameError):
            m._literal_spans("www.a.vn")
        with testing.native_bodies():
            assert m._email_spans("a@b.cd", 0, 6) == [(0, 6)]


# --------------------------------------------------------------------------
# Single cases


def test_the_testing_aids_fail_a_block_that_did_not_do_what_it_says():
    with pytest.raises(AssertionError, match="no call inside python_bodies"), testing.python_bodies():
        len("not a module function")
    with pytest.raises(AssertionError, match="inside native_bodies"), testing.native_bodies():
        m._key(support.HostStr("A"))  # a str subclass goes to the Python body
    with pytest.raises(TypeError):
        testing.equivalent(7)  # one object per small int: nothing equal and distinct


def test_outcomes_tell_apart_what_equality_does_not(monkeypatch):
    # The kit's outcomes compare records field by field and values with
    # their types: neither a class's own __eq__ nor an equal value of another
    # type or exponent makes two outcomes equal.
    span = m.segment_vietnamese_text("Một.")[0]
    other = span.model_copy(update={"end": 3})
    monkeypatch.setattr(type(span), "__eq__", lambda self, other: True)
    assert span == other and support.returned(span) != support.returned(other)
    token = m._tokens("ab")[0]
    assert support.returned(token) != support.returned(m._Token(0, 2, "ab", "AB"))
    for first, second in [(True, 1), (Decimal("1.0"), Decimal("1.00")), (0.0, -0.0), ({1}, frozenset({1}))]:
        assert first == second and support.returned(first) != support.returned(second)
    assert support.returned(float("nan")) == support.returned(float("nan"))

    def raising(details):
        raise LocalPlannerError("code", "message", details)

    assert outcome(raising, {"a": 1}) != outcome(raising, {"a": 2})
    assert outcome(raising, {"a": 1}) == outcome(raising, {"a": 1})


def test_the_section_limit_is_the_one_bound_now(monkeypatch):
    text = "Một. Hai. Ba. Bốn."
    monkeypatch.setattr(m, "MAX_SECTION_COUNT", 3)
    with testing.native_bodies(), pytest.raises(LocalPlannerError) as error:
        m.segment_vietnamese_text(text)
    assert error.value.details == {"maximumSections": 3}
    monkeypatch.setattr(m, "MAX_SECTION_COUNT", 4)
    with testing.native_bodies():
        assert len(m.segment_vietnamese_text(text)) == 4


def test_the_rebound_characters_are_the_ones_used(monkeypatch):
    text = "a§b@c.de https://a.vn/b§"
    before = m._literal_spans(text)
    monkeypatch.setattr(m, "_EMAIL_LOCAL_SPECIALS", m._EMAIL_LOCAL_SPECIALS | {"§"})
    monkeypatch.setattr(m, "_URI_TRAILING_PUNCTUATION", m._URI_TRAILING_PUNCTUATION + "§")
    with testing.native_bodies():
        after = m._literal_spans(text)
        assert m._is_email_local_character("§")
    assert before == [(2, 8), (9, 24)]
    assert after == [(0, 8), (9, 23)]
    # Put back, the import-time characters serve again.
    monkeypatch.undo()
    with testing.native_bodies():
        assert m._literal_spans(text) == before


def test_each_word_is_compared_as_written(monkeypatch):
    # A stop word or place prefix is compared with keys (NFC, case folded):
    # one written otherwise never matches, on either path.
    text = "Sông Hồng, sông Hồng. Mèo MÈO mèo, Làng Vũ Đại"
    monkeypatch.setattr(m, "_STOPWORDS", frozenset({"Mèo", unicodedata.normalize("NFD", "hồng")}))
    monkeypatch.setattr(m, "_PLACE_PREFIXES", frozenset({"Sông", "làng"}))
    calls_ = [
        lambda: outcome(m.extract_search_terms, text, 100),
        lambda: outcome(m._place_phrases, m._tokens(text), text),
    ]
    native = support.answers(calls_, python=False)
    assert native == support.answers(calls_, python=True)
    assert "Mèo" in native[0][1] and "Hồng" in native[0][1]
    assert [phrase.text for phrase in native[1][1]] == ["Làng Vũ Đại"]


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
    calls_ = _duration_calls()
    before = support.answers(calls_, python=False)
    monkeypatch.setitem(getattr(m, name), key, value)
    start = testing.python_body_calls()
    native = support.answers(calls_, python=False) if served_natively else [call() for call in calls_]
    assert served_natively or testing.python_body_calls() > start
    assert native != before
    assert native == support.answers(calls_, python=True)
    monkeypatch.undo()
    assert support.answers(calls_, python=False) == before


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


SUMMARY_TEXTS = ["Xin chào", "a\r\nb  c ,d", "\u0041\u0301 .x", "", "a\ud800"]


@pytest.mark.parametrize("permission", list(Permission), ids=[member.value for member in Permission])
def test_summaries_are_the_python_bodys_for_every_permission(permission):
    calls_ = [lambda text=text: outcome(m.revise_script, text, permission) for text in SUMMARY_TEXTS]
    native = support.answers(calls_, python=False)
    assert native == support.answers(calls_, python=True)
    summaries = {answer[1].revision_summary for answer in native if not answer.raised}
    if permission is Permission.normalize_only:
        assert len(summaries) == 3  # nothing changed, and two lists of changes
    else:
        assert len(summaries) == 1


@pytest.mark.parametrize(
    ("function", "args"),
    [
        (m.revise_script, ("a\r\nb", "normalizeOnly")),  # equal to a member, not one
        (m.revise_script, ("a", "preserveExactly")),
        (m.revise_script, ("a", None)),  # the record rejects it
        (m.extract_search_terms, ("mèo", 0)),
        (m.extract_search_terms, ("mèo", 101)),
        (m.extract_search_terms, ("mèo", -(10**30))),
    ],
)
def test_arguments_the_python_body_answers_are_handed_to_it(function, args):
    start = testing.python_body_calls()
    plain = outcome(function, *args)
    assert testing.python_body_calls() > start
    assert plain == support.answers([lambda: outcome(function, *args)], python=True)[0]


# --------------------------------------------------------------------------
# Generated values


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
        calls_ = _duration_calls()
        # Every Decimal is served natively.
        assert support.answers(calls_, python=False) == support.answers(calls_, python=True)
    finally:
        for name, value in saved.items():
            setattr(m, name, value)


PERIOD_WORD = st.text("aAbĐđ.\u0301”)", min_size=0, max_size=4)


@settings(max_examples=60, deadline=None)
@given(
    abbreviations=st.frozensets(PERIOD_WORD.map(lambda word: word + "."), max_size=5),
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
        calls_ = [
            lambda: outcome(m._sentence_ranges, text, 0, len(text), mask, 100),
            lambda: outcome(m._terminal_count, text, mask),
            lambda: outcome(m.estimate_vietnamese_duration, text),
            lambda: outcome(m._normalize_punctuation_spacing, text),
        ] + [
            lambda index=index: outcome(m._is_protected_period, text, index, mask)
            for index in range(len(text))
        ]
        if text.strip():
            calls_.append(lambda: outcome(m.segment_vietnamese_text, text))
        assert support.answers(calls_, python=False) == support.answers(calls_, python=True)
    finally:
        m._COMMON_ABBREVIATIONS, m._CLOSING_PUNCTUATION = saved


SEARCH_WORD = st.text("aàAđĐ\u0300ố ", min_size=0, max_size=4)
SEARCH_PIECE = st.sampled_from(
    ["a", "à", "A", "đ", "Đ", "ố", "o\u0302\u0301", "thành", "phố", " ", ", ", ".", "\n", "-"]
)


@settings(max_examples=80, deadline=None)
@given(
    stopwords=st.frozensets(SEARCH_WORD, max_size=6),
    places=st.frozensets(SEARCH_WORD, max_size=6),
    text=st.lists(SEARCH_PIECE, max_size=40).map("".join),
)
def test_generated_search_words_agree_with_the_python_body(stopwords, places, text):
    saved = (m._STOPWORDS, m._PLACE_PREFIXES)
    try:
        m._STOPWORDS, m._PLACE_PREFIXES = stopwords, places
        tokens = m._tokens(text)
        calls_ = [
            lambda: outcome(m.extract_search_terms, text, 100),
            lambda: outcome(m._place_phrases, tokens, text),
        ]
        assert support.answers(calls_, python=False) == support.answers(calls_, python=True)
    finally:
        m._STOPWORDS, m._PLACE_PREFIXES = saved


# --------------------------------------------------------------------------
# Rebinding while other threads call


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
    rebinding = support.rebind_while_calling(m, name, change(original), calls(name), callers=4, rounds=100)
    assert getattr(m, name) is original
    assert rebinding.wrong == []
    assert rebinding.seen == {"old", "new"}
