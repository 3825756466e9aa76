"""The --captions file: the sections as caption cues timed by the estimate, in WebVTT or SubRip.

A section becomes one or more cues of at most `CUE_LINES` lines of
`LINE_CHARS` characters and at most `CUE_SECONDS` each.  The section is cut
between words only, never inside a protected token (a date or an amount
written with spaces stays on one line), and preferably after clause
punctuation; among the cuts that respect those limits the one with the
fewest cues, ending at clause marks where it can and of even lengths, wins.
The section's time (from its start to its end on the plan's running clock)
is shared among its cues in proportion to each cue's own estimate, so the
cues of a section fill its time exactly and the last cue ends at the plan's
total.  A single word or protected token that is longer than a line stands
alone on its line, and one that alone takes longer than `CUE_SECONDS` is a
cue of its own that may: those are the only overruns.

The cue text is the section's text with every run of white space written as
one space.  WebVTT files carry the script-wide search terms in a NOTE block
at the top and each section's own terms in a NOTE block before its first
cue; SubRip has no comments, so its files hold the cues alone.  Both are
written by webvtt-py (imported only when captions are asked for), which also
escapes the text and refuses a cue it could not read back.
"""

from __future__ import annotations

import re
import unicodedata
from collections.abc import Sequence
from dataclasses import dataclass
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path
from typing import TYPE_CHECKING, Any

from app.editing.models import VoiceStyle
from app.planning import text as planning
from app.planning.textplan.core import (
    UsageError,
    clock_text,
    extra_install,
    join_items,
    role_words,
    write_file,
)

if TYPE_CHECKING:
    from types import ModuleType

    from app.planning.textplan.core import Plan, Section

# The caption formats, by the suffix of the file's name.
CAPTION_FORMATS = {".vtt": "vtt", ".srt": "srt"}
CAPTION_SUFFIXES = tuple(CAPTION_FORMATS)
LINE_CHARS = 42
CUE_LINES = 2
CUE_SECONDS = Decimal(7)
# A cue or a line preferably ends after one of these (closing quotes and brackets after it
# included).
CLAUSE_MARKS = ",;:—–…!?"
_CLOSING = "\"'”’»)]}"
_MILLISECOND = Decimal("0.001")
_WORD = re.compile(r"\S+")
# The cut's weights: every cue costs 1; one that ends without a clause mark costs this more,
# and one that leaves room on its lines up to this more (by the square of the room's share).
_UNMARKED_END = 0.6
_ROOM = 0.4
# How often the budget of a cue is narrowed when the section's share pushes a cue past the limit.
_BUDGET_ROUNDS = 8


@dataclass(frozen=True)
class Cue:
    """One caption: the section it belongs to, its lines and its time on the plan's clock."""

    section: int
    start: Decimal
    end: Decimal
    lines: tuple[str, ...]

    @property
    def text(self) -> str:
        return " ".join(self.lines)


def require_webvtt() -> ModuleType:
    """webvtt-py, or a UsageError saying how to get it."""
    try:
        import webvtt
    except ImportError:
        raise UsageError(
            "--captions needs webvtt-py, which is not installed (" + extra_install("captions") + ")"
        ) from None
    return webvtt


def display_width(text: str) -> int:
    """The characters a line shows: combining marks (of a decomposed letter) take no room."""
    return sum(1 for c in text if not unicodedata.combining(c))


@dataclass(frozen=True)
class _Piece:
    """Words that a cue never separates: one word, or the words of a protected token."""

    text: str
    width: int
    clause_after: bool


def _spaced_token_spans(text: str) -> list[tuple[int, int]]:
    """The spans of every occurrence of each protected token of `text` that holds white space
    (only there could a cut between words fall inside one).  Every occurrence is taken, not
    only the one the extraction chose: that may keep a few more words together, never fewer."""
    spans = []
    tokens = planning.extract_protected_tokens(text)
    for token in dict.fromkeys(t for t in tokens if any(c.isspace() for c in t)):
        cursor = text.find(token)
        while cursor >= 0:
            spans.append((cursor, cursor + len(token)))
            cursor = text.find(token, cursor + len(token))
    return spans


def pieces(text: str) -> list[_Piece]:
    """The section's words, joined where a protected token spans the space between them."""
    protected = _spaced_token_spans(text)
    words = list(_WORD.finditer(text))
    groups: list[list[str]] = []
    for index, word in enumerate(words):
        if index and any(s < words[index - 1].end() and word.start() < e for s, e in protected):
            groups[-1].append(word.group())
        else:
            groups.append([word.group()])
    result = []
    for group in groups:
        joined = " ".join(group)
        mark = joined.rstrip(_CLOSING)[-1:]
        result.append(_Piece(joined, display_width(joined), mark != "" and mark in CLAUSE_MARKS))
    return result


def _estimate(text: str, style: VoiceStyle) -> Decimal:
    return Decimal(str(planning.estimate_vietnamese_duration(text, style).seconds))


class _Cutter:
    """The cut of one section's pieces into cues, for a budget of seconds a cue may take by its
    own estimate."""

    def __init__(self, items: Sequence[_Piece], style: VoiceStyle) -> None:
        self.items = items
        self.style = style
        # widths[k]: the width of pieces 0..k-1 on one line, without the space after the last.
        self.widths = [0]
        for item in items:
            self.widths.append(self.widths[-1] + item.width + 1)
        self._estimates: dict[tuple[int, int], Decimal] = {}

    def text(self, start: int, end: int) -> str:
        return " ".join(item.text for item in self.items[start:end])

    def estimate(self, start: int, end: int) -> Decimal:
        key = (start, end)
        if key not in self._estimates:
            self._estimates[key] = _estimate(self.text(start, end), self.style)
        return self._estimates[key]

    def width(self, start: int, end: int) -> int:
        return self.widths[end] - self.widths[start] - 1

    def line_fits(self, start: int, end: int) -> bool:
        return end - start == 1 or self.width(start, end) <= LINE_CHARS

    def _widest(self, start: int, budget: Decimal) -> int:
        """The most pieces from `start` that fit one cue's lines and, by their estimate, the
        budget (one piece always does)."""
        end, count = start, len(self.items)
        for _ in range(CUE_LINES):
            if end == count:
                break
            line = end + 1
            while line < count and self.line_fits(end, line + 1):
                line += 1
            end = line
        # The estimate grows with the words: the longest run within the budget, by halving.
        low, high = start + 1, end
        if self.estimate(start, high) <= budget:
            return high
        while high - low > 1:
            middle = (low + high) // 2
            if self.estimate(start, middle) <= budget:
                low = middle
            else:
                high = middle
        return low

    def _cost(self, start: int, end: int) -> float:
        cost = 1.0
        if end < len(self.items) and not self.items[end - 1].clause_after:
            cost += _UNMARKED_END
        room = max(0, CUE_LINES * LINE_CHARS - self.width(start, end)) / (CUE_LINES * LINE_CHARS)
        return cost + _ROOM * room * room

    def cut(self, budget: Decimal) -> list[tuple[int, int]]:
        """The cues as ranges of pieces: the cheapest cut, found over every cue end."""
        count = len(self.items)
        best: list[float] = [0.0] + [float("inf")] * count
        back = [0] * (count + 1)
        for start in range(count):
            for end in range(start + 1, self._widest(start, budget) + 1):
                cost = best[start] + self._cost(start, end)
                if cost < best[end]:
                    best[end], back[end] = cost, start
        ranges = []
        end = count
        while end:
            ranges.append((back[end], end))
            end = back[end]
        return ranges[::-1]

    def lines(self, start: int, end: int) -> tuple[str, ...]:
        """A cue's lines: one if it fits, else the two-line break that ends the first line at a
        clause mark if it can and makes the lines most even."""
        if self.line_fits(start, end):
            return (self.text(start, end),)
        breaks = [k for k in range(start + 1, end) if self.line_fits(start, k) and self.line_fits(k, end)]
        split = min(
            breaks,
            key=lambda k: (
                not self.items[k - 1].clause_after,
                abs(self.width(start, k) - self.width(k, end)),
            ),
        )
        return (self.text(start, split), self.text(split, end))


def section_cues(section: Section, style: VoiceStyle) -> list[Cue]:
    """The cues of one section, filling its time from `start_seconds` to `end_seconds`."""
    items = pieces(section.span.text)
    if not items:
        return []
    cutter = _Cutter(items, style)
    start, end = Decimal(section.start_seconds), Decimal(section.end_seconds)
    span = end - start
    whole = _estimate(cutter.text(0, len(items)), style)
    # A cue's own estimate may take this much; the section's share scales it to its time.
    budget = CUE_SECONDS * whole / span if span > 0 else CUE_SECONDS
    for _ in range(_BUDGET_ROUNDS):
        ranges = cutter.cut(budget)
        estimates = [cutter.estimate(a, b) for a, b in ranges]
        total = sum(estimates, Decimal(0))
        longest = max(
            (e * span / total for (a, b), e in zip(ranges, estimates, strict=True) if b - a > 1),
            default=Decimal(0),
        )
        if longest <= CUE_SECONDS:
            break
        budget = budget * CUE_SECONDS / longest
    cues = []
    done = Decimal(0)
    previous = start
    for (a, b), own in zip(ranges, estimates, strict=True):
        done += own
        until = (
            end if b == len(items) else (start + span * done / total).quantize(_MILLISECOND, ROUND_HALF_UP)
        )
        cues.append(Cue(section.number, previous, until, cutter.lines(a, b)))
        previous = until
    return cues


def plan_cues(plan: Plan) -> list[Cue]:
    """Every section's cues, in order."""
    return [cue for section in plan.sections for cue in section_cues(section, plan.style)]


def _note(text: str) -> str:
    # "-->" is the one thing a NOTE block may not hold (a reader would take it for cue timings).
    return text.replace("-->", "- ->")


def section_note(section: Section) -> str:
    return _note(
        f"Section {section.number} ({role_words(section.role)}, {clock_text(section.start_seconds)}"
        f"–{clock_text(section.end_seconds)}): search terms: {join_items(section.search_terms)}"
    )


def script_note(plan: Plan) -> str:
    return _note(f"Search terms of the whole script: {join_items(plan.search_terms)}")


def captions(plan: Plan) -> Any:
    """The plan's cues as a webvtt-py `WebVTT`, with the notes of the search terms."""
    webvtt = require_webvtt()
    document = webvtt.WebVTT(header_comments=[script_note(plan)])
    by_number = {section.number: section for section in plan.sections}
    seen: set[int] = set()
    for index, cue in enumerate(plan_cues(plan), 1):
        caption = webvtt.Caption(
            webvtt.Timestamp.from_milliseconds(int(cue.start / _MILLISECOND)),
            webvtt.Timestamp.from_milliseconds(int(cue.end / _MILLISECOND)),
            identifier=str(index),
        )
        caption.text = list(cue.lines)
        if cue.section not in seen:
            seen.add(cue.section)
            caption.comments = [section_note(by_number[cue.section])]
        document.captions.append(caption)
    return document


def render(plan: Plan, suffix: str) -> str:
    """The captions file's text for a name ending in `suffix` (one of `CAPTION_SUFFIXES`)."""
    text: str = captions(plan).to_string(CAPTION_FORMATS[suffix.lower()])
    return text


def write(plan: Plan, path: str | Path) -> Path:
    """Write the captions of `plan` to `path` (UTF-8), in the format its suffix names.

    The path is taken as given: check it first (`files.check_output_path` with
    `CAPTION_SUFFIXES`).  A failure to write is a UsageError naming it.
    """
    target = Path(path)
    data = render(plan, target.suffix).encode("utf-8")
    return write_file(target, data)
