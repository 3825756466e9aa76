"""The e-mail and URI character sets are read from their current binding.

The native bodies of the protected functions take _EMAIL_LOCAL_SPECIALS and
_URI_TRAILING_PUNCTUATION as bound now: a changed value of the kind the module
defines (a frozenset of strs, a str) is served natively with the Python body's
answer; a value of another kind, or local specials the scans cannot take
("@", white space), hands the call to the Python body.
"""

from __future__ import annotations

import pytest
import support

import app.planning._text_testing as testing
import app.planning.text as m
from app.projects.models import ScriptRevisionPermission

TEXTS = [
    "Gửi a.b+c@kenh.vn, x!y@mail.example.com hoặc ~z@ab.cd; không phải @abc.vn.",
    "Xem https://kenh.vn/a), www.example.com/b… và mailto:me@x.vn; tel:+84-1*",
    "a#b@c.de a%b@c.de a&b@c.de a*b@c.de a=b@c.de a|b@c.de a·b@c.de a§b@c.de",
    "Link (https://x.vn/y)]} «www.a.vn/b» https://a.vn/b§ https://a.vn/b* urn:x:y,",
    "Giá 1.200 đồng, 12,5% vào 12/05/2024; gửi an.nguyen@vnexpress.net lúc 9 giờ.",
    "ﬁrst§last@ví-dụ.vn é@x.yz https://ví-dụ.vn/đường.,!?;:…",
    "",
]
TOKENS = [["kenh", "Giá 1.200"], []]


def _outcome(function, *args):
    try:
        return "value", function(*args)
    except Exception as error:
        return "error", type(error), str(error)


def _calls():
    calls = []
    for text in TEXTS:
        calls += [
            (m._protected_literal_mask, (text,)),
            (m._literal_spans, (text,)),
            (m._email_spans, (text, 0, len(text))),
        ]
        calls += [(m.extract_protected_tokens, (text, tokens)) for tokens in TOKENS]
        calls += [(m.find_missing_protected_tokens, (text, TEXTS[0], tokens)) for tokens in TOKENS]
        calls += [(m._is_email_local_character, (c,)) for c in sorted(set(text))]
        calls += [(m._is_valid_email_span, (text, 0, at, len(text))) for at, c in enumerate(text) if c == "@"]
    return calls


LOCAL = m._EMAIL_LOCAL_SPECIALS
TRAILING = m._URI_TRAILING_PUNCTUATION

# Values of the kind the module defines: characters added (ASCII and beyond)
# and removed, members that are no single character, an empty set.
SAME_KIND = [
    ("_EMAIL_LOCAL_SPECIALS", LOCAL | {"§", "·"}),
    ("_EMAIL_LOCAL_SPECIALS", LOCAL - {"+", ".", "~"}),
    ("_EMAIL_LOCAL_SPECIALS", frozenset({"!", "", "ab", "§"})),
    ("_EMAIL_LOCAL_SPECIALS", frozenset()),
    ("_URI_TRAILING_PUNCTUATION", TRAILING + "§*"),
    ("_URI_TRAILING_PUNCTUATION", TRAILING.replace(")", "").replace("…", "")),
    ("_URI_TRAILING_PUNCTUATION", ""),
]


@pytest.mark.parametrize(("name", "value"), SAME_KIND)
def test_a_value_of_the_same_kind_stays_native_with_its_characters(monkeypatch, name, value):
    monkeypatch.setattr(m, name, value)
    with testing.native_bodies():
        native = [_outcome(function, *args) for function, args in _calls()]
    with testing.python_bodies():
        python = [_outcome(function, *args) for function, args in _calls()]
    assert native == python


def test_the_rebound_characters_are_the_ones_used(monkeypatch):
    text = "a§b@c.de https://a.vn/b§"
    before = m._literal_spans(text)
    monkeypatch.setattr(m, "_EMAIL_LOCAL_SPECIALS", LOCAL | {"§"})
    monkeypatch.setattr(m, "_URI_TRAILING_PUNCTUATION", TRAILING + "§")
    with testing.native_bodies():
        after = m._literal_spans(text)
        assert m._is_email_local_character("§")
    assert before == [(2, 8), (9, 24)]
    assert after == [(0, 8), (9, 23)]
    # Put back, the import-time characters serve again.
    monkeypatch.undo()
    with testing.native_bodies():
        assert m._literal_spans(text) == before


class Specials(frozenset):
    pass


class Trailing(str):
    pass


# Values the native code does not take: other kinds, and local specials that
# hold "@" or white space.
OTHER_KIND = [
    ("_EMAIL_LOCAL_SPECIALS", "".join(sorted(LOCAL))),
    ("_EMAIL_LOCAL_SPECIALS", set(LOCAL)),
    ("_EMAIL_LOCAL_SPECIALS", Specials(LOCAL)),
    ("_EMAIL_LOCAL_SPECIALS", LOCAL | {1}),
    ("_EMAIL_LOCAL_SPECIALS", LOCAL | {"@"}),
    ("_EMAIL_LOCAL_SPECIALS", LOCAL | {" "}),
    ("_EMAIL_LOCAL_SPECIALS", LOCAL | {"\u3000"}),
    ("_URI_TRAILING_PUNCTUATION", frozenset(TRAILING)),
    ("_URI_TRAILING_PUNCTUATION", Trailing(TRAILING + "§")),
    ("_URI_TRAILING_PUNCTUATION", list(TRAILING)),
]


@pytest.mark.parametrize(("name", "value"), OTHER_KIND)
def test_a_value_of_another_kind_takes_the_python_body(monkeypatch, name, value):
    monkeypatch.setattr(m, name, value)
    reads_uri = name == "_URI_TRAILING_PUNCTUATION"
    for function, args in _calls():
        if reads_uri and function in (m._email_spans, m._is_email_local_character, m._is_valid_email_span):
            continue
        before = testing.python_body_calls()
        native = _outcome(function, *args)
        assert testing.python_body_calls() > before, function.__name__
        with testing.python_bodies():
            assert native == _outcome(function, *args)


def test_an_unbound_name_takes_the_python_body():
    with support.unbound(m, "_URI_TRAILING_PUNCTUATION"):
        with pytest.raises(NameError):
            m._literal_spans("www.a.vn")
        with testing.native_bodies():
            assert m._email_spans("a@b.cd", 0, 6) == [(0, 6)]


@pytest.mark.parametrize(("name", "value"), SAME_KIND[:1] + SAME_KIND[4:5])
def test_other_functions_that_mask_literals_see_the_rebound_characters(monkeypatch, name, value):
    # Segmentation, the duration and the revision protect the literal spans
    # too: their native bodies follow the rebound characters.
    text = "Gửi a§b.c@kenh.vn,xem https://a.vn/b§ .Hết.Rồi  ;"
    calls = [
        lambda: m.segment_vietnamese_text(text),
        lambda: m.estimate_vietnamese_duration(text),
        lambda: m._normalize_punctuation_spacing(text),
        lambda: m.revise_script(text, ScriptRevisionPermission.normalize_only),
        lambda: m._protected_literal_mask(text),
    ]
    before = [_outcome(call) for call in calls]
    monkeypatch.setattr(m, name, value)
    with testing.native_bodies():
        native = [_outcome(call) for call in calls]
    with testing.python_bodies():
        python = [_outcome(call) for call in calls]
    assert native == python
    assert native != before
