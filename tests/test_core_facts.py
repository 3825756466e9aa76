"""Facts the core declares once for the scans that answer the ASCII range
from tables of their own."""

from __future__ import annotations

import array

import pytest

probe = pytest.importorskip("app.planning._text_unicode")


def test_the_ascii_facts_are_the_tables_flags():
    # ascii_flags (core/ascii.hpp), from which the literal scans' classes and
    # the search's ASCII table are built, against the generated tables.
    ascii, everything = array.array("H"), array.array("H")
    ascii.frombytes(probe.ascii_flags())
    everything.frombytes(probe.flags())
    assert list(ascii) == list(everything[:0x80])
