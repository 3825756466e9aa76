"""Hostile arguments of the revision and search functions.

Objects of other types than the exact ones the native bodies take (a `str`
whose len() or indexing lies, an `int` whose comparisons lie, a permission
whose == raises or answers with an object whose truth raises, _Token records
whose fields were swapped for such objects) must never decide what memory a
call reads: each call gives what the Python bodies give, value or exception,
type and message.
"""

from __future__ import annotations

import pytest
from support import both, outcome

import app.planning.text as t
from app.planning._text_testing import python_bodies
from app.planning.contracts import ScriptRevisionPermission

NORMALIZE = ScriptRevisionPermission.normalize_only
SCRIPT = "Ông Nguyễn  Văn An ,sống ở thành phố Hà Nội.Từ năm 2010\r\n\r\n\r\n  xem a@b.vn ."


class Lying(str):
    """A str whose len() and indexing lie."""

    def __len__(self):
        # Far beyond the buffer, yet short enough for the Python bodies to
        # walk through.
        return 4 * super().__len__() + 5000

    def __getitem__(self, index):
        return "x"

    def __iter__(self):
        return iter(["@"] * 5)


class Huge(int):
    """An int that claims to be far beyond any text."""

    def __index__(self):
        return 10**12

    def __int__(self):
        return 10**12

    def __le__(self, other):
        return True

    def __ge__(self, other):
        return True


class Truthless:
    def __bool__(self):
        raise ValueError("no truth here")


class Permission:
    """Compared with the members, answers with `answer` (or raises it)."""

    def __init__(self, answer):
        self.answer = answer

    def __eq__(self, other):
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer

    __hash__ = object.__hash__


def token_with(field, value):
    token = t._tokens("Hà Nội thành phố Sông Hồng")[0]
    fields = {"start": token.start, "end": token.end, "text": token.text, "key": token.key, field: value}
    return t._Token(**fields)


TEXTS = {
    "lying str": Lying(SCRIPT),
    "lying empty": Lying(""),
    "plain subclass": type("Sub", (str,), {})(SCRIPT),
}


@pytest.mark.parametrize("text", TEXTS.values(), ids=TEXTS.keys())
def test_str_subclasses(text):
    calls = [
        lambda: t.revise_script(text, NORMALIZE),
        lambda: t._normalize_punctuation_spacing(text),
        lambda: t.extract_search_terms(text, 6),
        lambda: t._title_phrases(t._tokens(SCRIPT), text),
        lambda: t._place_phrases(t._tokens(SCRIPT), text),
    ]
    for call in calls:
        native, host = both(call)
        assert native == host


PERMISSIONS = {
    "eq raises": Permission(RuntimeError("compared")),
    "eq answers truthless": Permission(Truthless()),
    "eq always": Permission(True),
    "eq never": Permission(False),
    "eq answers a string": Permission("yes"),
    "plain string": "normalizeOnly",
    "other string": "preserveExactly",
    "none": None,
}


@pytest.mark.parametrize("permission", PERMISSIONS.values(), ids=PERMISSIONS.keys())
def test_permissions_compared_as_the_python_body_compares_them(permission):
    for text in (SCRIPT, "", "a\ud800b"):
        native, host = both(lambda text=text: t.revise_script(text, permission))
        assert native == host


LIMITS = {
    "huge int": Huge(5),
    "bool": True,
    "float": 6.0,
    "huge exact": 10**30,
    "negative": -(10**30),
    "string": "6",
}


@pytest.mark.parametrize("limit", LIMITS.values(), ids=LIMITS.keys())
def test_limits(limit):
    native, host = both(lambda: t.extract_search_terms(SCRIPT, limit))
    assert native == host


CHANGE_ARGUMENTS = {
    "huge count": ([], "k", Huge(3)),
    "bool count": ([], "k", True),
    "zero bool": ([], "k", False),
    "float count": ([], "k", 0.0),
    "big count": ([], "k", 10**40),
    "list subclass": (type("L", (list,), {})(), "k", 2),
    "tuple changes": ((), "k", 2),
}


@pytest.mark.parametrize("args", CHANGE_ARGUMENTS.values(), ids=CHANGE_ARGUMENTS.keys())
def test_change_arguments(args):
    changes, kind, count = args
    native = outcome(lambda: (t._change(changes, kind, count), list(changes)))
    changes = type(changes)()
    with python_bodies(check=False):
        host = outcome(lambda: (t._change(changes, kind, count), list(changes)))
    assert native == host


TOKEN_FIELDS = {
    "start far out": ("start", 10**12),
    "start huge int": ("start", Huge(0)),
    "end huge int": ("end", Huge(2)),
    "end negative": ("end", -5),
    "start after end": ("start", 20),
    "text lying": ("text", Lying("Hà")),
    "key lying": ("key", Lying("sông")),
    "text none": ("text", None),
    "key int": ("key", 7),
}


@pytest.mark.parametrize("field_value", TOKEN_FIELDS.values(), ids=TOKEN_FIELDS.keys())
def test_phrase_finders_with_hostile_token_fields(field_value):
    text = "Hà Nội thành phố Sông Hồng"
    tokens = t._tokens(text)
    for position in range(len(tokens)):
        changed = list(tokens)
        changed[position] = token_with(*field_value)
        for finder in (t._title_phrases, t._place_phrases):
            native, host = both(lambda finder=finder, changed=changed: finder(changed, text))
            assert native == host


def test_phrase_finders_with_records_of_other_types():
    text = "Hà Nội thành phố Sông Hồng"
    tokens = t._tokens(text)

    class Record:
        def __init__(self, token):
            self.start, self.end, self.text, self.key = token.start, token.end, token.text, token.key

    for changed in ([Record(token) for token in tokens], tokens[:2] + [None], tokens + [3]):
        for finder in (t._title_phrases, t._place_phrases):
            native, host = both(lambda finder=finder, changed=changed: finder(changed, text))
            assert native == host
