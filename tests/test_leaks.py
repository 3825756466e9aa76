"""No call leaks memory, on success or on any error path, native or host path.

Each case is called in a warm-up batch and then in three equal batches; the
memory in use must not grow over every one of them.  Three meters are read after
each batch: tracemalloc's traced memory (Python objects, exactly), the C
allocator's bytes in use (native allocations, which tracemalloc never sees,
exactly) and the resident set size (after the allocator has returned its
free pages; coarse).  `test_the_check_sees_a_small_leak` holds the batch sizes and tolerances to
their purpose: one leaked small object, or one leaked 16-byte native block,
per call must exceed them.

Under the address sanitizer (preloaded) the resident size says nothing (freed
memory sits in quarantine): the sanitizer's own count of allocated bytes
stands in for the allocator's and the resident size is not read.
"""

from __future__ import annotations

import ctypes
import decimal
import gc
import os
import tracemalloc

import pytest

import app.planning.text as text_module
from app.planning.contracts import LocalPlannerError

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
PAGE = os.sysconf("SC_PAGE_SIZE")

# Calls per batch and tolerances.  Without a leak a batch moves traced memory
# by a few hundred bytes, the heap by at most 3 KiB and the resident size by
# at most a page.  A native leak of 8 or 16 bytes costs a 32-byte heap chunk
# per call (the sanitizer counts the bytes themselves): 48 KiB per native
# batch, 32 KiB per host-path batch, four times HEAP_TOLERANCE or more.  The
# resident size shows such a leak only when the heap has no free holes left
# for it to fill (in a fresh process, not after a few hundred other tests),
# so it guards against larger leaks and those outside the heap.  A
# Python-level leak costs at least a pointer per call: 8 KiB or more, four
# times TRACED_TOLERANCE; one small object, 24 bytes or more.  Under the
# sanitizer with the interpreter's own allocator off, the regular-expression
# scanners of the host path take some thousand calls longer to settle, hence
# the larger tolerance there.
CALLS = {"native": 1_500, "host": 1_000}
RSS_TOLERANCE = 16 * 1024
HEAP_TOLERANCE = 8 * 1024
TRACED_TOLERANCE = (8 if SANITIZED else 2) * 1024

m = text_module
S = m.TextBoundary
P = m.ScriptRevisionPermission
TEXT = (
    "Hà Nội, 2 tháng 9 năm 1945. Gặp Dr. Minh lúc 10:30; an.le@ví-dụ.vn, https://x.vn/a?b=1! "
    "Giá 1,5 USD — hết…\nPhố Hàng Bạc.\n\nHết."
)
SHORT = "Gặp Dr. Minh lúc 10:30, giá 1,5 triệu; xem — hết!"
PERIOD = TEXT.index("Dr.") + 2
MASK = m._protected_literal_mask(TEXT)
SHORT_MASK = bytearray(3)
SURROGATE = "Xin chào \ud800 bạn."
SPAN = m.TextSpan(start=0, end=10, text="Một hai ba", boundary_after=S.paragraph_break)
LONG_SPAN = m.TextSpan(start=0, end=300, text="Hãy xem. " + "chữ " * 80, boundary_after=S.end)
DURATION = m.estimate_vietnamese_duration(SPAN)
TOKENS = m._tokens(TEXT)
MANY_SENTENCES = "Câu. " * (m.MAX_SECTION_COUNT + 1)
NEW_LIST = object()  # an argument made afresh for every call: a new empty list


def case(label, name, *args, error=None, host=True, weight=1, context=None, patch=None, **kwargs):
    """One call, natively and through the Python bodies: `host` False where
    no body runs (an argument-binding error) or noted, `weight` divides the batch
    sizes of slow calls, `context` is a decimal context for the batches,
    `patch` rebinds module names (a host-path call)."""
    paths = ["host"] if patch else ["native", "host"] if host else ["native"]
    return [
        pytest.param(name, args, kwargs, error, weight, context, patch, path, id=f"{name}-{label}-{path}")
        for path in paths
    ]


CASES = [
    # Binding errors, raised before any body runs (vectorcall and tp_call).
    *case("too-many", "segment_vietnamese_text", TEXT, 200, 3, error=TypeError, host=False),
    *case("missing", "find_missing_protected_tokens", TEXT, error=TypeError, host=False),
    *case("unknown-keyword", "extract_search_terms", TEXT, limt=2, error=TypeError, host=False),
    *case("twice", "extract_search_terms", TEXT, text=TEXT, error=TypeError, host=False),
    *case("no-arguments", "_raise_section_limit", 1, error=TypeError, host=False),
    *case("no-keywords", "_raise_section_limit", x=1, error=TypeError, host=False),
    *case("tp-call", "__call__", m._key, value="A", x=1, error=TypeError, host=False),
    *case("tp-call-ok", "__call__", m.extract_search_terms, TEXT, limit=3),
    # Primitives.
    *case("ok", "_key", "ĐÀ Nẵng e\u0301 STRASSE"),
    *case("type", "_key", 5, error=TypeError),
    *case("ok", "_is_token_character", "ệ"),
    *case("two", "_is_token_character", "ab", error=TypeError),
    *case("ok", "_tokens", SHORT),
    *case("type", "_tokens", 5, error=TypeError),
    # Protected literals and tokens.
    *case("ok", "_is_email_local_character", "!"),
    *case("type", "_is_email_local_character", 5, error=TypeError),
    *case("ok", "_is_valid_email_span", "an@b.vn", 0, 2, 7),
    *case("start", "_is_valid_email_span", "an@b.vn", -1, 2, 7, error=IndexError),
    *case("at", "_is_valid_email_span", "an@b.vn", 0, 7, 7, error=IndexError),
    *case("end", "_is_valid_email_span", "an@b.vn", 0, 2, 8, error=IndexError),
    *case("type", "_is_valid_email_span", 5, 0, 2, 7, error=TypeError),
    *case("ok", "_email_spans", TEXT, 0, len(TEXT)),
    *case("start", "_email_spans", TEXT, len(TEXT) + 1, 0, error=IndexError),
    *case("end", "_email_spans", TEXT, 0, -1, error=IndexError),
    *case("ok", "_protected_literal_mask", TEXT),
    *case("surrogate", "_protected_literal_mask", SURROGATE),
    *case("type", "_protected_literal_mask", 5, error=TypeError),
    *case("ok", "_literal_spans", TEXT),
    *case("type", "_literal_spans", b"a@b.vn", error=TypeError),
    *case("ok", "_explicit_token_spans", TEXT, ("Nội", "Nội", "hết")),
    *case("blank", "_explicit_token_spans", TEXT, ("Nội", " "), error=ValueError),
    *case("surrogate", "_explicit_token_spans", TEXT, ("\udc80",), error=UnicodeEncodeError),
    *case("token-type", "_explicit_token_spans", TEXT, (5,), error=AttributeError),
    *case("iterable", "_explicit_token_spans", TEXT, 5, error=TypeError),
    *case("ok", "extract_protected_tokens", TEXT, ["Minh"]),
    *case("blank", "extract_protected_tokens", TEXT, [""], error=ValueError),
    *case("surrogate", "extract_protected_tokens", SURROGATE, error=UnicodeEncodeError),
    *case("type", "extract_protected_tokens", 5, error=AttributeError),
    *case("ok", "find_missing_protected_tokens", TEXT, "Hà Nội 1945", ("Minh",)),
    *case("surrogate", "find_missing_protected_tokens", TEXT, SURROGATE, error=UnicodeEncodeError),
    *case("blank", "find_missing_protected_tokens", TEXT, TEXT, ("\t",), error=ValueError),
    # Revision.
    *case("ok", "_change", NEW_LIST, "lineBreaks", 2),
    *case("zero", "_change", NEW_LIST, "lineBreaks", 0),
    *case("list", "_change", None, "lineBreaks", 1, error=AttributeError),
    *case("ok", "_normalize_punctuation_spacing", "Xin chào ,bạn .Hẹn gặp:mai!Nhé"),
    *case("type", "_normalize_punctuation_spacing", 5, error=TypeError),
    *case("normalize", "revise_script", "  Xin\r\nchào ,bạn  .\n\n\n\nHết", P.normalize_only),
    *case("preserve", "revise_script", TEXT, P.preserve_exactly),
    *case("rewrite", "revise_script", TEXT, P.freely_rewrite),
    *case("surrogate", "revise_script", SURROGATE, P.normalize_only, error=UnicodeEncodeError),
    *case("type", "revise_script", 5, P.normalize_only, error=AttributeError),
    # Segmentation.
    *case("ok", "_trim_range", "  a b  ", 0, 7),
    *case("start", "_trim_range", "  a b  ", 8, 7, error=IndexError),
    *case("end", "_trim_range", "  a b  ", 0, -1, error=IndexError),
    *case("type", "_trim_range", "  a b  ", "0", 7, error=TypeError),
    *case("ok", "_previous_token", TEXT, PERIOD),
    *case("index", "_previous_token", TEXT, len(TEXT), error=IndexError),
    *case("ok", "_is_protected_period", TEXT, PERIOD, MASK),
    *case("index", "_is_protected_period", TEXT, -1, MASK, error=IndexError),
    *case("mask", "_is_protected_period", TEXT, PERIOD, SHORT_MASK, error=ValueError),
    *case("mask-type", "_is_protected_period", TEXT, PERIOD, None, error=TypeError),
    *case("raise", "_raise_section_limit", error=LocalPlannerError),
    *case("ok", "_sentence_ranges", TEXT, 0, len(TEXT), MASK, 100),
    *case("limit", "_sentence_ranges", TEXT, 0, len(TEXT), MASK, 1, error=LocalPlannerError),
    *case("end", "_sentence_ranges", TEXT, 0, len(TEXT) + 1, MASK, 100, error=IndexError),
    *case("mask", "_sentence_ranges", TEXT, 0, len(TEXT), SHORT_MASK, 100, error=ValueError),
    *case("ok", "_is_safe_split_punctuation", TEXT, 6, MASK),
    *case("index", "_is_safe_split_punctuation", TEXT, len(TEXT), MASK, error=IndexError),
    *case("mask", "_is_safe_split_punctuation", TEXT, 6, SHORT_MASK, error=ValueError),
    *case("ok", "_split_long_range", TEXT, 0, len(TEXT), S.end, 40, MASK, 100),
    *case("limit", "_split_long_range", TEXT, 0, len(TEXT), S.end, 40, MASK, 1, error=LocalPlannerError),
    *case("maximum", "_split_long_range", TEXT, 0, len(TEXT), S.end, 0, MASK, 100, error=ValueError),
    *case("start", "_split_long_range", TEXT, -1, len(TEXT), S.end, 40, MASK, 100, error=IndexError),
    *case("mask", "_split_long_range", TEXT, 0, len(TEXT), S.end, 40, SHORT_MASK, 9, error=ValueError),
    *case("ok", "segment_vietnamese_text", TEXT, 120),
    *case("default", "segment_vietnamese_text", TEXT),
    *case("small", "segment_vietnamese_text", TEXT, 119, error=ValueError),
    *case("large", "segment_vietnamese_text", TEXT, 2001, error=ValueError),
    *case("surrogate", "segment_vietnamese_text", SURROGATE, error=UnicodeEncodeError),
    *case("type", "segment_vietnamese_text", 5, error=AttributeError),
    # Native only: through the Python bodies a batch of this call is a handful
    # of calls, too few for the meters to settle.
    *case(
        "limit", "segment_vietnamese_text", MANY_SENTENCES, error=LocalPlannerError, host=False, weight=200
    ),
    *case(
        "limit-small",
        "segment_vietnamese_text",
        TEXT,
        error=LocalPlannerError,
        patch={"MAX_SECTION_COUNT": 2},
    ),
    # Duration.
    *case("ok", "_terminal_count", TEXT, MASK),
    *case("mask", "_terminal_count", TEXT, SHORT_MASK, error=ValueError),
    *case("text", "estimate_vietnamese_duration", SHORT),
    *case("span", "estimate_vietnamese_duration", SPAN, m.VoiceStyle.news),
    *case("style", "estimate_vietnamese_duration", SHORT, "x", error=KeyError),
    *case("type", "estimate_vietnamese_duration", 5, error=TypeError),
    *case("context", "estimate_vietnamese_duration", SHORT, m.VoiceStyle.news, context={"prec": 6}),
    *case(
        "trap",
        "estimate_vietnamese_duration",
        SHORT,
        m.VoiceStyle.news,
        error=decimal.Inexact,
        context={"traps": [decimal.Inexact]},
    ),
    # Roles.
    *case("ok", "_contains_phrase", "Hãy BÌNH LUẬN nhé", m._CTA_PHRASES),
    *case("list", "_contains_phrase", "Hãy bình luận", ["bình luận"]),
    *case("type", "_contains_phrase", 5, m._CTA_PHRASES, error=TypeError),
    *case("ok", "assign_section_roles", [SPAN, LONG_SPAN, SPAN], [DURATION] * 3),
    *case("lengths", "assign_section_roles", [SPAN], [], error=ValueError),
    *case("seconds", "assign_section_roles", [LONG_SPAN], [None], error=AttributeError),
    *case("type", "assign_section_roles", 5, 5, error=TypeError),
    # Search.
    *case("ok", "_title_phrases", TOKENS, TEXT),
    *case("type", "_title_phrases", 5, TEXT, error=TypeError),
    *case("ok", "_place_phrases", TOKENS, TEXT),
    *case("type", "_place_phrases", [5], TEXT, error=AttributeError),
    *case("ok", "extract_search_terms", TEXT),
    *case("limit", "extract_search_terms", TEXT, 0, error=ValueError),
    *case("limit-type", "extract_search_terms", TEXT, "6", error=TypeError),
    *case("type", "extract_search_terms", 5, error=TypeError),
]


class _Mallinfo2(ctypes.Structure):
    _fields_ = [
        (field, ctypes.c_size_t)
        for field in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks")
        + ("fordblks", "keepcost")
    ]


def _heap_meter():
    """Bytes the C allocator has handed out and not taken back, less what
    tracemalloc keeps for itself: the sanitizer's count under it, else
    glibc's; None when neither exists."""
    process = ctypes.CDLL(None)
    if SANITIZED:
        allocated = process.__sanitizer_get_current_allocated_bytes
        allocated.restype = ctypes.c_size_t
    else:
        info = getattr(process, "mallinfo2", None)
        if info is None:
            return None
        info.restype = _Mallinfo2

        def allocated():
            current = info()
            return current.uordblks + current.hblkhd

    return lambda: allocated() - tracemalloc.get_tracemalloc_memory()


def _resident_meter():
    """The resident set size, after the allocator gave back its free pages."""
    if SANITIZED:
        return None
    trim = getattr(ctypes.CDLL(None), "malloc_trim", lambda pad: 0)

    def resident():
        trim(0)
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * PAGE

    return resident


# (what, how to read it, tolerance in bytes)
METERS = [
    ("traced memory", lambda: tracemalloc.get_traced_memory()[0], TRACED_TOLERANCE),
    ("heap in use", _heap_meter(), HEAP_TOLERANCE),
    ("resident memory", _resident_meter(), RSS_TOLERANCE),
]
METERS = [meter for meter in METERS if meter[1] is not None]


def _batch(call, count):
    for _ in range(count):
        try:
            call()
        except Exception:
            pass


def _growth(call, count):
    """Per meter, the least growth over each of three equal batches after a
    warm-up batch: a leak grows every one, the interpreter's own caches and
    free lists settle or grow only now and then."""
    readings = []
    tracemalloc.start()
    try:
        for size in (count // 2, count, count, count):
            _batch(call, size)
            gc.collect()
            readings.append([read() for _, read, _ in METERS])
    finally:
        tracemalloc.stop()
    return {
        what: min(after[i] - before[i] for before, after in zip(readings, readings[1:], strict=False))
        for i, (what, _, _) in enumerate(METERS)
    }


def _check(call, count):
    grown = _growth(call, count)
    for what, _, tolerance in METERS:
        assert grown[what] <= tolerance, f"{what} grew by {grown[what]} bytes over {count} calls"


def _target(name, args):
    if name == "__call__":  # the tp_call slot, not vectorcall
        function = args[0]
        return lambda *rest, **kwargs: type(function).__call__(function, *rest, **kwargs), args[1:]
    return getattr(text_module, name), args


@pytest.mark.parametrize(("name", "args", "kwargs", "error", "weight", "context", "patch", "path"), CASES)
def test_no_leak(mod, monkeypatch, python_path, name, args, kwargs, error, weight, context, patch, path):
    function, args = _target(name, args)
    for rebound, value in (patch or {}).items():
        monkeypatch.setattr(mod, rebound, value)
    if path == "host" and not patch:
        python_path()

    if NEW_LIST in args:
        position = args.index(NEW_LIST)

        def call():
            fresh = list(args)
            fresh[position] = []
            return function(*fresh, **kwargs)
    else:

        def call():
            return function(*args, **kwargs)

    with decimal.localcontext(**(context or {})):
        # The case does what its label says.
        if error is None:
            call()
        else:
            with pytest.raises(error):
                call()
        _check(call, max(CALLS[path] // weight, 10))


def test_every_public_and_indexed_function_is_covered():
    covered = {name for name, *_ in (p.values for p in CASES)}
    functions = {
        name
        for name, value in vars(text_module).items()
        if type(value).__name__ == "function" and value.__module__ == "app.planning.text"
    }
    assert functions <= covered


class _Leak:
    def __init__(self, kind):
        self.kept = []
        self.kind = kind
        self.malloc = ctypes.CDLL(None).malloc
        self.malloc.restype = ctypes.c_void_p
        self.malloc.argtypes = [ctypes.c_size_t]

    def __call__(self):
        text_module._key("A")
        if self.kind == "object":
            self.kept.append(object())
        else:
            self.malloc(16)


@pytest.mark.parametrize(
    ("kind", "path", "meters"),
    [
        ("object", "native", ["traced memory"]),
        ("object", "host", ["traced memory"]),
        ("native", "native", ["heap in use"]),
        ("native", "host", ["heap in use"]),
    ],
)
def test_the_check_sees_a_small_leak(kind, path, meters):
    grown = _growth(_Leak(kind), CALLS[path])
    for what, _, tolerance in METERS:
        if what in meters:
            assert grown[what] > tolerance, what
