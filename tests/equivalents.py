"""Objects equal to a module attribute but not the same object.

Rebinding a module name to such an object sends the next calls of the
functions that read the name through their host-path bodies while leaving
their answers unchanged; the tests and the fuzz harnesses compare the two.
"""

from __future__ import annotations

import types


def equivalent(value):
    """An object that behaves like `value` but is not the same object."""
    if isinstance(value, types.ModuleType):
        proxy = types.ModuleType(value.__name__)
        proxy.__dict__.update(vars(value))
        return proxy
    if callable(value) and not isinstance(value, type):

        def wrapper(*args, **kwargs):
            return value(*args, **kwargs)

        return wrapper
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
