"""Shared fixtures.

`mod` is the module under test.  `force_host` rebinds module names to equal
but distinct objects, so that the next calls of the functions that read those
names run their host-path bodies; comparing such calls with the plain ones is
how the tests hold the native code and the host path to the same answers.

Inside hypothesis tests use the session-scoped `host_path` instead, a context
manager factory: `with host_path("_key"): ...` rebinds for the block only.
"""

from __future__ import annotations

import contextlib
import sys

import pytest
from equivalents import equivalent

import app.planning.text as text_module


@pytest.fixture(scope="session")
def mod():
    return text_module


@pytest.fixture
def force_host(monkeypatch):
    """force_host("_tokens", "_CLOSING_PUNCTUATION"): rebind to equivalents."""

    def rebind(*names):
        for name in names:
            original = getattr(text_module, name)
            replacement = equivalent(original)
            assert replacement is not original
            monkeypatch.setattr(text_module, name, replacement)

    return rebind


@contextlib.contextmanager
def _host_path(*names):
    saved = {name: getattr(text_module, name) for name in names}
    try:
        for name, original in saved.items():
            replacement = equivalent(original)
            assert replacement is not original
            setattr(text_module, name, replacement)
        yield
    finally:
        for name, original in saved.items():
            setattr(text_module, name, original)


@pytest.fixture(scope="session")
def host_path():
    """host_path("_tokens") -> context manager; usable inside @given tests."""
    return _host_path


@pytest.fixture
def fast_switching():
    """Make the interpreter switch threads every microsecond."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)
