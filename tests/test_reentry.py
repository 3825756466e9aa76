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
import support

# Outcomes are the test kit's (`support.outcome`), compared in the child as
# outcomes and reported as text.
_PRELUDE = """
import contextlib, decimal, gc, json, signal, sys, threading
from decimal import Decimal
import app.planning._text_testing as testing
import app.planning.text as m
from app.editing.models import VoiceStyle
from app.planning.contracts import TextBoundary, TextSpan
from support import Outcome

def host(call):
    with testing.python_bodies(check=False):
        return outcome(call)

def reported(value):
    if isinstance(value, Outcome):
        return value.shown
    if isinstance(value, list | tuple):
        return [reported(item) for item in value]
    if isinstance(value, dict):
        return {key: reported(item) for key, item in value.items()}
    return value

def emit(**fields):
    print(json.dumps(reported(fields)))
"""


def run(body: str, timeout: float = 120) -> list[dict]:
    source = support.IMPORT_KIT + _PRELUDE + textwrap.dedent(body)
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


# Contract and record classes patched by a caller: a property in place of a
# field, their own comparison or hash.  The native bodies rely on the classes
# as they were at import; a patched class sends the call to the Python body
# before anything is read, so that each patched attribute runs as often, and
# in the same order, as the Python body runs it.
_PATCHES = {
    "span_text_rebinds_rate": (
        "def getter(self):\n"
        "    m.STYLE_RATES[VoiceStyle.natural] = Decimal('1.00')\n"
        "    calls.append(1)\n"
        "    return self.__dict__['text']\n"
        "TextSpan.text = property(getter)",
        "m.estimate_vietnamese_duration(SPAN)",
    ),
    "span_boundary": (
        "TextSpan.boundary_after = property(lambda self: (calls.append(1), TextBoundary.paragraph_break)[1])",
        "m.estimate_vietnamese_duration(SPAN)",
    ),
    "span_text_in_roles": (
        "def getter(self):\n"
        "    calls.append(1)\n"
        "    if len(calls) == 1:\n"
        "        SPANS[-1] = TextSpan(start=0, end=3, text='theo dõi kênh', boundary_after=TextBoundary.end)\n"
        "    return self.__dict__['text']\n"
        "TextSpan.text = property(getter)",
        "m.assign_section_roles(SPANS, DURATIONS)",
    ),
    "seconds_in_roles": (
        "DurationEstimate.seconds = property(lambda self: (calls.append(1), 99.0)[1])",
        "m.assign_section_roles(SPANS, DURATIONS)",
    ),
    "style_eq": (
        "def eq(self, other):\n"
        "    calls.append(1)\n"
        "    m.PAUSE_SECONDS = dict(m.PAUSE_SECONDS, terminal=Decimal('5'))\n"
        "    return str.__eq__(self, other)\n"
        "VoiceStyle.__eq__ = eq\nVoiceStyle.__hash__ = str.__hash__",
        "m.estimate_vietnamese_duration('một hai.', 'natural')",
    ),
    "boundary_eq": (
        "TextBoundary.__eq__ = lambda s, o: (calls.append(1), True)[1]\nTextBoundary.__hash__ = str.__hash__",
        "m.estimate_vietnamese_duration(SPAN)",
    ),
    "permission_eq": (
        "P.__eq__ = lambda s, o: (calls.append(1), True)[1]\nP.__hash__ = str.__hash__",
        "m.revise_script('Xin  chào ,thế giới', P.normalize_only)",
    ),
    "token_key": (
        "m._Token.key = property(lambda self: (calls.append(1), self.__dict__['key'][::-1])[1])",
        "m.extract_search_terms('Hà Nội mùa thu, Hà Nội đẹp lắm. Sông Hồng chảy qua Hà Nội.', 4)",
    ),
    "token_text_in_phrases": (
        "class S(str): pass\n"
        "m._Token.text = property(lambda self: (calls.append(1), S(self.__dict__['text']))[1])",
        "m._title_phrases(TOKENS, 'Hà Nội mùa thu, Sông Hồng chảy qua Hà Nội.')",
    ),
    "token_start_in_places": (
        "m._Token.start = property(lambda self: (calls.append(1), self.__dict__['start'])[1])",
        "m._place_phrases(TOKENS, 'Hà Nội mùa thu, Sông Hồng chảy qua Hà Nội.')",
    ),
    "boundary_member": (
        "type.__setattr__(TextBoundary, 'end', TextBoundary.sentence)",
        "m.segment_vietnamese_text('Một câu. Hai câu.')",
    ),
    "role_member": (
        "from app.editing.models import ScriptSectionRole\n"
        "type.__setattr__(ScriptSectionRole, 'hook', ScriptSectionRole.context)",
        "m.assign_section_roles(SPANS, DURATIONS)",
    ),
    "token_init": (
        "real_init = m._Token.__init__\n"
        "def init(self, *a, **k):\n"
        "    calls.append(1)\n"
        "    real_init(self, *a, **k)\n"
        "m._Token.__init__ = init",
        "m._tokens('Hà Nội mùa thu')",
    ),
    "token_new": (
        "def new(cls, *a, **k):\n    calls.append(1)\n    return object.__new__(cls)\nm._Token.__new__ = new",
        "m.extract_search_terms('Hà Nội mùa thu, Hà Nội đẹp lắm.', 4)",
    ),
    "change_kind_in_summary": (
        "from app.planning.contracts import ScriptRevisionChange\n"
        "ScriptRevisionChange.kind = property(lambda self: (calls.append(1), 'X' + self.__dict__['kind'])[1])",
        "m.revise_script('Xin  chào ,thế giới', P.normalize_only)",
    ),
}


@pytest.mark.parametrize("patch", sorted(_PATCHES))
def test_patched_classes(patch):
    setup, call = _PATCHES[patch]
    (result,) = run(
        f"""
from app.planning.contracts import DurationEstimate
from app.projects.models import ScriptRevisionPermission as P
SPAN = TextSpan(start=0, end=15, text="một hai ba bốn.", boundary_after=TextBoundary.sentence, exceeds_max_length=False)
SPANS_0 = m.segment_vietnamese_text("Bạn có biết điều này không? Hà Nội mùa thu rất đẹp. Tóm lại, đó là tất cả.")
DURATIONS_0 = [m.estimate_vietnamese_duration(s) for s in SPANS_0]
TOKENS = m._tokens('Hà Nội mùa thu, Sông Hồng chảy qua Hà Nội.')
RATES, PAUSES = dict(m.STYLE_RATES), dict(m.PAUSE_SECONDS)
outcome(lambda: {call})  # a first call before the patch
calls = []
{setup}
answers = []
for way in (outcome, host):
    SPANS, DURATIONS = list(SPANS_0), list(DURATIONS_0)
    m.STYLE_RATES, m.PAUSE_SECONDS = dict(RATES), dict(PAUSES)
    del calls[:]
    answers.append([way(lambda: {call}), len(calls)])
emit(native=answers[0], host=answers[1])
"""
    )
    assert result["native"] == result["host"]


def test_iterated_tokens_run_before_the_literal_tables_are_read():
    # A generator's code runs before the Python body reads the literal tables.
    results = run(
        """
T = "Xem https://kenh.vn/a, rồi gửi a.b@c.vn."
calls = {
    "extract": lambda g: m.extract_protected_tokens(T, g),
    "missing": lambda g: m.find_missing_protected_tokens(T, "x", g),
    "spans": lambda g: m._explicit_token_spans(T, g),
}
for name, call in calls.items():
    answers = []
    for way in (outcome, host):
        old = m._URI_TRAILING_PUNCTUATION, m._EMAIL_LOCAL_SPECIALS
        def tokens():
            m._URI_TRAILING_PUNCTUATION = ""
            m._EMAIL_LOCAL_SPECIALS = frozenset()
            yield "rồi"
        answers.append(way(lambda: call(tokens())))
        m._URI_TRAILING_PUNCTUATION, m._EMAIL_LOCAL_SPECIALS = old
    emit(name=name, native=answers[0], host=answers[1])
"""
    )
    assert len(results) == 3
    for result in results:
        assert result["native"] == result["host"], result


# Host code that walks the collector's objects while a result list is being
# filled (a gc callback, a signal handler): it must never meet an empty slot.
_LISTS = {
    "segment": "m.segment_vietnamese_text(T)",
    "literal_spans": "m._literal_spans(T)",
    "email_spans": "m._email_spans(T, 0, len(T))",
    "explicit_spans": "m._explicit_token_spans(T, ['Hà Nội'])",
    "sentence_ranges": "m._sentence_ranges(T, 0, len(T), m._protected_literal_mask(T), 10**6)",
    "split": "m._split_long_range(T, 0, len(T), TextBoundary.end, 130, m._protected_literal_mask(T), 10**6)",
    "tokens": "m._tokens(T)",
    "title": "m._title_phrases(m._tokens(T), T)",
    "place": "m._place_phrases(m._tokens(T), T)",
    "protected": "m.extract_protected_tokens(T)",
    "terms": "m.extract_search_terms(T)",
}


@pytest.mark.parametrize("call", sorted(_LISTS))
def test_result_lists_are_never_seen_half_built(call):
    (result,) = run(
        f"""
T = ("Bạn có biết? Giá 1.200 đồng, ngày 12 tháng 5 năm 2024; liên hệ a@b.vn — "
     "https://kenh.vn/x. Hà Nội mùa thu.\\n") * 400
def walk(phase, info):
    if phase == "start":
        for o in gc.get_objects():
            if type(o) is list:
                for x in o:
                    pass
expected = outcome(lambda: {_LISTS[call]})
gc.callbacks.append(walk)
gc.set_threshold(1)
try:
    value = {_LISTS[call]}  # only the call under the walks: its outcome is read after
finally:
    gc.set_threshold(700, 10, 10)
    gc.callbacks.remove(walk)
emit(same=outcome(lambda: value) == expected)
""",
        timeout=300,
    )
    assert result == {"same": True}


# Constants rebound to equal objects of their kind keep the native path, and
# native service resumes once a constant of another kind is bound back.
_EQUAL_REBINDS = {
    "DURATION_METHOD": ("''.join(['vietnamese', 'SyllableRateV1'])", "m.estimate_vietnamese_duration(T)"),
    "ROUND_HALF_UP": ("''.join(['ROUND_', 'HALF_UP'])", "m.estimate_vietnamese_duration(T)"),
    "MIN_MAX_SECTION_CHARS": ("int('100')", "m.segment_vietnamese_text(T, 120)"),
    "MAX_MAX_SECTION_CHARS": ("int('2000')", "m.segment_vietnamese_text(T, 2000)"),
}


@pytest.mark.parametrize("name", sorted(_EQUAL_REBINDS))
def test_equal_constants_keep_the_native_path(name):
    value, call = _EQUAL_REBINDS[name]
    (result,) = run(
        f"""
T = "Một, hai; ba — bốn. Năm! Giá 1.200 đồng, Hà Nội. " * 5
before = outcome(lambda: {call})
old = m.{name}
m.{name} = {value}
assert m.{name} is not old
start = testing.python_body_calls()
equal = outcome(lambda: {call})
native = testing.python_body_calls() == start
m.{name} = 1.5  # another kind: the Python body
other = outcome(lambda: {call}) == host(lambda: {call})
m.{name} = old
start = testing.python_body_calls()
again = outcome(lambda: {call})
emit(same=[equal, again] == [before] * 2, native=native, other=other, resumed=testing.python_body_calls() == start)
"""
    )
    assert result == {"same": True, "native": True, "other": True, "resumed": True}


# Daemon threads inside a call when the interpreter exits: finalisation ends
# each of them (pthread_exit) when it next takes the lock, at the end of a
# scan without it or in a Python body; the process still exits normally.
@pytest.mark.parametrize("bodies", ["native", "python"])
def test_daemon_threads_in_a_call_at_exit(bodies):
    source = _PRELUDE + textwrap.dedent(
        f"""
        import time
        python = {bodies == "python"}
        T = ("Bạn có biết? Giá 1.200 đồng; a@b.vn — https://kenh.vn/x. Hà Nội mùa thu.\\n") * (
            200 if python else 100000)
        def loop():
            while True:
                if python:
                    with testing.python_bodies(check=False):
                        m.extract_protected_tokens(T)
                else:
                    m.extract_protected_tokens(T)
                    m._key(T)
        for _ in range(4):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.5)
        print("exiting", flush=True)
        """
    )
    done = subprocess.run(
        [sys.executable, "-c", support.IMPORT_KIT + source],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert (done.returncode, done.stdout) == (0, "exiting\n"), done.stderr[-2000:]


def test_native_service_resumes_once_a_patch_is_undone():
    (result,) = run(
        """
T = "Bạn có biết điều này không? Hà Nội mùa thu rất đẹp. Tóm lại, đó là tất cả."
calls = lambda: [m.segment_vietnamese_text(T), m.estimate_vietnamese_duration(T), m.extract_search_terms(T)]
expected = outcome(calls)
original = TextBoundary.end
type.__setattr__(TextBoundary, "end", TextBoundary.sentence)
TextSpan.text = property(lambda self: self.__dict__["text"])
patched = outcome(calls) == host(calls)
type.__setattr__(TextBoundary, "end", original)
del TextSpan.text
start = testing.python_body_calls()
again = outcome(calls)
emit(patched=patched, same=again == expected, native=testing.python_body_calls() == start)
"""
    )
    assert result == {"patched": True, "same": True, "native": True}
