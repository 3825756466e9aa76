"""What the import leaves behind: the patterns and the import accounting.

The five patterns are made at import from matcher code the build compiled;
they must be the very patterns re.compile makes (equal objects, same flags
and groups, found in re's own cache as re.compile's results are), and no
helper of the set-up may stay in the namespace.  The application's modules
are imported through the import statement's machinery, so that the
interpreter's import-time report shows them as imports of their own.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys

import pytest

PATTERNS = {
    "_NON_WHITESPACE_PATTERN": 0,
    "_URI_PATTERN": 0,
    "_DATE_PATTERN": re.IGNORECASE,
    "_CURRENCY_PATTERN": re.IGNORECASE,
    "_NUMBER_PATTERN": 0,
}


@pytest.mark.parametrize("name, flags", PATTERNS.items())
def test_patterns_are_re_compile_patterns(mod, name, flags):
    pattern = getattr(mod, name)
    fresh = re.compile(pattern.pattern + "(?:)", flags)  # not from the cache
    again = re._compiler.compile(pattern.pattern, flags)
    assert type(pattern) is re.Pattern
    assert pattern == again and hash(pattern) == hash(again)
    assert (pattern.flags, pattern.groups, pattern.groupindex) == (
        fresh.flags,
        fresh.groups,
        fresh.groupindex,
    )
    samples = ["a 1.200,5 % đồng www.x.vn 12/05/2024 ngày 1 tháng 2 năm 2020 USD 5", "", "x" * 50]
    for sample in samples:
        assert [m.span() for m in pattern.finditer(sample)] == [m.span() for m in again.finditer(sample)]


def test_patterns_are_where_re_compile_keeps_them():
    # A fresh interpreter: the module's patterns are the cached results.
    script = (
        "import re, app.planning.text as t\n"
        f"flags = {dict(PATTERNS)!r}\n"
        "print(all(re.compile(getattr(t, n).pattern, f) is getattr(t, n) for n, f in flags.items()))\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["True"]


def test_no_set_up_helper_remains(mod):
    assert [name for name in vars(mod) if name.startswith("__apt")] == []


def test_application_modules_are_accounted_as_their_own_imports():
    env = dict(os.environ, PYTHONWARNINGS="ignore")
    report = subprocess.run(
        [sys.executable, "-X", "importtime", "-c", "import app.planning.text"],
        capture_output=True,
        text=True,
        check=True,
        env=env,
    ).stderr
    imported = {line.rsplit("|", 1)[-1].strip() for line in report.splitlines() if "|" in line}
    assert {"app.planning.text", "app.planning.contracts", "app.editing.models"} <= imported
