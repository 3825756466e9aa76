"""The vector passes under every implementation this processor runs.

The probe module holds its own copy of the core and runs each pass under the
implementation it is given, on the str's own storage: every implementation
must give what the plain C++ one gives, and that what the host's own string
functions say, on texts that put every code unit at every place of a block
of lanes, at each storage width.  The differential test files then run
again in a fresh interpreter with each implementation forced at import.
"""

from __future__ import annotations

import array
import os
import re
import subprocess
import sys

import pytest

import app.planning.text as t

probe = pytest.importorskip("app.planning._text_unicode")

VARIABLE = "APP_PLANNING_TEXT_VECTORS"
IMPLEMENTATIONS = probe.vector_implementations()
DEFAULT = IMPLEMENTATIONS[0]
HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK = 32  # the units of a word of candidate bits
# The most units a vector of the passes holds.
WIDEST_VECTOR = 32

# The code units of each storage width, and the one that keeps a text at
# that width.  Four-byte texts take the plane, and beyond it a stretch of
# each plane's values and those whose low half equals a unit the passes look
# for.
_NAMED_LOW = [ord(c) for c in "0123456789@.:/wWoOlLnN-, ;!?%"] + [0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x2026]
UNITS = {
    1: list(range(0x100)),
    2: list(range(0x10000)),
    4: list(range(0x10000))
    + sorted(
        set(range(0x10000, 0x110000, 251))
        | {plane << 16 | low for plane in range(1, 17) for low in _NAMED_LOW}
        | {0x10FFFF, 0x1FFFF, 0x10000}
    ),
}
KEEPER = {1: "", 2: "\u0100", 4: "\U0001f3ac"}


# The pairs the passes look for (a trigger after the unit before it, a space
# before a cluster, marks side by side), after the units in turn.
PAIRS = "w.W.w:/o:l:n:O:L:N:x:/ww..::@@.w-.-@0 \t  \n \u2028 \u2029 \r\n,.;:!?%\u2026\u2026,"


def every_lane_text(width: int) -> str:
    """Every unit of the width at every place of a block: the units in turn
    and the pairs, the run repeated BLOCK times, each copy one unit further
    on."""
    run = "".join(map(chr, UNITS[width])) + "".join(c for c in PAIRS if ord(c) < 1 << (8 * width))
    pad = (1 - len(run) - 1) % BLOCK + 1  # each copy plus its pad is 1 past a multiple of BLOCK
    return KEEPER[width] + "".join("x" * pad + run for _ in range(BLOCK)) + KEEPER[width]


TEXTS = {width: every_lane_text(width) for width in (1, 2, 4)}


def width_of(text: str) -> int:
    top = max(map(ord, text), default=0)
    return 1 if top < 0x100 else 2 if top < 0x10000 else 4


@pytest.mark.parametrize("width", [1, 2, 4])
def test_the_texts_have_their_width(width):
    assert width_of(TEXTS[width]) == width


def bits(data: bytes) -> int:
    """Bit k set for position k (the words of the passes are little-endian)."""
    return int.from_bytes(data, "little")


def positions(pattern: str, text: str) -> int:
    found = 0
    for match in re.finditer(pattern, text):
        found |= 1 << match.start()
    return found


# The candidates of each search: every position its exact test takes.
DIGITS = r"\d"
URI_TRIGGERS = r"(?<=[wW])\.|:(?=/)|(?<=[oOlLnN]):"


@pytest.fixture(scope="module")
def nfc_flagged():
    table = array.array("H")
    table.frombytes(probe.flags())
    return {c for c in range(len(table)) if table[c] & (1 << 8) and c >= 0x300}


# ---------------------------------------------------------------------------
# Choosing the implementation


def test_the_implementation_in_use():
    assert type(t._key)._vectors() == (os.environ.get(VARIABLE) or DEFAULT)
    assert "scalar" in IMPLEMENTATIONS


def _import(value: str) -> subprocess.CompletedProcess:
    code = "import app.planning.text as t; print(type(t._key)._vectors())"
    return subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        env=dict(os.environ, **{VARIABLE: value}),
    )


@pytest.mark.parametrize("name", IMPLEMENTATIONS)
def test_each_implementation_can_be_forced(name):
    done = _import(name)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == [name]


@pytest.mark.parametrize(
    "value", ["avx512", "SSE2", " scalar", [n for n in ("neon", "avx2") if n not in IMPLEMENTATIONS][0]]
)
def test_an_implementation_not_at_hand_fails_the_import(value):
    done = _import(value)
    assert done.returncode != 0
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: ")
    assert repr(value) in last and ", ".join(IMPLEMENTATIONS) in last


# ---------------------------------------------------------------------------
# Each pass, every unit at every lane


@pytest.fixture(scope="module", params=[1, 2, 4], ids=["1-byte", "2-byte", "4-byte"])
def width(request):
    return request.param


def under_each(run):
    """run(name) under every implementation, which must all agree; the
    answer."""
    answers = {name: run(name) for name in IMPLEMENTATIONS}
    expected = answers["scalar"]
    assert {name: answer == expected for name, answer in answers.items()} == dict.fromkeys(answers, True)
    return expected


def under_each_apart(run):
    """run(name) under every implementation, which may differ (the width of
    their vectors shows): the answers."""
    return [run(name) for name in IMPLEMENTATIONS]


def test_classifying_pass(width):
    text = TEXTS[width]
    digits, at_signs, uri_triggers, surrogate = under_each(lambda name: probe.candidates(name, text))
    assert bits(at_signs) == positions("@", text)
    for words, pattern in ((digits, DIGITS), (uri_triggers, URI_TRIGGERS)):
        wanted = positions(pattern, text)
        assert wanted & ~bits(words) == 0
    assert surrogate == (width == 2 or width == 4)


@pytest.mark.parametrize(("kind", "unit", "pattern"), [("digits", 0, DIGITS), ("uri", 0, URI_TRIGGERS)])
def test_search_words(width, kind, unit, pattern):
    text = TEXTS[width]
    words = under_each(lambda name: probe.search_words(name, text, kind, unit))
    assert positions(pattern, text) & ~bits(words) == 0


@pytest.mark.parametrize("unit", [0, ord("@"), 0xE9, 0x2026, 0xDFFF, 0xFFFF, 0x1F3AC])
def test_unit_search_words(width, unit):
    text = TEXTS[width]
    if unit >= 1 << (8 * width):
        return
    words = under_each(lambda name: probe.search_words(name, text, "units", unit))
    assert bits(words) == positions(re.escape(chr(unit)), text)


MARK_SETS = [",.!?;:%\u2026", ",;:", ".!?\u2026"]


@pytest.mark.parametrize("which", [0, 1, 2], ids=["pre", "clause", "terminals"])
def test_marks(width, which):
    text = TEXTS[width]
    marks = under_each(lambda name: probe.marks(name, text, which))
    assert bits(marks) == positions("[" + re.escape(MARK_SETS[which]) + "]", text)


CLUSTER_OTHER = "\t\n\v\f\r\u2028\u2029"


def test_skip_lone_spaces(width):
    # From places before each place where a cluster other than a lone space
    # may start, the pass skips none of them and stops within a vector of
    # the first.
    text = TEXTS[width] + "  " + " a " * 40
    starts = sorted(
        {m.start() for m in re.finditer(f"[{CLUSTER_OTHER}]", text)}
        | {m.start() for m in re.finditer(f" (?=[ {CLUSTER_OTHER}])", text)}
    )
    assert starts
    froms = sorted({max(0, s - d) for s in starts for d in (0, 1, 17, 33, 70)} | {0, len(text)})
    for i in froms:
        first = next((s for s in starts if s >= i), len(text))
        for stop in under_each_apart(lambda name, i=i: probe.skip_lone_spaces(name, text, i, len(text))):
            assert i <= stop <= first and first - stop <= WIDEST_VECTOR, (i, first, stop)


SURROGATE_NEIGHBOURS = [0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD7FF, 0xE000, 0x1D800, 0x1DFFF]


@pytest.mark.parametrize("length", [1, 31, 32, 33, 100, 4096])
def test_surrogates_at_every_place(length):
    for keeper in ("\u0100", "\U0001f3ac"):
        base = keeper + "a" * (length - 1)
        for unit in SURROGATE_NEIGHBOURS:
            for place in sorted({*range(min(length, 80)), *range(max(0, length - 80), length)}):
                text = base[:place] + chr(unit) + base[place + 1 :]
                expected = 0xD800 <= unit <= 0xDFFF
                assert under_each(lambda name, text=text: probe.surrogate(name, text)) == expected, (
                    unit,
                    place,
                )
    assert under_each(lambda name: probe.surrogate(name, "\xe9" * 100)) is False


def test_nfc_check_of_every_flagged_code_point(nfc_flagged):
    # Each code point the tables flag, at each place of a block, in texts of
    # each width (the quiet blocks of the letters with tones and of general
    # punctuation around it), is found; texts of every unflagged code point
    # are not.
    quiet = "Việt…"
    flagged = sorted(nfc_flagged)
    assert len(flagged) > 1000
    for index, c in enumerate(flagged):
        keeper = "\U0001f600" if index % 2 else "\u0100"
        place = index % (2 * WIDEST_VECTOR + 3)
        text = keeper + (quiet * 20)[:place] + chr(c) + quiet * 14
        assert under_each(lambda name, text=text: probe.nfc_may_change(name, text)), hex(c)
    for width in (2, 4):
        unflagged = "".join(
            chr(c) for c in UNITS[width] if c not in nfc_flagged and not 0xD800 <= c <= 0xDFFF
        )
        assert (
            under_each(lambda name, text=KEEPER[width] + unflagged: probe.nfc_may_change(name, text)) is False
        )


# The NFC composer's pass: units from U+0300 on outside two quiet stretches
# (stretches like those the core takes, none, and stretches at the edges of
# the units).
QUIET_STRETCHES = [
    ((0x1E00, 0x1EFF), (0x2000, 0x20CF)),
    ((0, 0), (0, 0)),
    ((0x300, 0x300), (0xFFF0, 0xFFFF)),
]


@pytest.mark.parametrize("quiet", QUIET_STRETCHES)
def test_nfc_marks(width, quiet):
    (low0, high0), (low1, high1) = quiet
    full = TEXTS[width]
    for text in (full, *(full[:k] for k in (1, 63, 64, 65, 130))):
        got = under_each(lambda name, text=text: probe.nfc_marks(name, text, low0, high0, low1, high1))
        assert len(got) == 8 * ((len(text) + 63) // 64)
        wanted = bytearray(len(got))
        for k, c in enumerate(map(ord, text)):
            if c >= 0x300 and not low0 <= c <= high0 and not low1 <= c <= high1:
                wanted[k >> 3] |= 1 << (k & 7)
        assert got == wanted


# ---------------------------------------------------------------------------
# The parts of a token (16-byte vectors in every implementation)

PRINTABLE = set(range(0x21, 0x7F))
ASCII_DOMAIN = {ord(c) for c in "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"}


def vector_scan(text: str, p: int, end: int, lanes: int, passes) -> tuple[int, bool]:
    """Whole vectors of `lanes` units from p up to end while every unit
    passes; the first that does not, or where fewer are left, and whether a
    dot was passed."""
    dot = False
    while end - p >= lanes:
        for k in range(p, p + lanes):
            if ord(text[k]) not in passes:
                return k, dot or "." in text[p:k]
        dot = dot or "." in text[p : p + lanes]
        p += lanes
    return p, dot


def dot_hyphen_model(text: str, p: int, n: int):
    """The marks of n units from p, sixteen units a vector."""
    if any(len(text) - (p + i) < 16 for i in range(0, n, 16)):
        return None
    piece = text[p : p + n]
    return (
        sum(1 << i for i, c in enumerate(piece) if c == "."),
        sum(1 << i for i, c in enumerate(piece) if c == "-"),
    )


def test_token_parts_of_every_unit(width):
    lanes = 16 // width
    step = 1 if width < 4 else 7
    for index, unit in enumerate(UNITS[width][::step]):
        place = index % 40
        text = ("ab.c-" * 9)[:place] + chr(unit) + ("x-y.z" * 14) + KEEPER[width]
        end = len(text) - 3
        n = min(64, len(text) - 1)
        got = under_each(lambda name, text=text, end=end, n=n: probe.token_parts(name, text, 0, end, n))
        printable = vector_scan(text, 0, len(text), lanes, PRINTABLE)[0]
        assert got == (
            printable,
            *vector_scan(text, 0, end, lanes, ASCII_DOMAIN),
            dot_hyphen_model(text, 0, n),
        ), hex(unit)


# ---------------------------------------------------------------------------
# The staging of protected pieces


def staged_form(piece: str) -> tuple[bytes, int]:
    w = width_of(piece)
    codec = {1: "latin-1", 2: "utf-16-le", 4: "utf-32-le"}[w]
    return piece.encode(codec, "surrogatepass"), w


def test_staging_of_pieces_of_every_length_and_unit(width):
    text = TEXTS[width]
    spans = []
    for length in range(0, 41):
        for start in range(length, len(text) - length, 4099 + length):
            spans.append((start, start + length))
        spans.append((len(text) - length, len(text)))
    spans.append((len(text) - 3, len(text) + 5))  # clipped to the text
    data, records = under_each(lambda name: probe.stage(name, text, spans))
    ends = [offset for offset, _, _ in records[1:]] + [len(data)]
    for (start, end), (offset, top, _), stop in zip(spans, records, ends, strict=True):
        piece = text[start:end]
        expected, w = staged_form(piece)
        assert data[offset:stop] == expected, (start, end)
        assert (1 if top < 0x100 else 2 if top < 0x10000 else 4) == w
        assert top >= max(map(ord, piece), default=0)


@pytest.mark.parametrize(
    "piece",
    [
        "1",
        "12 USD",
        "a@b.vn",
        "ệ" * 14,
        "ệ" * 16,
        "é" * 15,
        "x" * 9 + "ệ",
        "\U0001f3ac" * 3,
        "x\ud800",
        "x\uffffy",
        "\uffff" * 16,
        "ab" * 9,
    ],
)
def test_a_piece_stages_alike_wherever_it_lies(piece):
    # From vectors (sixteen units readable) or unit by unit (near the end),
    # in a text of each storage width.
    staged = []
    for keeper in ("", "\u0100", "\U0001f3ac"):
        start = len(keeper) + 1
        span = [(start, start + len(piece))]
        early = keeper + " " + piece + " " * 40
        late = keeper + " " + piece
        first = under_each(lambda name, text=early, span=span: probe.stage(name, text, span))
        last = under_each(lambda name, text=late, span=span: probe.stage(name, text, span))
        assert first == last
        staged.append(first)
    assert all(each == staged[0] for each in staged)


# ---------------------------------------------------------------------------
# The differential tests under each implementation

DIFFERENTIAL = [
    "test_vectors.py::test_the_implementation_in_use",
    "test_protected.py",
    "test_revision.py",
    "test_revision_search_widths.py",
    "test_search.py",
    "test_patterns.py",
]


@pytest.mark.parametrize("name", [n for n in IMPLEMENTATIONS if n != (os.environ.get(VARIABLE) or DEFAULT)])
def test_the_differential_tests_under_each_implementation(name):
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider", *DIFFERENTIAL],
        cwd=HERE,
        capture_output=True,
        text=True,
        env=dict(os.environ, **{VARIABLE: name}),
        timeout=900,
    )
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-2000:]
