"""Timing, memory and Python-body helpers."""

from __future__ import annotations

import gc
import re
import statistics
import sys
import time
import tracemalloc
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any


@dataclass(frozen=True)
class Repeats:
    """How often a call is repeated: at least `minimum` times, then until
    `target` seconds are spent or `maximum` samples are taken."""

    minimum: int
    maximum: int
    target: float


def sample(thunk: Callable[[], Any], repeats: Repeats, first: float | None = None) -> list[float]:
    """Times of repeated calls of `thunk`, in seconds.  The collector is off
    while a call runs; its result is released outside the timed region.  A
    slow first call measured by the caller (`first`) counts as a sample."""
    samples: list[float] = []
    if first is not None and first >= 0.25:
        samples.append(first)
    clock = time.perf_counter
    gc.collect()
    enabled = gc.isenabled()
    gc.disable()
    try:
        while len(samples) < repeats.minimum or (
            sum(samples) < repeats.target and len(samples) < repeats.maximum
        ):
            started = clock()
            result = thunk()
            elapsed = clock() - started
            del result
            samples.append(elapsed)
    finally:
        if enabled:
            gc.enable()
    return samples


def timed_once(thunk: Callable[[], Any]) -> tuple[Any, float]:
    gc.collect()
    enabled = gc.isenabled()
    gc.disable()
    try:
        started = time.perf_counter()
        result = thunk()
        elapsed = time.perf_counter() - started
    finally:
        if enabled:
            gc.enable()
    return result, elapsed


def median(samples: list[float]) -> float:
    return statistics.median(samples)


def slope(points: list[tuple[float, float]]) -> float | None:
    """Least-squares slope of log(time) over log(size)."""
    import math

    usable = [(math.log(size), math.log(seconds)) for size, seconds in points if size > 0 and seconds > 0]
    if len(usable) < 2:
        return None
    mean_x = sum(x for x, _ in usable) / len(usable)
    mean_y = sum(y for _, y in usable) / len(usable)
    spread = sum((x - mean_x) ** 2 for x, _ in usable)
    if spread == 0:
        return None
    return sum((x - mean_x) * (y - mean_y) for x, y in usable) / spread


# -- memory -------------------------------------------------------------------
_STATUS_FIELD = re.compile(r"^(VmRSS|VmHWM):\s+(\d+)\s+kB", re.MULTILINE)


def _status() -> dict[str, int] | None:
    try:
        with open("/proc/self/status") as handle:
            found = dict(_STATUS_FIELD.findall(handle.read()))
        return {name: int(value) * 1024 for name, value in found.items()}
    except OSError:
        return None


def _reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
        return True
    except OSError:
        return False


def rss_growth(thunk: Callable[[], Any]) -> tuple[int | None, str]:
    """Growth of the resident set's high-water mark over one call, in bytes.

    On Linux the high-water mark is reset just before the call
    (/proc/self/clear_refs), so the growth is that of this call alone;
    elsewhere the getrusage maximum is compared, which only shows a call
    that goes beyond every earlier peak of the process."""
    gc.collect()
    if _status() is not None and _reset_peak():
        before = _status()["VmRSS"]
        result = thunk()
        peak = _status()["VmHWM"]
        del result
        return max(0, peak - before), "VmHWM after reset"
    import resource

    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result = thunk()
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    del result
    scale = 1 if sys.platform == "darwin" else 1024
    return (after - before) * scale, "ru_maxrss growth"


def traced_peak(thunk: Callable[[], Any]) -> int:
    """Peak of the host allocations traced by tracemalloc during one call."""
    gc.collect()
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        baseline = tracemalloc.get_traced_memory()[0]
        result = thunk()
        peak = tracemalloc.get_traced_memory()[1]
        del result
    finally:
        tracemalloc.stop()
    return max(0, peak - baseline)


# -- the Python bodies ---------------------------------------------------------------
# The testing aids are imported when first needed: they import the module,
# which the caller must import first (run.py raises the section limit before).


def python_bodies():
    """A block in which the library's calls run their Python bodies (the host
    path), failing on the way out if none did: `_text_testing.python_bodies()`."""
    from app.planning import _text_testing

    return _text_testing.python_bodies()


def python_body_calls(thunk: Callable[[], Any]) -> int:
    """How many calls Python bodies served while `thunk()` ran (its own and
    those its Python bodies made of other module functions)."""
    from app.planning import _text_testing

    start = _text_testing.python_body_calls()
    thunk()
    return _text_testing.python_body_calls() - start
