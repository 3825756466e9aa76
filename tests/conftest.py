"""Shared fixtures.

`mod` is the module under test.  `python_path()` makes the rest of a test run
every call through the module's Python bodies (and fails the test if none
ran); comparing such calls with the plain ones is how the tests hold the
native code and the Python bodies to the same answers.

A test taking `path` runs twice: as called ("native") and with every call
through the Python bodies ("host").

Inside hypothesis tests use the session-scoped `python_bodies` instead, the
context manager `with python_bodies(): ...`, for the block only (it too fails
if no Python body ran in it).  Both are `app.planning._text_testing`'s testing
switch; scaffolding shared by several test files is in `support.py`.
"""

from __future__ import annotations

import contextlib
import signal

import pytest

import app.planning._text_testing as testing
import app.planning.text as text_module

# A suite started in the background of a non-interactive shell inherits
# SIGINT ignored, and so would every interpreter the interrupt tests start;
# give them the interpreter's usual Ctrl-C (an exec resets a handled signal).
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session")
def mod():
    return text_module


@pytest.fixture
def python_path():
    """python_path(): the rest of the test runs the Python bodies."""
    with contextlib.ExitStack() as stack:
        entered = []

        def enter():
            if not entered:  # once per test; later calls keep it on
                stack.enter_context(testing.python_bodies())
                entered.append(True)

        yield enter


@pytest.fixture(params=["native", "host"])
def path(request, python_path):
    """Runs a test once as called, once with every call through the Python bodies."""
    if request.param == "host":
        python_path()
    return request.param


@pytest.fixture(scope="session")
def python_bodies():
    """python_bodies() -> context manager; usable inside @given tests."""
    return testing.python_bodies


@pytest.fixture
def fast_switching():
    """Make the interpreter switch threads every microsecond."""
    with testing.fast_switching():
        yield
