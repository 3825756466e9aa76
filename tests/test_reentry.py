"""Host code that runs in the middle of a call, and data changed before the first call.

A native body may meet code of the caller's at an import, an attribute read,
a dict lookup, a garbage collection (its callbacks and finalizers) and every
poll point (signal handlers).  Each table below puts such code at those points
and checks that the call still gives the answer of the old or of the new
binding, that nothing crashes, and that no call imports anything.  Every case
runs in a fresh interpreter, since the first call of a process is the one that
used to derive data or import modules.
"""

from __future__ import annotations

import json
import subprocess
import sys
import textwrap

import pytest

_PRELUDE = """
import contextlib, decimal, gc, json, signal, sys, threading
from decimal import Decimal
import app.planning._text_testing as testing
import app.planning.text as m
from app.editing.models import VoiceStyle
from app.planning.contracts import TextBoundary, TextSpan

def outcome(call):
    try:
        value = call()
    except Exception as error:
        return ["raise", type(error).__name__, str(error)]
    if hasattr(value, "model_dump"):
        value = value.model_dump(mode="json")
    elif isinstance(value, list):
        value = [v.model_dump(mode="json") if hasattr(v, "model_dump") else str(v) for v in value]
    return ["value", repr(value)]

def host(call):
    with testing.python_bodies(check=False):
        return outcome(call)

def emit(**fields):
    print(json.dumps(fields))
"""


def run(body: str, timeout: float = 120) -> list[dict]:
    source = _PRELUDE + textwrap.dedent(body)
    done = subprocess.run(
        [sys.executable, "-c", source], capture_output=True, text=True, timeout=timeout, check=False
    )
    assert done.returncode == 0, done.stderr[-3000:]
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


# Calls of every public function on a text with literals, numbers and pauses.
_CALLS = """
TEXT = ("Bạn có biết? Giá 1.200 đồng, ngày 12 tháng 5 năm 2024; liên hệ a@b.vn — "
        "https://kenh.vn/x. Hà Nội mùa thu.\\n") * 40
SPANS = m.segment_vietnamese_text(TEXT)
SPANS_IN_ORDER, SPANS_REVERSED = list(SPANS), SPANS[::-1]
CALLS = {
    "estimate": lambda: m.estimate_vietnamese_duration(TEXT),
    "estimate_span": lambda: m.estimate_vietnamese_duration(SPANS[0], VoiceStyle.news),
    "tokens": lambda: m.extract_protected_tokens(TEXT),
    "missing": lambda: m.find_missing_protected_tokens(TEXT, TEXT[:50]),
    "revise": lambda: m.revise_script(TEXT, m.ScriptRevisionPermission.normalize_only),
    "segment": lambda: m.segment_vietnamese_text(TEXT, 300),
    "roles": lambda: m.assign_section_roles(SPANS, [m.estimate_vietnamese_duration(s) for s in SPANS]),
    "terms": lambda: m.extract_search_terms(TEXT, 4),
}
"""


def test_no_call_imports_anything():
    # An import hook sees every import a call makes; the module imports what
    # its bodies need with itself.  The hook also rebinds a rate, which a body
    # holding a borrowed reference to the old one would then read freed.
    (result,) = run(
        _CALLS
        + """
import builtins
seen = []
real_import = builtins.__import__
def hook(name, *args, **kwargs):
    seen.append(name)
    m.STYLE_RATES[VoiceStyle.natural] = Decimal("9.99")
    return real_import(name, *args, **kwargs)
answers = {}
for name, call in CALLS.items():
    builtins.__import__ = hook
    try:
        value = call()
    finally:
        builtins.__import__ = real_import
    answers[name] = outcome(lambda: value)
emit(seen=seen, rate=m.estimate_vietnamese_duration(TEXT).syllables_per_second)
"""
    )
    assert result["seen"] == []
    assert result["rate"] != 9.99


# Code run by a garbage collection in the middle of a call: a gc callback (as
# a finalizer would) changes the data the call reads.  Each answer must be the
# old binding's or the new one's, as the Python body gives them.
_CHANGES = {
    "rate": "m.STYLE_RATES[VoiceStyle.natural] = Decimal('3.1') if flip else Decimal('4.2')",
    "pause": "m.PAUSE_SECONDS['comma'] = Decimal('0.4') if flip else Decimal('0.25')",
    "rates_rebound": "m.STYLE_RATES = dict(m.STYLE_RATES)",
    "defaults": "m.estimate_vietnamese_duration.__defaults__ = (VoiceStyle.news if flip else VoiceStyle.natural,)",
    "stopwords": "m._STOPWORDS = frozenset(m._STOPWORDS | {'giá'}) if flip else frozenset(m._STOPWORDS - {'giá'})",
    "spans_reordered": "SPANS[:] = SPANS_REVERSED if flip else SPANS_IN_ORDER",
}


@pytest.mark.parametrize("change", sorted(_CHANGES))
def test_garbage_collection_changes_data_mid_call(change):
    results = run(
        _CALLS
        + f"""
state = {{"flip": False}}
def change(phase, info):
    if phase != "start":
        return
    flip = state["flip"] = not state["flip"]
    {_CHANGES[change]}
answers = {{}}
for name, call in CALLS.items():
    gc.collect()
    gc.callbacks.append(change)
    gc.set_threshold(1, 1, 1)
    try:
        got = [outcome(call) for _ in range(3)]
    finally:
        gc.set_threshold(700, 10, 10)
        gc.callbacks.remove(change)
    # Both bindings' answers, each through the Python body.
    possible = []
    for flip in (False, True):
        state["flip"] = flip
        exec({_CHANGES[change]!r})
        possible.append(host(call))
    emit(name=name, got=got, possible=possible)
"""
    )
    assert len(results) == 8
    for result in results:
        for got in result["got"]:
            assert got in result["possible"], result


def test_signal_handler_calls_the_module_at_poll_points():
    # A handler that calls every function while the main thread's long scan
    # runs without the lock: both the handler's calls and the outer call end,
    # each with its own answer (a hang here is a deadlock: the timeout fails it).
    (result,) = run(
        _CALLS
        + """
BIG = TEXT * 3000
expected_outer = m.revise_script(BIG, m.ScriptRevisionPermission.normalize_only).revised_script
MID = TEXT * 40  # long enough for the handler's own calls to release the lock and poll
CALLS["tokens_long"] = lambda: m.extract_protected_tokens(MID)
CALLS["revise_long"] = lambda: m.revise_script(MID, m.ScriptRevisionPermission.normalize_only)
CALLS["terms_long"] = lambda: m.extract_search_terms(MID)
expected = {name: outcome(call) for name, call in CALLS.items()}
inner = {"calls": 0, "wrong": []}
def handler(signum, frame):
    for name, call in CALLS.items():
        if outcome(call) != expected[name]:
            inner["wrong"].append(name)
    inner["calls"] += 1
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
try:
    outer = [m.revise_script(BIG, m.ScriptRevisionPermission.normalize_only).revised_script,
             len(m.extract_protected_tokens(BIG)), m.estimate_vietnamese_duration(BIG).seconds]
finally:
    signal.setitimer(signal.ITIMER_REAL, 0, 0)
emit(outer_ok=outer[0] == expected_outer, handled=inner["calls"], wrong=inner["wrong"])
""",
        timeout=300,
    )
    assert result == {"outer_ok": True, "handled": result["handled"], "wrong": []}
    assert result["handled"] > 0


# In-place changes of PAUSE_SECONDS before the first estimate of a process;
# each estimate must equal the Python body's, from the very first call.
_PAUSE_CHANGES = {
    "reordered": "v = m.PAUSE_SECONDS.pop('comma'); m.PAUSE_SECONDS['comma'] = v",
    "renamed": "m.PAUSE_SECONDS['line_break'] = m.PAUSE_SECONDS.pop('lineBreak')",
    "extra_key": "m.PAUSE_SECONDS['breath'] = Decimal('1')",
    "extra_odd_value": "m.PAUSE_SECONDS['breath'] = 1.5",
    "value_changed": "m.PAUSE_SECONDS['terminal'] = Decimal('0.9')",
    "cleared": "m.PAUSE_SECONDS.clear()",
    "equal_rebound": "m.PAUSE_SECONDS = dict(m.PAUSE_SECONDS)",
}


@pytest.mark.parametrize("change", sorted(_PAUSE_CHANGES))
def test_pause_changes_before_the_first_estimate(change):
    (result,) = run(
        f"""
TEXT = "Một, hai; ba — bốn. Năm!\\n" * 3
SPAN = TextSpan(start=0, end=len(TEXT), text=TEXT, boundary_after=TextBoundary.line_break, exceeds_max_length=False)
{_PAUSE_CHANGES[change]}
first = [outcome(lambda: m.estimate_vietnamese_duration(SPAN)), outcome(lambda: m.estimate_vietnamese_duration(TEXT))]
host_answers = [host(lambda: m.estimate_vietnamese_duration(SPAN)), host(lambda: m.estimate_vietnamese_duration(TEXT))]
emit(first=first, host=host_answers)
"""
    )
    assert result["first"] == result["host"]


def test_a_fallback_does_not_stick():
    # Once the bound data is of the served kind again, estimates are native.
    (result,) = run(
        """
TEXT = "Một, hai; ba — bốn. Năm!"
m.PAUSE_SECONDS["breath"] = 1.5            # before the first estimate; not a Decimal: the Python body serves
odd = outcome(lambda: m.estimate_vietnamese_duration(TEXT))
del m.PAUSE_SECONDS["breath"]
before = testing.python_body_calls()
again = outcome(lambda: m.estimate_vietnamese_duration(TEXT))
in_place = testing.python_body_calls() - before
m.PAUSE_SECONDS = dict(m.PAUSE_SECONDS)  # an equal dict of the same kind
before = testing.python_body_calls()
rebound = outcome(lambda: m.estimate_vietnamese_duration(TEXT))
emit(same=[again, rebound] == [odd] * 2, in_place=in_place, rebound=testing.python_body_calls() - before)
"""
    )
    assert result == {"same": True, "in_place": 0, "rebound": 0}


# Subclasses of host types whose Python-level attributes say other than their
# C-level state: the native estimate must not believe them.
# Each: the lying attribute, and the real setting it hides.
_LYING_CONTEXTS = {
    "prec": ("prec = property(lambda self: 28)", "prec=3"),
    "rounding": ("rounding = property(lambda self: decimal.ROUND_HALF_EVEN)", "rounding=decimal.ROUND_DOWN"),
    "emax": ("Emax = property(lambda self: 999999)", "Emax=0"),
    "traps": (
        "traps = property(lambda self: {s: False for s in (decimal.Inexact, decimal.Rounded)})",
        "traps=[decimal.Inexact, decimal.Rounded]",
    ),
}


@pytest.mark.parametrize("lie", sorted(_LYING_CONTEXTS))
def test_lying_decimal_context(lie):
    (result,) = run(
        f"""
class Lying(decimal.Context):
    {_LYING_CONTEXTS[lie][0]}
TEXT = "Một hai ba bốn năm sáu bảy tám chín mười, mười một. " * 7
decimal.setcontext(Lying({_LYING_CONTEXTS[lie][1]}))  # localcontext() would copy it to a plain Context
assert type(decimal.getcontext()) is Lying
got = outcome(lambda: m.estimate_vietnamese_duration(TEXT))
expected = host(lambda: m.estimate_vietnamese_duration(TEXT))
emit(got=got, expected=expected)
"""
    )
    assert result["got"] == result["expected"]
