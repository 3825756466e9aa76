"""No argument makes a function crash the interpreter or read outside a buffer.

Every function is called with assorted values of every kind; each call must
either return or raise an ordinary exception (never SystemError, the sign of
a native body that broke the calling convention).  Run under the sanitizer build
this also catches out-of-bounds reads and undefined behaviour.
"""

from __future__ import annotations

import inspect
import subprocess
import sys
import textwrap

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import app.planning.text as text_module

# Every function object of the module's own function type.
NAMES = [name for name, value in vars(text_module).items() if type(value) is type(text_module._key)]


def _pool(mod):
    span = mod.TextSpan(start=0, end=5, text="Xin a", boundary_after=mod.TextBoundary.line_break)
    token = mod._Token(0, 3, "Hồ ", "hồ ")
    return [
        None,
        0,
        1,
        3,
        -1,
        -(2**70),
        2**70,
        True,
        2.5,
        "",
        "a",
        "Hà Nội. a@b.test, 1,5 USD!",
        "\ud800x",
        "😀 TP.HCM. N. V. An ...",
        " " * 40,
        b"abc",
        bytearray(),
        bytearray(b"\x01" * 40),
        bytearray(b"\x00" * 3),
        [],
        [span],
        [token, token],
        ["a", ""],
        (),
        ("bình luận",),
        {"a": 1},
        object(),
        span,
        token,
        mod.TextBoundary.end,
        mod.VoiceStyle.news,
        iter(["x"]),
    ]


@pytest.mark.parametrize("name", NAMES)
@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_any_arguments_return_or_raise(mod, name, data):
    function = getattr(mod, name)
    count = len(inspect.signature(function).parameters)
    pool = _pool(mod)
    args = [data.draw(st.sampled_from(pool)) for _ in range(count)]
    try:
        function(*args)
    except SystemError:
        # A native body returned NULL without an exception, or a result with one set.
        raise
    except Exception:
        pass


def test_all_functions_are_covered(mod):
    # Nothing else the module defines can be called: no function of another
    # type escapes the test above.
    defined = [
        name
        for name, value in vars(mod).items()
        if callable(value)
        and not isinstance(value, type)
        and getattr(value, "__module__", None) == mod.__name__
    ]
    assert defined == NAMES and "extract_search_terms" in NAMES


def test_mismatched_unicode_version_still_gives_host_answers():
    # With tables from another Unicode version the module must not trust them.
    code = textwrap.dedent(
        """
        import unicodedata
        real = unicodedata.unidata_version
        unicodedata.unidata_version = "0.0.0"
        import app.planning.text as text
        unicodedata.unidata_version = real
        sample = "Đà Nẵng, STRASSE e\\u0301 don't"
        print([t.text for t in text._tokens(sample)])
        print(text._key(sample))
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.stdout.splitlines() == [
        str(["Đà", "Nẵng", "STRASSE", "e\u0301", "don't"]),
        "đà nẵng, strasse é don't",
    ], result.stderr


@pytest.mark.parametrize("position", [0, 255, 256, 700, 5000])
@pytest.mark.parametrize("width", ["ệ", "😀"])
def test_lone_surrogate_anywhere_fails_the_utf8_check(mod, position, width):
    text = (width * 6000)[:position] + "\udc80" + width * 10
    calls = [
        lambda: mod.extract_protected_tokens(text),
        lambda: mod.find_missing_protected_tokens("a", text),
        lambda: mod.revise_script(text, mod.ScriptRevisionPermission.preserve_exactly),
        lambda: mod.segment_vietnamese_text(text),
    ]
    for call in calls:
        with pytest.raises(UnicodeEncodeError):
            call()
