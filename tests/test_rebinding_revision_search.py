"""The revision and search word lists are read from their current binding.

The native bodies of the punctuation spacing and revision read
_COMMON_ABBREVIATIONS and _CLOSING_PUNCTUATION, those of the search read
_STOPWORDS and _PLACE_PREFIXES, as the module binds them at the call.  A
changed value of the module's own kind is served natively with the Python
body's answer (words added and words removed both show); a value of another
kind goes to the Python body.  The revision summaries are the Python body's
own, whichever body serves the call.
"""

from __future__ import annotations

import unicodedata

import pytest
import support
from hypothesis import given, settings
from hypothesis import strategies as st

import app.planning._text_testing as testing
import app.planning.text as m
from app.projects.models import ScriptRevisionPermission as Permission

SEARCH_TEXTS = [
    "Những người dân sống ven sông Hồng kể rằng sông Hồng đỏ vì phù sa.",
    "Ở thành phố Huế có phố cổ, chợ Đông Ba và cầu Trường Tiền; thành phố đẹp.",
    "Làng Vũ Đại ở làng quê, mèo đen chạy qua làng Vũ Đại rồi về đường làng.",
    "Hà Nội, Hà Nội! Người Hà Nội yêu hồ Gươm và núi Ba Vì, những ngọn núi xanh.",
    "MÈO mèo Mèo, sông\nHồng, biển Đông. đảo Lý Sơn - đường Trường Sơn",
]

REVISION_TEXTS = [
    "Anh nói: “Đi.”Rồi về. Ông.An gặp Dr.An ở TP.HCM.",
    "Giá 12,5%,*rẻ; xem https://kenh.vn/a.b,c nhé.*Hết!Vâng",
    "Ông N.V.An (kỹ sư).Bà Tp.Hà'Nội} , rồi ;đi:về",
    "a,*b;”c:)d.*e!”f?»g…)h",
]


def _outcome(function, *args):
    try:
        return "value", function(*args)
    except Exception as error:
        return "error", type(error), str(error)


def _search_calls():
    calls = []
    for text in SEARCH_TEXTS:
        calls.append(lambda text=text: _outcome(m.extract_search_terms, text, 100))
        calls.append(lambda text=text: _outcome(m._place_phrases, m._tokens(text), text))
    return calls


def _revision_calls():
    calls = []
    for text in REVISION_TEXTS:
        calls.append(lambda text=text: _outcome(m._normalize_punctuation_spacing, text))
        calls.append(lambda text=text: _outcome(m.revise_script, text, Permission.normalize_only))
    return calls


CALLS = {
    "_STOPWORDS": _search_calls,
    "_PLACE_PREFIXES": _search_calls,
    "_COMMON_ABBREVIATIONS": _revision_calls,
    "_CLOSING_PUNCTUATION": _revision_calls,
}

# One row per name and changed value of the module's own kind; every change
# shows in the answers of the texts above.
SAME_KIND = [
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
    ("_COMMON_ABBREVIATIONS", lambda value: value | {"ông.", "n.v.an."}),
    ("_COMMON_ABBREVIATIONS", lambda value: value - {"dr.", "tp.", "tp.hcm."}),
    ("_COMMON_ABBREVIATIONS", lambda value: frozenset()),
    ("_CLOSING_PUNCTUATION", lambda value: value + "*"),
    ("_CLOSING_PUNCTUATION", lambda value: value.replace("\u201d", "").replace(")", "")),
    ("_CLOSING_PUNCTUATION", lambda value: ""),
]


class _Word(str):
    pass


# Values of another kind (or no value): the Python body serves them.
OTHER_KIND = [
    ("_STOPWORDS", lambda value: set(value)),
    ("_STOPWORDS", lambda value: sorted(value)),
    ("_STOPWORDS", lambda value: value | {1}),
    ("_STOPWORDS", lambda value: frozenset(map(_Word, value))),
    ("_PLACE_PREFIXES", lambda value: tuple(value)),
    ("_PLACE_PREFIXES", lambda value: "sông làng"),  # `in` a str: a substring test
    ("_PLACE_PREFIXES", lambda value: {"làng": 1}),
    ("_COMMON_ABBREVIATIONS", lambda value: set(value)),
    ("_COMMON_ABBREVIATIONS", lambda value: value | {None}),
    ("_CLOSING_PUNCTUATION", lambda value: list(value)),
    ("_CLOSING_PUNCTUATION", lambda value: frozenset(value)),
    ("_CLOSING_PUNCTUATION", lambda value: _Word(value)),
]


@pytest.mark.parametrize(("name", "change"), SAME_KIND, ids=[row[0] for row in SAME_KIND])
def test_a_changed_word_list_is_served_natively(monkeypatch, name, change):
    calls = CALLS[name]()
    before = support.answers(calls, python=False)
    monkeypatch.setattr(m, name, change(getattr(m, name)))
    native = support.answers(calls, python=False)
    assert native == support.answers(calls, python=True)
    assert native != before  # every change shows
    monkeypatch.undo()
    assert support.answers(calls, python=False) == before


@pytest.mark.parametrize(("name", "change"), OTHER_KIND, ids=[row[0] for row in OTHER_KIND])
def test_a_word_list_of_another_kind_goes_to_the_python_body(monkeypatch, name, change):
    calls = CALLS[name]()
    monkeypatch.setattr(m, name, change(getattr(m, name)))
    start = testing.python_body_calls()
    plain = [call() for call in calls]
    assert testing.python_body_calls() > start
    assert plain == support.answers(calls, python=True)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_an_unbound_word_list_is_the_python_bodys_name_error(name):
    calls = CALLS[name]()
    with support.unbound(m, name):
        plain = [call() for call in calls]
        assert any(answer[:2] == ("error", NameError) for answer in plain)
        assert plain == support.answers(calls, python=True)


def test_each_word_is_compared_as_written(monkeypatch):
    # A stop word or place prefix is compared with keys (NFC, case folded):
    # one written otherwise never matches, on either path.
    text = "Sông Hồng, sông Hồng. Mèo MÈO mèo, Làng Vũ Đại"
    monkeypatch.setattr(m, "_STOPWORDS", frozenset({"Mèo", unicodedata.normalize("NFD", "hồng")}))
    monkeypatch.setattr(m, "_PLACE_PREFIXES", frozenset({"Sông", "làng"}))
    calls = [lambda: m.extract_search_terms(text, 100), lambda: m._place_phrases(m._tokens(text), text)]
    native = support.answers(calls, python=False)
    assert native == support.answers(calls, python=True)
    assert "Mèo" in native[0] and "Hồng" in native[0]
    assert [phrase.text for phrase in native[1]] == ["Làng Vũ Đại"]


WORD = st.text("aàAđĐ\u0300ố ", min_size=0, max_size=4)
PIECE = st.sampled_from(
    ["a", "à", "A", "đ", "Đ", "ố", "o\u0302\u0301", "thành", "phố", " ", ", ", ".", "\n", "-"]
)


@settings(max_examples=80, deadline=None)
@given(
    stopwords=st.frozensets(WORD, max_size=6),
    places=st.frozensets(WORD, max_size=6),
    text=st.lists(PIECE, max_size=40).map("".join),
)
def test_generated_search_words_agree_with_the_python_body(stopwords, places, text):
    saved = (m._STOPWORDS, m._PLACE_PREFIXES)
    try:
        m._STOPWORDS, m._PLACE_PREFIXES = stopwords, places
        tokens = m._tokens(text)
        calls = [lambda: m.extract_search_terms(text, 100), lambda: m._place_phrases(tokens, text)]
        assert support.answers(calls, python=False) == support.answers(calls, python=True)
    finally:
        m._STOPWORDS, m._PLACE_PREFIXES = saved


# --------------------------------------------------------------------------
# Summaries and arguments the Python body rejects

SUMMARY_TEXTS = ["Xin chào", "a\r\nb  c ,d", "\u0041\u0301 .x", "", "a\ud800"]


@pytest.mark.parametrize("permission", list(Permission), ids=[member.value for member in Permission])
def test_summaries_are_the_python_bodys_for_every_permission(permission):
    calls = [lambda text=text: _outcome(m.revise_script, text, permission) for text in SUMMARY_TEXTS]
    native = support.answers(calls, python=False)
    assert native == support.answers(calls, python=True)
    summaries = {answer[1].revision_summary for answer in native if answer[0] == "value"}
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
    plain = _outcome(function, *args)
    assert testing.python_body_calls() > start
    assert plain == support.answers([lambda: _outcome(function, *args)], python=True)[0]
