"""Testing aids for app.planning.text, shared by its tests, fuzz harnesses and benchmarks.

Every function of the module has a native body and a Python body that serves
calls the native body does not (a rebound module name, an argument type it
does not take).  `python_bodies()` makes every call inside it run the Python
bodies, as if no native body existed, and checks on the way out that they
ran; comparing such calls with plain ones holds the two paths to the same
answers.  `equivalent()` makes an object equal to a module attribute but not
the same object, for tests of rebinding itself.
"""

from __future__ import annotations

import contextlib
import decimal
import sys
import types
from collections.abc import Iterator
from typing import Any

import app.planning.text as text

_function_type: Any = type(text._key)


def python_body_calls() -> int:
    """The number of calls served by Python bodies in this process so far."""
    return int(_function_type._python_body_calls())


@contextlib.contextmanager
def python_bodies(*, check: bool = True) -> Iterator[None]:
    """Run every call of the module's functions inside the block through the
    Python bodies.  With `check`, a block that raised nothing must have made
    at least one such call (else it did not test what it meant to)."""
    previous = _function_type._python_bodies(True)
    start = python_body_calls()
    try:
        yield
    finally:
        _function_type._python_bodies(previous)
    if check and python_body_calls() == start:
        raise AssertionError("no call inside python_bodies() ran a Python body")


@contextlib.contextmanager
def native_bodies() -> Iterator[None]:
    """The opposite: inside the block no Python body may serve a call (for
    tests and benchmarks that mean to measure the native path)."""
    start = python_body_calls()
    yield
    calls = python_body_calls() - start
    if calls:
        raise AssertionError(f"{calls} call(s) inside native_bodies() ran a Python body")


def equivalent(value: Any) -> Any:
    """An object that behaves like `value` but is not the same object."""
    if isinstance(value, types.ModuleType):
        proxy = types.ModuleType(value.__name__)
        proxy.__dict__.update(vars(value))
        return proxy
    if callable(value) and not isinstance(value, type):

        def wrapper(*args: Any, **kwargs: Any) -> Any:
            return value(*args, **kwargs)

        return wrapper
    if type(value) is int:
        copy = int(str(value))
        if copy is value:  # a small int: the interpreter keeps one of each
            raise TypeError(f"no equivalent for {value!r}")
        return copy
    if type(value) is decimal.Decimal:
        return decimal.Decimal(str(value))  # the same digits and exponent
    if isinstance(value, str):
        copy = "".join(list(value)) + "\0"
        return copy[:-1]
    if isinstance(value, frozenset):
        return frozenset(list(value))
    if isinstance(value, tuple):
        return tuple(list(value))
    if isinstance(value, dict):
        return dict(value)
    raise TypeError(f"no equivalent for {value!r}")


@contextlib.contextmanager
def fast_switching(interval: float = 1e-6) -> Iterator[None]:
    """Make the interpreter switch threads every `interval` seconds."""
    previous = sys.getswitchinterval()
    sys.setswitchinterval(interval)
    try:
        yield
    finally:
        sys.setswitchinterval(previous)
