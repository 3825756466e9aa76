"""Inputs the fuzz harnesses (tests/fuzz) turned up, with their answers.

Each row is called on the native body and, with its texts as a str subclass,
on the host path; both must give the expected result or raise the expected
exception.
"""

from __future__ import annotations

import decimal

import pytest
from support import HostStr, outcome, returned

import app.planning.text as text_module

TextBoundary = text_module.TextBoundary
Change = text_module.ScriptRevisionChange

# (function, arguments, decimal context or None, result or (exception type, message or None))
CASES = [
    # Two edits that undo each other: the blank before "%" goes, a space comes
    # after the comma; the text is unchanged and still counts two edits.
    ("_normalize_punctuation_spacing", ("0, %/0",), None, ("0, %/0", 2)),
    ("_normalize_punctuation_spacing", ("0 ,%/0",), None, ("0, %/0", 2)),
    # A one-character test given no character or two: the host's TypeError on
    # both paths (its wording names the argument's type, so only the kind).
    ("_is_token_character", ("",), None, (TypeError, None)),
    ("_is_email_local_character", ("ab",), None, (TypeError, None)),
    # Positions and masks out of range raise, never read past the text.
    ("_is_valid_email_span", ("a@b.c", 0, 5, 5), None, (IndexError, "at out of range")),
    ("_is_valid_email_span", ("a@b.c", 0, 1, 6), None, (IndexError, "end out of range")),
    ("_email_spans", ("a@b.c", -1, 5), None, (IndexError, "start out of range")),
    ("_trim_range", ("ab", 3, 0), None, (IndexError, "start out of range")),
    ("_trim_range", (" a", 2, 0), None, (2, 0)),
    ("_previous_token", ("a", True), None, (IndexError, "index out of range")),
    ("_previous_token", ("a", 2**64), None, (IndexError, "index out of range")),
    ("_is_protected_period", ("a.", 1, b"\x00\x00"), None, False),
    (
        "_is_protected_period",
        ("a.", 1, bytearray(1)),
        None,
        (ValueError, "protected mask is shorter than the text"),
    ),
    ("_is_safe_split_punctuation", ("a,", -(2**70), bytearray(2)), None, (IndexError, "index out of range")),
    (
        "_sentence_ranges",
        ("a.", 0, 2, bytearray(1), 5),
        None,
        (ValueError, "protected mask is shorter than the text"),
    ),
    (
        "_sentence_ranges",
        ("a. b", 0, 4, bytearray(4), -(10**30)),
        None,
        (text_module.LocalPlannerError, None),
    ),
    ("_split_long_range", ("ab", 0, 2, TextBoundary.end, 0, bytearray(2), 5), None, (ValueError, None)),
    # Any non-zero mask byte protects; a mask longer than the text is fine.
    ("_terminal_count", ("a.b!", bytearray(b"\x00\x07\x00\x00\xff")), None, 1),
    ("_terminal_count", ("a.b!", bytearray(b"\x00\x00\x00\x00\xff")), None, 2),
    # A narrow decimal context traps in the quantization on both paths.
    ("estimate_vietnamese_duration", ("Xin chào.",), {"prec": 2}, (decimal.InvalidOperation, None)),
]


def host_args(args):
    return tuple(HostStr(arg) if type(arg) is str else arg for arg in args)


@pytest.mark.parametrize(("name", "args", "context", "expected"), CASES)
@pytest.mark.parametrize("path", ["native", "host"])
def test_fuzz_finding(mod, name, args, context, expected, path):
    function = getattr(mod, name)
    call_args = args if path == "native" else host_args(args)
    with decimal.localcontext(**(context or {})):
        got = outcome(function, *call_args)
    if isinstance(expected, tuple) and expected and isinstance(expected[0], type):
        error, message = expected
        assert got.raised and issubclass(got[1], error), got
        if message is not None:
            assert got[3] == (message,)
    else:
        assert got == returned(expected)


def test_revision_counts_edits_that_undo_each_other(mod):
    result = mod.revise_script("0, %/0", mod.ScriptRevisionPermission.normalize_only)
    assert result.revised_script == "0, %/0"
    assert result.changes == [Change(kind="punctuationSpacing", count=2)]
