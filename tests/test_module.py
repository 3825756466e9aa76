"""The module frame: namespace, function objects, argument binding, loading rules."""

from __future__ import annotations

import collections
import collections.abc
import dataclasses
import decimal
import inspect
import re
import subprocess
import sys
import textwrap
import types
import unicodedata
from pathlib import Path

import pytest
import support

import app.editing.models as editing
import app.planning.contracts as contracts
import app.projects.models as projects

IMPORTED = {
    "Counter": collections.Counter,
    "Iterable": collections.abc.Iterable,
    "dataclass": dataclasses.dataclass,
    "Decimal": decimal.Decimal,
    "ROUND_HALF_UP": decimal.ROUND_HALF_UP,
    "re": re,
    "unicodedata": unicodedata,
    "ScriptSectionRole": editing.ScriptSectionRole,
    "VoiceStyle": editing.VoiceStyle,
    "DEFAULT_MAX_SECTION_CHARS": contracts.DEFAULT_MAX_SECTION_CHARS,
    "MAX_MAX_SECTION_CHARS": contracts.MAX_MAX_SECTION_CHARS,
    "MAX_SECTION_COUNT": contracts.MAX_SECTION_COUNT,
    "MIN_MAX_SECTION_CHARS": contracts.MIN_MAX_SECTION_CHARS,
    "DurationEstimate": contracts.DurationEstimate,
    "LocalPlannerError": contracts.LocalPlannerError,
    "ScriptRevisionChange": contracts.ScriptRevisionChange,
    "ScriptRevisionResult": contracts.ScriptRevisionResult,
    "TextBoundary": contracts.TextBoundary,
    "TextSpan": contracts.TextSpan,
    "ScriptRevisionPermission": projects.ScriptRevisionPermission,
}

CONSTANTS = [
    "DURATION_METHOD",
    "STYLE_RATES",
    "PAUSE_SECONDS",
    "MINIMUM_SECTION_SECONDS",
    "ROUNDING_SECONDS",
    "_CLOSING_PUNCTUATION",
    "_SAFE_SPLIT_PUNCTUATION",
    "_COMMON_ABBREVIATIONS",
    "_STOPWORDS",
    "_PLACE_PREFIXES",
    "_CTA_PHRASES",
    "_CLIMAX_PHRASES",
    "_HOOK_PREFIXES",
    "_CONCLUSION_PHRASES",
    "_NON_WHITESPACE_PATTERN",
    "_EMAIL_LOCAL_SPECIALS",
    "_URI_PATTERN",
    "_URI_TRAILING_PUNCTUATION",
    "_DATE_PATTERN",
    "_NUMBER_BODY",
    "_CURRENCY_PATTERN",
    "_NUMBER_PATTERN",
    "_Token",
]

# (name, signature line); the table of functions in definition order.
SIGNATURES = [
    ("_key", "_key(value: str) -> str"),
    ("_is_token_character", "_is_token_character(character: str) -> bool"),
    ("_is_email_local_character", "_is_email_local_character(character: str) -> bool"),
    ("_is_valid_email_span", "_is_valid_email_span(text: str, start: int, at: int, end: int) -> bool"),
    ("_email_spans", "_email_spans(text: str, start: int, end: int) -> list[tuple[int, int]]"),
    ("_protected_literal_mask", "_protected_literal_mask(text: str) -> bytearray"),
    ("_literal_spans", "_literal_spans(text: str) -> list[tuple[int, int]]"),
    (
        "_explicit_token_spans",
        "_explicit_token_spans(text: str, explicit_tokens: Iterable[str]) -> list[tuple[int, int]]",
    ),
    (
        "extract_protected_tokens",
        "extract_protected_tokens(text: str, explicit_tokens: Iterable[str] = ()) -> list[str]",
    ),
    (
        "find_missing_protected_tokens",
        "find_missing_protected_tokens(original_script: str, revised_script: str, "
        "explicit_tokens: Iterable[str] = ()) -> list[str]",
    ),
    ("_tokens", "_tokens(text: str) -> list[_Token]"),
    ("_change", "_change(changes: list[ScriptRevisionChange], kind: str, count: int) -> None"),
    ("_normalize_punctuation_spacing", "_normalize_punctuation_spacing(text: str) -> tuple[str, int]"),
    (
        "revise_script",
        "revise_script(text: str, permission: ScriptRevisionPermission) -> ScriptRevisionResult",
    ),
    ("_trim_range", "_trim_range(text: str, start: int, end: int) -> tuple[int, int]"),
    ("_previous_token", "_previous_token(text: str, index: int) -> str"),
    ("_is_protected_period", "_is_protected_period(text: str, index: int, protected: bytearray) -> bool"),
    ("_raise_section_limit", "_raise_section_limit() -> None"),
    (
        "_sentence_ranges",
        "_sentence_ranges(text: str, start: int, end: int, protected: bytearray, maximum_ranges: int) "
        "-> list[tuple[int, int, TextBoundary]]",
    ),
    (
        "_is_safe_split_punctuation",
        "_is_safe_split_punctuation(text: str, index: int, protected: bytearray) -> bool",
    ),
    (
        "_split_long_range",
        "_split_long_range(text: str, start: int, end: int, boundary: TextBoundary, maximum: int, "
        "protected: bytearray, maximum_spans: int) -> list[TextSpan]",
    ),
    (
        "segment_vietnamese_text",
        "segment_vietnamese_text(text: str, max_section_chars: int = DEFAULT_MAX_SECTION_CHARS) "
        "-> list[TextSpan]",
    ),
    ("_terminal_count", "_terminal_count(text: str, protected: bytearray) -> int"),
    (
        "estimate_vietnamese_duration",
        "estimate_vietnamese_duration(span_or_text: TextSpan | str, style_id: VoiceStyle = VoiceStyle.natural) "
        "-> DurationEstimate",
    ),
    ("_contains_phrase", "_contains_phrase(text: str, phrases: tuple[str, ...]) -> bool"),
    (
        "assign_section_roles",
        "assign_section_roles(spans: list[TextSpan], durations: list[DurationEstimate]) "
        "-> list[ScriptSectionRole]",
    ),
    ("_title_phrases", "_title_phrases(tokens: list[_Token], text: str) -> list[_Token]"),
    ("_place_phrases", "_place_phrases(tokens: list[_Token], text: str) -> list[_Token]"),
    ("extract_search_terms", "extract_search_terms(text: str, limit: int = 6) -> list[str]"),
]


def test_namespace_order_and_contents(mod):
    names = [n for n in vars(mod) if not n.startswith("__")]
    assert names == list(IMPORTED) + CONSTANTS + [name for name, _ in SIGNATURES]
    dunders = {n for n in vars(mod) if n.startswith("__")}
    assert dunders == {
        "__name__",
        "__doc__",
        "__package__",
        "__loader__",
        "__spec__",
        "__file__",
        "__builtins__",
    }
    assert mod.__name__ == "app.planning.text" and mod.__doc__ is None


def test_imported_names_are_the_source_objects(mod):
    for name, value in IMPORTED.items():
        assert getattr(mod, name) is value, name


def test_constant_values(mod):
    D = decimal.Decimal
    assert mod.DURATION_METHOD == "vietnameseSyllableRateV1"
    assert list(mod.STYLE_RATES.items()) == [
        (mod.VoiceStyle.natural, D("3.20")),
        (mod.VoiceStyle.news, D("3.45")),
        (mod.VoiceStyle.storytelling, D("2.85")),
    ]
    assert [str(v) for v in mod.STYLE_RATES.values()] == ["3.20", "3.45", "2.85"]
    assert {k: str(v) for k, v in mod.PAUSE_SECONDS.items()} == {
        "comma": "0.18",
        "clause": "0.28",
        "dash": "0.20",
        "terminal": "0.42",
        "lineBreak": "0.25",
        "paragraphBreak": "0.65",
    }
    assert list(mod.PAUSE_SECONDS) == ["comma", "clause", "dash", "terminal", "lineBreak", "paragraphBreak"]
    assert (str(mod.MINIMUM_SECTION_SECONDS), str(mod.ROUNDING_SECONDS)) == ("0.35", "0.01")
    assert mod._CLOSING_PUNCTUATION == "\"'\u201d\u2019\u00bb)]}"
    assert mod._SAFE_SPLIT_PUNCTUATION == ";:,\u2014\u2013"
    assert mod._URI_TRAILING_PUNCTUATION == mod._CLOSING_PUNCTUATION + ".,!?;:\u2026"
    assert len(mod._URI_TRAILING_PUNCTUATION) == 15
    assert (
        mod._EMAIL_LOCAL_SPECIALS == frozenset("!#$%&'*+/=?^_`{|}~.-")
        and len(mod._EMAIL_LOCAL_SPECIALS) == 20
    )
    assert len(mod._COMMON_ABBREVIATIONS) == 17 and all(a.endswith(".") for a in mod._COMMON_ABBREVIATIONS)
    assert "tp.hcm." in mod._COMMON_ABBREVIATIONS
    assert len(mod._STOPWORDS) == 60
    assert sum(len(w) < 3 for w in mod._STOPWORDS) == 16
    assert mod._PLACE_PREFIXES == frozenset(
        {"biển", "cầu", "chợ", "đảo", "đường", "hồ", "núi", "phố", "sông"}
    )
    tables = (mod._CTA_PHRASES, mod._CLIMAX_PHRASES, mod._HOOK_PREFIXES, mod._CONCLUSION_PHRASES)
    assert [len(t) for t in tables] == [10, 8, 9, 8]
    for word in [*mod._STOPWORDS, *mod._PLACE_PREFIXES, *(p for t in tables for p in t)]:
        assert unicodedata.normalize("NFC", word) == word == word.lower()
    for name in ("_COMMON_ABBREVIATIONS", "_STOPWORDS", "_PLACE_PREFIXES", "_EMAIL_LOCAL_SPECIALS"):
        assert type(getattr(mod, name)) is frozenset


def test_patterns_are_compiled_by_the_host(mod):
    assert mod._NON_WHITESPACE_PATTERN.pattern == r"\S+" and mod._NON_WHITESPACE_PATTERN.flags == re.UNICODE
    assert mod._URI_PATTERN.pattern == (
        r"(?i)(?<![\w.+-])(?:[a-z][a-z0-9+.-]{1,31}://|mailto:|tel:|urn:|www\.)[^\s]+"
    )
    assert mod._NUMBER_BODY == r"[+-]?\d+(?:[.,]\d+)*(?:\s*%)?"
    assert mod._NUMBER_PATTERN.pattern == r"(?<![\w])" + mod._NUMBER_BODY + r"(?![\w])"
    assert mod._CURRENCY_PATTERN.flags & re.IGNORECASE and mod._DATE_PATTERN.flags & re.IGNORECASE
    assert mod._CURRENCY_PATTERN.pattern.startswith(
        r"(?<![\w])(?:(?:USD|VND|EUR|GBP|JPY)\s*" + mod._NUMBER_BODY
    )
    assert mod._CURRENCY_PATTERN.pattern.endswith(r"\s*(?:USD|VND|EUR|GBP|JPY|₫|đồng|đ))(?![\w])")
    assert "(?:ngày\\s+)?\\d{1,2}\\s+tháng\\s+\\d{1,2}(?:\\s+năm\\s+\\d{2,4})?" in mod._DATE_PATTERN.pattern
    for name in (
        "_NON_WHITESPACE_PATTERN",
        "_URI_PATTERN",
        "_DATE_PATTERN",
        "_CURRENCY_PATTERN",
        "_NUMBER_PATTERN",
    ):
        assert isinstance(getattr(mod, name), re.Pattern)


def test_token_record(mod):
    Token = mod._Token
    assert dataclasses.is_dataclass(Token) and Token.__module__ == "app.planning.text"
    assert Token.__qualname__ == "_Token"
    assert Token.__annotations__ == {"start": "int", "end": "int", "text": "str", "key": "str"}
    token = Token(0, 2, "Hà", "hà")
    assert repr(token) == "_Token(start=0, end=2, text='Hà', key='hà')"
    assert token == Token(start=0, end=2, text="Hà", key="hà") and hash(token) == hash((0, 2, "Hà", "hà"))
    with pytest.raises(dataclasses.FrozenInstanceError):
        token.start = 1
    with pytest.raises(TypeError):
        token < token  # noqa: B015


@pytest.mark.parametrize(("name", "signature"), SIGNATURES)
def test_function_attributes(mod, name, signature):
    function = getattr(mod, name)
    assert function.__name__ == function.__qualname__ == name
    assert function.__module__ == "app.planning.text"
    assert function.__doc__.split("\n")[0] == signature
    params = signature[len(name) + 1 : signature.rindex(") -> ")]
    expected = inspect.signature(
        eval(
            f"lambda {_strip_annotations(params)}: None",
            {"DEFAULT_MAX_SECTION_CHARS": 0, "VoiceStyle": mod.VoiceStyle},
        )
    )
    assert list(function.__annotations__) == [*expected.parameters, "return"]
    assert function.__annotations__["return"] == signature[signature.rindex(") -> ") + 5 :]
    sig = inspect.signature(function)
    assert list(sig.parameters) == list(expected.parameters)
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())


@pytest.mark.parametrize("name", [name for name, _ in SIGNATURES])
def test_interface_is_the_python_body_declaration(mod, name):
    # Docstring, defaults, annotations and signature are those of the Python
    # body the function was made from; the body's own keyword-only helpers
    # stay out of the function's interface.
    function = getattr(mod, name)
    body = type(function)._python_body(function)
    assert body.__name__ == name and body.__globals__ is vars(mod)
    assert function.__doc__ == body.__doc__
    assert function.__defaults__ == body.__defaults__
    assert all(a is b for a, b in zip(function.__defaults__ or (), body.__defaults__ or (), strict=True))
    assert list(function.__annotations__.items()) == list(body.__annotations__.items())
    assert function.__kwdefaults__ is None
    assert all(key.startswith("_") for key in body.__kwdefaults__ or {})
    body_signature = inspect.signature(body)
    public = [p for p in body_signature.parameters.values() if p.kind is not inspect.Parameter.KEYWORD_ONLY]
    assert inspect.signature(function) == body_signature.replace(parameters=public)


def test_defaults_are_the_declared_expressions_evaluated_at_import():
    # The declaration says max_section_chars = DEFAULT_MAX_SECTION_CHARS: the
    # default is whatever that name held while the module loaded, and both
    # paths of a call without the argument use it.
    result = _run(
        """
        import app.planning.contracts as contracts
        contracts.DEFAULT_MAX_SECTION_CHARS = 700
        import app.planning.text as text
        from app.planning._text_testing import python_bodies
        sample = " ".join(["chữ"] * 160)
        native = text.segment_vietnamese_text(sample)
        with python_bodies():
            python = text.segment_vietnamese_text(sample)
        print(text.segment_vietnamese_text.__defaults__, len(sample), len(native), native == python)
        print(len(text.segment_vietnamese_text(sample, 600)))
        """
    )
    assert result.stdout.split() == ["(700,)", "639", "1", "True", "2"], result.stderr


EMBED = Path(__file__).resolve().parents[1] / "tools" / "embed_python.py"


def _embed(tmp_path, source, bootstrap_source=""):
    bootstrap, body = tmp_path / "bootstrap.py", tmp_path / "body.py"
    bootstrap.write_text(textwrap.dedent(bootstrap_source), encoding="utf-8")
    body.write_text(textwrap.dedent(source), encoding="utf-8")
    outputs = [tmp_path / "sources.inc", tmp_path / "namespace.inc"]
    done = subprocess.run(
        [sys.executable, str(EMBED), *map(str, outputs), str(bootstrap), str(body)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    return done, outputs[1]


@pytest.mark.skipif(not EMBED.exists(), reason="needs the source tree")
@pytest.mark.parametrize(
    ("source", "error"),
    [
        ("def f(a) -> int: ...", "f: parameter a has no annotation"),
        ("def f(a: int, *rest: int) -> int: ...", "f: only positional-or-keyword parameters"),
        ("def f(a: int, /) -> int: ...", "f: only positional-or-keyword parameters"),
        ("def f(a: int, *, b=1) -> int: ...", "f: keyword-only parameters are the body's own"),
        ("def f(a: int, *, _b: int = 1) -> int: ...", "f: keyword-only parameters are the body's own"),
        ("def f(a: int) -> int: ...\ndef f(b: int) -> int: ...", "declared twice or not at all: ['f']"),
        ("def helper(a): ...", "declared twice or not at all: []"),
    ],
)
def test_declarations_the_build_refuses(tmp_path, source, error):
    done, _ = _embed(tmp_path, source)
    assert done.returncode != 0 and error in done.stderr, done.stderr


@pytest.mark.skipif(not EMBED.exists(), reason="needs the source tree")
def test_the_function_table_follows_the_declarations(tmp_path):
    done, functions = _embed(
        tmp_path,
        """
        def _helper(x):
            return x

        def second(a: int, b: list[str] = (), *, _c=_helper) -> None:
            \"\"\"Text.\"\"\"

        def first() -> int:
            return 1
        """,
        """
        import re
        from collections import Counter as Tally
        (LOW, HIGH) = 1, 2
        class _Record:
            pass
        def __apt_helper():
            pass
        _Record = LOW
        """,
    )
    assert done.returncode == 0, done.stderr
    table = functions.read_text(encoding="utf-8")
    assert (
        "APT_NAMESPACE_NAMES(X) \\\n  X(re) \\\n  X(Tally) \\\n  X(LOW) \\\n  X(HIGH) \\\n  X(_Record)\n"
        in table
    )
    assert "X(second) \\\n  X(first)\n" in table
    assert 'X(second, 2, "a", "b") \\\n  X(first, 0)\n' in table
    assert "#define APT_MAX_PARAMETERS 2\n" in table


def _strip_annotations(params: str) -> str:
    out, depth, current = [], 0, ""
    for ch in params:
        depth += ch in "[(" and 1 or 0
        depth -= ch in "])" and 1 or 0
        if ch == "," and depth == 0:
            out.append(current)
            current = ""
        else:
            current += ch
    if current.strip():
        out.append(current)
    pieces = []
    for piece in out:
        name, _, rest = piece.strip().partition(":")
        default = rest.partition("=")[2].strip()
        pieces.append(f"{name}={default}" if default else name)
    return ", ".join(pieces)


def test_documented_bodies_and_defaults(mod, monkeypatch):
    assert mod.extract_protected_tokens.__doc__.split("\n", 2)[2] == (
        "Extract factual literals without claiming semantic understanding.\n\n"
        "The returned list preserves source order and repeated occurrences. Longer\n"
        "overlapping spans win so a date or currency amount is not reduced to its\n"
        "component numbers."
    )
    assert mod.find_missing_protected_tokens.__doc__.endswith(
        "-> list[str]\n\nReturn exact protected-token occurrences lost by a rewrite."
    )
    assert mod.revise_script.__doc__.endswith(
        "-> ScriptRevisionResult\n\nApply only the explicitly permitted deterministic text operations."
    )
    assert mod._key.__doc__ == "_key(value: str) -> str"
    assert mod.extract_protected_tokens.__defaults__ == ((),)
    assert mod.find_missing_protected_tokens.__defaults__ == ((),)
    assert mod.extract_search_terms.__defaults__ == (6,)
    assert mod.segment_vietnamese_text.__defaults__ == (contracts.DEFAULT_MAX_SECTION_CHARS,)
    assert mod.estimate_vietnamese_duration.__defaults__[0] is mod.VoiceStyle.natural
    assert mod._tokens.__defaults__ is None
    # Defaults are frozen at import: rebinding the constant changes nothing.
    monkeypatch.setattr(mod, "DEFAULT_MAX_SECTION_CHARS", 5)
    assert mod.segment_vietnamese_text.__defaults__ == (contracts.DEFAULT_MAX_SECTION_CHARS,)


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda m: m._key(), "_key() takes exactly 1 positional argument (0 given)"),
        (lambda m: m._key("a", "b"), "_key() takes exactly 1 positional argument (2 given)"),
        (lambda m: m._trim_range("a", 0), "_trim_range() takes exactly 3 positional arguments (2 given)"),
        (
            lambda m: m.segment_vietnamese_text("a", 200, 3),
            "segment_vietnamese_text() takes at most 2 positional arguments (3 given)",
        ),
        (
            lambda m: m.segment_vietnamese_text(max_section_chars=200),
            "segment_vietnamese_text() takes at least 1 positional argument (0 given)",
        ),
        (
            lambda m: m.find_missing_protected_tokens("a", explicit_tokens=()),
            "find_missing_protected_tokens() takes at least 2 positional arguments (1 given)",
        ),
        (
            lambda m: m._is_valid_email_span("a", 0, end=1),
            "_is_valid_email_span() takes exactly 4 positional arguments (2 given)",
        ),
        (
            lambda m: m.extract_search_terms("a", text="b"),
            "extract_search_terms() got multiple values for keyword argument 'text'",
        ),
        (
            lambda m: m.extract_search_terms("a", limt=2),
            "extract_search_terms() got an unexpected keyword argument 'limt'",
        ),
        (lambda m: m._raise_section_limit(1), "_raise_section_limit() takes no arguments (1 given)"),
        (lambda m: m._raise_section_limit(x=1), "_raise_section_limit() takes no keyword arguments"),
        (
            lambda m: type(m._key).__call__(m._key, **{"value": "a", "x": 1}),
            "_key() got an unexpected keyword argument 'x'",
        ),
        # The tuple-and-dict call checks in the same order as every other call.
        (
            lambda m: type(m._key).__call__(m._key, "a", "b", **{1: 2}),
            "_key() takes exactly 1 positional argument (2 given)",
        ),
        (lambda m: type(m._key).__call__(m._key, **{"x": 1, 1: 2}), "_key() keywords must be strings"),
        (
            lambda m: type(m._key).__call__(m._key, "a", **{f"k{i}": i for i in range(40)}),
            "_key() got an unexpected keyword argument 'k0'",
        ),
        (
            lambda m: type(m._raise_section_limit).__call__(m._raise_section_limit, **{1: 2}),
            "_raise_section_limit() takes no keyword arguments",
        ),
    ],
)
def test_argument_errors(mod, call, message):
    with pytest.raises(TypeError) as caught:
        call(mod)
    assert str(caught.value) == message


class _AlwaysEqual(str):
    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


class _NeverEqual(str):
    def __eq__(self, other):
        return False

    __hash__ = str.__hash__


class _FailingEqual(str):
    def __eq__(self, other):
        raise ZeroDivisionError("keyword compared")

    __hash__ = str.__hash__


# Keywords and defaults bound as the host binds the Python body's: a keyword
# that is a str subclass names the parameter its own __eq__ says it does, and
# a __defaults__ longer than the parameters gives its last items.
_BINDINGS = {
    "always_equal": ({_AlwaysEqual("zzz"): "Hà Nội mùa thu"}, None),
    "never_equal": ({_NeverEqual("text"): "Hà Nội mùa thu"}, None),
    "failing_equal": ({_FailingEqual("limit"): 2, "text": "Hà Nội"}, None),
    "long_defaults": ({}, ("Hà Nội mùa thu rồi", 2, 3)),
    "long_defaults_text_given": ({"text": "Hà Nội mùa thu rồi"}, ("x", 1, 2)),
}


@pytest.mark.parametrize("case", sorted(_BINDINGS))
def test_binding_as_the_python_body(mod, monkeypatch, case):
    keywords, defaults = _BINDINGS[case]
    function = mod.extract_search_terms
    body = type(function)._python_body(function)
    if defaults is not None:
        monkeypatch.setattr(function, "__defaults__", defaults)
        monkeypatch.setattr(body, "__defaults__", defaults)

    # (The keywords go to each callable directly: outcome()'s own binding would
    # compare them with its parameters' names.)
    assert support.outcome(lambda: function(**keywords)) == support.outcome(lambda: body(**keywords))


@pytest.mark.parametrize("name", ["\ud800", "\udfff\x00tên", "x" * 10_000, "\U0010ffff"])
def test_argument_errors_with_any_function_name(mod, monkeypatch, name):
    # A function's name may be set to any str, unencodable ones included; its
    # argument errors still read as a Python function's would.
    calls = [
        (mod._key, (), {}, "takes exactly 1 positional argument (0 given)"),
        (mod._key, ("a", "b"), {}, "takes exactly 1 positional argument (2 given)"),
        (mod._key, (), {"x": 1}, "got an unexpected keyword argument 'x'"),
        (mod._key, ("a",), {"value": "a"}, "got multiple values for keyword argument 'value'"),
        (mod._raise_section_limit, (1,), {}, "takes no arguments (1 given)"),
        (mod._raise_section_limit, (), {"x": 1}, "takes no keyword arguments"),
    ]
    for function, args, kwargs, message in calls:
        monkeypatch.setattr(function, "__name__", name)
        for invoke in (function, lambda *a, f=function, **k: type(f).__call__(f, *a, **k)):
            with pytest.raises(TypeError) as caught:
                invoke(*args, **kwargs)
            assert str(caught.value) == f"{name}() {message}"
    with pytest.raises(TypeError) as caught:
        type(mod._key).__call__(mod._key, **{1: 2})
    assert str(caught.value) == f"{name}() keywords must be strings"


def test_keywords_and_mapping_calls(mod):
    assert mod._key(value="ABC") == "abc"
    assert [t.text for t in mod._tokens(text=" a b ")] == ["a", "b"]
    assert mod._key(*["ĐÀ"], **{}) == "đà"
    call = type(mod._key).__call__
    assert call(mod._key, "ĐÀ") == call(mod._key, value="ĐÀ") == "đà"
    assert call(mod.extract_search_terms, "Hà Nội và Huế", limit=1) == mod.extract_search_terms(
        "Hà Nội và Huế", 1
    )
    # The host rejects a non-string key itself, in its own words.
    with pytest.raises(TypeError, match="keywords must be strings"):
        mod._key(**{1: 2})


def test_wrong_argument_types_fail_at_first_use(mod):
    with pytest.raises(TypeError):
        mod._key(5)
    with pytest.raises(TypeError):
        mod._tokens(5)
    with pytest.raises(TypeError):
        mod._is_token_character("ab")


def test_rebinding_a_function_and_a_constant(mod, monkeypatch):
    text = "Hà Nội và Huế"
    calls = []
    original = mod._key

    def spy(value):
        calls.append(value)
        return original(value).upper()

    monkeypatch.setattr(mod, "_key", spy)
    assert [t.key for t in mod._tokens(text)] == ["HÀ", "NỘI", "VÀ", "HUẾ"]
    assert calls == ["Hà", "Nội", "và", "Huế"]
    monkeypatch.undo()
    assert [t.key for t in mod._tokens(text)] == ["hà", "nội", "và", "huế"]

    monkeypatch.setattr(mod, "_Token", lambda *fields: fields)
    assert mod._tokens("a b") == [(0, 1, "a", "a"), (2, 3, "b", "b")]
    monkeypatch.undo()

    class Fake:
        @staticmethod
        def normalize(form, value):
            return "x" + value

    monkeypatch.setattr(mod, "unicodedata", Fake)
    assert mod._key("A") == "xa"


def test_functions_behave_like_functions(mod):
    import pickle

    assert pickle.loads(pickle.dumps(mod._key)) is mod._key
    assert repr(mod._key).startswith("<function _key at ")

    class Holder:
        method = mod._key

    assert Holder.method is mod._key
    assert "segment_vietnamese_text(text: 'str'" in _help_text(mod.segment_vietnamese_text)


def _help_text(obj) -> str:
    import pydoc

    return pydoc.render_doc(obj, renderer=pydoc.plaintext)


def test_importing_twice_gives_the_same_module(mod):
    import importlib

    assert importlib.import_module("app.planning.text") is mod
    module_spec = mod.__spec__
    assert importlib.util.module_from_spec(module_spec) is mod


def _run(code: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )


def test_second_module_object_is_refused():
    result = _run(
        """
        import importlib.util
        found = importlib.util.find_spec("app.planning.text")
        first = importlib.util.module_from_spec(found)
        second = importlib.util.module_from_spec(found)
        assert first is not second
        found.loader.exec_module(first)
        try:
            found.loader.exec_module(second)
        except RuntimeError as error:
            print(error)
        """
    )
    assert (
        result.stdout.strip()
        == "Module 'text' has already been imported. Re-initialisation is not supported."
    )


def test_second_interpreter_is_refused():
    result = _run(
        """
        import app.planning.text
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import app.planning.text")
        except Exception as error:
            print(type(error).__name__, error)
        """
    )
    assert (
        "Interpreter change detected - this module can only be loaded into one interpreter per process."
        in (result.stdout)
    )


def test_failed_import_leaves_nothing_behind():
    result = _run(
        """
        import sys, types
        import app.planning.contracts as real
        fake = types.ModuleType("app.planning.contracts")
        fake.__dict__.update({k: v for k, v in vars(real).items() if k != "TextSpan"})
        sys.modules["app.planning.contracts"] = fake
        try:
            import app.planning.text
        except ImportError as error:
            print("first:", error)
        assert "app.planning.text" not in sys.modules
        sys.modules["app.planning.contracts"] = real
        import app.planning.text as text
        print("second:", text._key("ĐÀ"), text.TextSpan is real.TextSpan)
        """
    )
    assert result.stdout.splitlines() == ["first: cannot import name TextSpan", "second: đà True"]


def test_import_takes_an_already_loaded_submodule_for_a_missing_name():
    result = _run(
        """
        import sys, types
        import app.projects.models as real
        fake = types.ModuleType("app.projects.models")
        sys.modules["app.projects.models"] = fake
        sys.modules["app.projects.models.ScriptRevisionPermission"] = real.ScriptRevisionPermission
        import app.planning.text as text
        print(text.ScriptRevisionPermission is real.ScriptRevisionPermission)
        """
    )
    assert result.stdout.strip() == "True", result.stderr


def test_rebinding_after_native_calls_and_back(mod, monkeypatch):
    # Native calls may remember that the namespace was intact; any change to
    # it must still be seen by the next call, and restoring it restores the
    # native answers.
    assert mod._key("A") == "a"
    monkeypatch.setattr(mod, "unicodedata", types.SimpleNamespace(normalize=lambda form, value: value + "!"))
    assert mod._key("A") == "a!"
    monkeypatch.undo()
    assert mod._key("A") == "a"
    monkeypatch.setitem(vars(mod), "unrelated_name", 1)
    assert mod._key("A") == "a"


def test_function_objects_take_part_in_garbage_collection(mod):
    # What a caller hangs on a function (its __dict__, __doc__, __defaults__,
    # __annotations__) is visible to the collector, so cycles through it are found.
    import gc

    function = mod._key
    marker = object()
    function.marker = marker
    try:
        assert gc.is_tracked(function)
        referents = gc.get_referents(function)
        assert function.__dict__ in referents
        assert marker in gc.get_referents(*referents)
    finally:
        del function.marker
