"""The --html report: one self-contained page that shows a plan to the person who reads it.

The page holds the timeline as inline SVG; the section table (number,
start–end, role, seconds, first words, the section's own search terms), which
prints and, on a narrow screen, stacks each row as a labelled block; the
revised script as running text, each section shaded by its role and carrying
its number and seconds, where it stands and its role in words, and the kind of
cut after it; the protected tokens marked in place; the tokens the revision
really lost (the alarm) apart from those it only respaced, both listed and
marked in the original script; the revision's changes, the totals (in seconds
and h:mm:ss), the voice style and the search terms.

Everything is inline (styles, the picture) and nothing runs: the page needs
no script, and a Content-Security-Policy forbids loading anything at all.
Every piece of the script's own text is escaped, so markup in a script stays
text; a web address in the script becomes a link only when it is http or
https, with an escaped ``href``.

Bidirectional text: every section, token and list item is an isolate, so no
character of the script can reorder the page's own labels or another
section; and the characters that reorder or hide text (the bidi controls,
other format and control characters) are drawn where they stand, as
``⟨U+202E⟩``, each in an isolate of its own, which leaves it without effect.
Their code points stay in the page's text, so a copy of it is still the script.
A token with any of them, or with right-to-left letters, is not a link:
what a link's text reads is the address it opens.
"""

from __future__ import annotations

import bisect
import functools
import html
import ipaddress
import itertools
import os
import re
import sys
import unicodedata
from collections.abc import Sequence
from decimal import Decimal
from pathlib import Path
from typing import TYPE_CHECKING
from urllib.parse import urlsplit

from app.editing.models import ScriptSectionRole
from app.planning import text as planning
from app.planning.textplan.core import (
    BIDI_CONTROLS,
    HIDDEN_CATEGORIES,
    IGNORABLE_RANGES,
    LOST,
    RESPACED,
    SHAPING_RANGES,
    clock_text,
    count_text,
    hms_text,
    in_ranges,
    is_hidden,
    role_words,
    write_file,
)
from app.planning.textplan.timeline import bar_colours, lighter, role_colour

if TYPE_CHECKING:
    from app.planning.textplan.core import Plan, Section
    from app.planning.textplan.recording import Recording

REPORT_SUFFIXES = (".html", ".htm")
CONTENT_SECURITY_POLICY = (
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'"
)

# What each kind of boundary looks like where a section ends, and its reading.
BOUNDARY_MARKS = {
    "sentence": ("│", "sentence"),
    "safePunctuation": ("✂", "cut inside a sentence"),
    "lineBreak": ("↵", "line break"),
    "paragraphBreak": ("¶", "paragraph break"),
    "end": ("■", "end of the script"),
}

_SVG_WIDTH = 1000
_BAR_TOP = 8
_BAR_HEIGHT = 46
_AXIS_Y = _BAR_TOP + _BAR_HEIGHT + 6
_SVG_HEIGHT = _AXIS_Y + 26
_LABEL_CHAR_WIDTH = 7.5
# Bars narrower than this get no white edge; two shades tell neighbours of one role apart.
_SVG_EDGE_MIN = 5.0
_TICK_STEPS = (1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200)
# About how many characters of a section's start the section table shows.
FIRST_WORDS_CHARS = 60


def _e(value: object) -> str:
    """Text or attribute value, escaped (quotes included)."""
    return html.escape(str(value), quote=True)


def _seconds(value: float | Decimal) -> str:
    return f"{Decimal(str(value)):.2f}"


def _clock(seconds: float | Decimal) -> str:
    """m:ss (h:mm:ss past an hour), rounded to whole seconds."""
    whole = int(Decimal(str(seconds)).to_integral_value())
    hours, rest = divmod(whole, 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}" if hours else f"{minutes}:{secs:02d}"


def _css_name(value: str) -> str:
    return re.sub(r"[^A-Za-z0-9_-]", "-", value)


# The hidden characters (core.is_hidden) are drawn as ⟨U+XXXX⟩; in running text the shaping
# ones (core.SHAPING_RANGES) are left to shape their letters, in a token they are shown too.
# White space that the page lays out as such.
_LAYOUT_CONTROLS = "\t\n\r"
# Characters that may not stand in an address, whatever it parses to.
_NOT_IN_ADDRESS = "<>\"'`\\"
_RIGHT_TO_LEFT = ("R", "AL", "AN")
_HOST = re.compile(r"[a-z0-9_-]+(?:\.[a-z0-9_-]+)*\.?")
_NUMERIC_LABEL = re.compile(r"[0-9]+|0x[0-9a-f]*")


@functools.cache
def _hidden_and_spaces() -> tuple[tuple[int, ...], tuple[int, ...]]:
    """Every hidden code point, and every white space one but the space (one pass over the code points)."""
    hidden = {code for low, high in IGNORABLE_RANGES for code in range(low, high + 1)}
    spaces = []
    for code in range(sys.maxunicode + 1):
        character = chr(code)
        if unicodedata.category(character) in HIDDEN_CATEGORIES:
            hidden.add(code)
        if character.isspace() and character != " ":
            spaces.append(code)
    return tuple(sorted(hidden)), tuple(spaces)


@functools.cache
def _hidden_pattern(in_tokens: bool, spacing: bool = False) -> re.Pattern[str]:
    """The characters shown as ``⟨U+XXXX⟩``: in tokens every hidden one, in running text all but the
    layout's white space and the shaping ones; with `spacing`, white space other than the space too."""
    hidden, spaces = _hidden_and_spaces()
    codes = {
        code
        for code in hidden
        if in_tokens or not (chr(code) in _LAYOUT_CONTROLS or in_ranges(code, SHAPING_RANGES))
    }
    if spacing:
        codes.update(spaces)
    return re.compile("[" + "".join(re.escape(chr(code)) for code in sorted(codes)) + "]")


def code_point(character: str) -> str:
    return f"U+{ord(character):04X}"


def _shown(match: re.Match[str]) -> str:
    character = match.group()
    name = unicodedata.name(character, "")
    label = code_point(character)
    return (
        f'<span class="cc" data-cp="{label}" title="{_e(f"{label} {name}".rstrip())}">{_e(character)}</span>'
    )


def _text(value: str, *, token: bool = False, spacing: bool = False) -> str:
    """The script's own text as page text: escaped, each hidden character (in a `token`, every one;
    in running text, all but white space and the shaping joiners; with `spacing`, also white space
    other than the space) drawn as ``⟨U+XXXX⟩`` in an isolate of its own. The element's text is
    still `value`."""
    pattern = _hidden_pattern(token, spacing)
    out: list[str] = []
    cursor = 0
    for match in pattern.finditer(value):
        out.append(_e(value[cursor : match.start()]))
        out.append(_shown(match))
        cursor = match.end()
    out.append(_e(value[cursor:]))
    return "".join(out)


def visible_text(value: str) -> str:
    """`value` as plain text with its hidden characters written out as ``⟨U+XXXX⟩`` (for the title)."""
    return _hidden_pattern(True).sub(lambda m: f"⟨{code_point(m.group())}⟩", value)


def _breaks_address(character: str) -> bool:
    """Whether an address holding `character` would not read as what it opens: white space, any
    control, format, unassigned, private or hidden character, markup, or a right-to-left one."""
    return (
        character in _NOT_IN_ADDRESS
        or unicodedata.category(character)[0] in "CZ"
        or is_hidden(character)
        or unicodedata.bidirectional(character) in _RIGHT_TO_LEFT
    )


def _plain_host(host: str) -> bool:
    """Whether `host` (as urlsplit gives it, lower case) is written as a browser reads it: ASCII letters,
    digits, hyphens and dots, or an IP address in its usual form."""
    if ":" in host:
        try:
            ipaddress.IPv6Address(host)
        except ValueError:
            return False
        return True
    if not _HOST.fullmatch(host):
        return False
    # A browser reads a host whose last label is a number as an IPv4 address, in any of its spellings.
    if _NUMERIC_LABEL.fullmatch(host.rstrip(".").rsplit(".", 1)[-1]):
        try:
            return str(ipaddress.IPv4Address(host)) == host
        except ValueError:
            return False
    return True


def link_target(token: str) -> str | None:
    """The address a web-address token may link to: http(s) as written, ``www.`` under https, else None.

    Only an address that reads as what it opens is linked: no user info (``www.kenh.vn@evil.example``
    opens evil.example), an ASCII host without escapes, a valid port, and no character that is
    hidden, reorders the text or is white space (``https://kenh.vn/`` + U+202E + ``fdp.exe``).
    """
    if not token or any(_breaks_address(c) for c in token):
        return None
    candidate = "https://" + token if token[:4].lower() == "www." else token
    try:
        parts = urlsplit(candidate)
        parts.port  # noqa: B018 - raises ValueError for a port out of range
    except ValueError:
        return None
    if parts.scheme.lower() not in ("http", "https") or not parts.hostname:
        return None
    netloc = parts.netloc
    if "@" in netloc or "%" in netloc or not netloc.isascii() or not _plain_host(parts.hostname):
        return None
    return candidate


# --- where the tokens stand ------------------------------------------------------------------------


def _edge_ok(text: str, start: int, end: int) -> bool:
    """Whether text[start:end] stands on its own: not glued to a letter or digit, not inside a number."""
    token = text[start:end]
    before = text[start - 1] if start > 0 else ""
    after = text[end] if end < len(text) else ""
    if token[:1].isalnum() and before.isalnum():
        return False
    if token[-1:].isalnum() and after.isalnum():
        return False
    if token[:1].isdigit() and before in ".," and start > 1 and text[start - 2].isdigit():
        return False
    return not (token[-1:].isdigit() and after in ".," and text[end + 1 : end + 2].isdigit())


def locate_tokens(text: str, tokens: Sequence[str]) -> list[tuple[int, int]]:
    """Where each token of `tokens` (in text order, not overlapping) stands in `text`.

    Each is looked for after the previous one, as a whole (not part of a
    longer word or number); one that cannot be found is left out.
    """
    found: list[tuple[int, int]] = []
    cursor = 0
    for token in tokens:
        if not token:
            continue
        at = text.find(token, cursor)
        while at >= 0 and not _edge_ok(text, at, at + len(token)):
            at = text.find(token, at + 1)
        if at < 0:
            continue
        found.append((at, at + len(token)))
        cursor = at + len(token)
    return found


def lost_token_spans(original: str, lost: Sequence[str]) -> list[tuple[int, int]]:
    """Where the lost occurrences stand in the original script.

    The lost tokens are occurrences of the original's protected tokens, in
    order: they are matched, in order, against where those tokens stand.
    """
    return [span for span, _ in _placed(original, lost)]


def _placed(original: str, lost: Sequence[str]) -> list[tuple[tuple[int, int], int]]:
    """Each lost occurrence that can be placed in the original: its span, and its index in `lost`."""
    if not lost:
        return []
    spans = locate_tokens(original, planning.extract_protected_tokens(original))
    chosen: list[tuple[tuple[int, int], int]] = []
    position = 0
    for index, token in enumerate(lost):
        while position < len(spans) and original[spans[position][0] : spans[position][1]] != token:
            position += 1
        if position == len(spans):
            break
        chosen.append((spans[position], index))
        position += 1
    return chosen


# --- pieces of the page ----------------------------------------------------------------------------

# A mark in a text: its span and the element that shows it.
_Mark = tuple[int, int, str]


def _marked(text: str, start: int, end: int, marks: Sequence[_Mark]) -> str:
    """text[start:end] as page text, with the parts inside `marks` (in order, not overlapping)
    shown by their elements (which take the text of the part)."""
    out: list[str] = []
    cursor = start
    # The first mark that ends after `start`: the marks before it lie wholly before this piece.
    first = bisect.bisect_right(marks, start, key=lambda mark: mark[1])
    for a, b, kind in itertools.islice(marks, first, None):
        if a >= end:
            break
        a, b = max(a, start), min(b, end)
        if a >= b or a < cursor:
            continue
        out.append(_text(text[cursor:a]))
        out.append(_token_element(text[a:b], kind))
        cursor = b
    out.append(_text(text[cursor:end]))
    return "".join(out)


# What a token of each kind is called where it is marked.
TOKEN_KINDS = {
    "protected": "protected token",
    LOST: "lost by the revision",
    RESPACED: "respaced by the revision: only white space changed",
}


def _token_element(token: str, kind: str) -> str:
    if kind == "protected":
        target = link_target(token)
        if target is not None:
            return (
                f'<a class="tok" href="{_e(target)}" rel="noopener noreferrer" target="_blank" '
                f'title="{TOKEN_KINDS[kind]} (link)">{_e(token)}</a>'
            )
        return f'<mark class="tok" title="{TOKEN_KINDS[kind]}">{_text(token, token=True)}</mark>'
    return f'<mark class="{kind}" title="{TOKEN_KINDS[kind]}">{_text(token, token=True)}</mark>'


def time_range(section: Section) -> str:
    """Where `section` stands on the narration, start–end in m:ss.s."""
    return f"{clock_text(section.start_seconds)}–{clock_text(section.end_seconds)}"


def _section_title(section: Section) -> str:
    boundary = section.span.boundary_after.value
    reading = BOUNDARY_MARKS.get(boundary, ("", boundary))[1]
    over = " · longer than the section size" if section.span.exceeds_max_length else ""
    return (
        f"Section {section.number} · {role_words(section.role)} · {_seconds(section.duration.seconds)} s "
        f"from {time_range(section)} · then {reading}{over}"
    )


def _running_text(plan: Plan) -> str:
    """The revised script, each section an isolate carrying its badge (number and seconds), where it
    stands and its role (an empty element that shows them), and the cut after it."""
    revised = plan.revision.revised_script
    tokens = [(a, b, "protected") for a, b in locate_tokens(revised, plan.protected_tokens)]
    out: list[str] = []
    cursor = 0
    for section in plan.sections:
        span = section.span
        out.append(_text(revised[cursor : span.start]))
        role = _css_name(section.role.value)
        boundary = section.span.boundary_after.value
        classes = f"sec r-{role}" + (" over" if span.exceeds_max_length else "")
        out.append(
            f'<span class="{classes}" data-section="{section.number}" data-role="{_e(section.role.value)}" '
            f'data-seconds="{_seconds(section.duration.seconds)}" data-start="{_seconds(section.start_seconds)}" '
            f'data-end="{_seconds(section.end_seconds)}" data-boundary="{_e(boundary)}" '
            f'title="{_e(_section_title(section))}">'
            f'<span class="when" data-label="{_e(f"{time_range(section)} · {role_words(section.role)}")}"></span>'
        )
        out.append(_marked(revised, span.start, span.end, tokens))
        out.append("</span>")
        cursor = span.end
    out.append(_text(revised[cursor:]))
    return "".join(out)


def _ticks(total: float) -> list[float]:
    step = next((s for s in _TICK_STEPS if total / s <= 10), _TICK_STEPS[-1])
    while total / step > 10:
        step *= 2
    count = int(total // step)
    return [i * step for i in range(count + 1)]


def timeline_svg(plan: Plan, total_seconds: float | Decimal | None = None) -> str:
    """The sections along the time axis as inline SVG, coloured by role, numbered where the number fits
    (the axis runs to `total_seconds`, by default the plan's total)."""
    sections = plan.sections
    total = float(plan.total_seconds if total_seconds is None else total_seconds) or 1.0
    scale = _SVG_WIDTH / total
    parts = [
        f'<svg class="timeline" role="img" viewBox="0 0 {_SVG_WIDTH} {_SVG_HEIGHT}" '
        f'preserveAspectRatio="xMinYMin meet" xmlns="http://www.w3.org/2000/svg" '
        f'aria-label="{_e(f"Timeline: {len(sections)} sections, {_seconds(plan.total_seconds)} s")}">'
    ]
    narrow = [
        float(section.end_seconds - section.start_seconds) * scale < _SVG_EDGE_MIN for section in sections
    ]
    for section, colour, thin in zip(sections, bar_colours(plan, narrow), narrow, strict=True):
        x = float(section.start_seconds) * scale
        width = float(section.end_seconds - section.start_seconds) * scale
        separator = "" if thin else ' stroke="#ffffff" stroke-width="1"'
        parts.append(
            f'<g class="bar" data-bar="{section.number}"><title>{_e(_section_title(section))}</title>'
            f'<rect x="{x:.2f}" y="{_BAR_TOP}" width="{max(width, 0.5):.2f}" height="{_BAR_HEIGHT}" '
            f'fill="{colour}"{separator}/>'
        )
        label = str(section.number)
        if width >= len(label) * _LABEL_CHAR_WIDTH + 6:
            parts.append(
                f'<text x="{x + width / 2:.2f}" y="{_BAR_TOP + _BAR_HEIGHT / 2 + 5:.1f}" '
                f'text-anchor="middle" class="num">{label}</text>'
            )
        parts.append("</g>")
    parts.append(
        f'<line x1="0" y1="{_AXIS_Y}" x2="{_SVG_WIDTH}" y2="{_AXIS_Y}" stroke="#8a93a3" stroke-width="1"/>'
    )
    for tick in _ticks(total):
        x = tick * scale
        anchor = "start" if tick == 0 else ("end" if x > _SVG_WIDTH - 20 else "middle")
        parts.append(
            f'<line x1="{x:.2f}" y1="{_AXIS_Y}" x2="{x:.2f}" y2="{_AXIS_Y + 5}" stroke="#8a93a3"/>'
            f'<text x="{x:.2f}" y="{_AXIS_Y + 19}" text-anchor="{anchor}" class="tick">{_clock(tick)}</text>'
        )
    parts.append("</svg>")
    return "".join(parts)


def _total(seconds: float | Decimal) -> str:
    """A total as seconds and as h:mm:ss ("82.09 s · 0:01:22")."""
    return f"{_seconds(seconds)} s · {hms_text(seconds)}"


def _legend(plan: Plan) -> str:
    items = []
    for role in ScriptSectionRole:
        mine = [s for s in plan.sections if s.role is role]
        seconds = sum((Decimal(str(s.duration.seconds)) for s in mine), Decimal(0))
        detail = f"{count_text(len(mine), 'section')}, {_total(seconds)}" if mine else "none"
        items.append(
            f'<li class="{"" if mine else "unused"}"><span class="sw r-{_css_name(role.value)}"></span>'
            f'<b>{_e(role_words(role))}</b> <span class="muted">{_e(detail)}</span></li>'
        )
    return '<ul class="legend" aria-label="Roles">' + "".join(items) + "</ul>"


def _cut_legend() -> str:
    items = "".join(
        f'<li><span class="cutmark">{_e(mark)}</span> {_e(reading)}</li>'
        for mark, reading in BOUNDARY_MARKS.values()
    )
    return (
        f'<ul class="legend cuts" aria-label="Cuts">{items}'
        '<li><span class="when" data-label="start–end · role"></span> where the section stands</li>'
        '<li><mark class="tok">token</mark> protected</li></ul>'
    )


def _chips(items: Sequence[str], kind: str, empty: str) -> str:
    if not items:
        return f'<p class="muted">{_e(empty)}</p>'
    return (
        f'<ul class="chips {kind}">'
        + "".join(
            f"<li>{_token_element(item, 'protected') if kind == 'tokens' else _text(item, token=True)}</li>"
            for item in items
        )
        + "</ul>"
    )


def first_words(text: str, limit: int = FIRST_WORDS_CHARS) -> str:
    """The start of `text` on one line: its words up to about `limit` characters, then "…"."""
    words = text.split()
    flat = " ".join(words)
    if len(flat) <= limit:
        return flat
    cut = flat.rfind(" ", 0, limit)
    return (flat[:cut] if cut > limit // 2 else flat[: limit - 1]) + "…"


# The section table's columns: heading, and whether it holds a number (set to the right).
SECTION_COLUMNS = (
    ("#", True),
    ("start–end", False),
    ("role", False),
    ("seconds", True),
    ("first words", False),
    ("search terms", False),
)


def _section_table(plan: Plan) -> str:
    """Every section as a row: number, where it stands, its role in words, seconds, its first words
    and its own search terms (each cell labelled, for the narrow layout where rows stack)."""
    if not plan.sections:
        return '<p class="muted">The script has no sections.</p>'
    head = "".join(f"<th{' class=n' if right else ''}>{_e(name)}</th>" for name, right in SECTION_COLUMNS)
    rows = []
    for section in plan.sections:
        role = section.role.value
        cells = (
            str(section.number),
            _e(time_range(section)),
            f'<span class="sw r-{_css_name(role)}"></span>{_e(role_words(section.role))}',
            _seconds(section.duration.seconds),
            _text(first_words(section.span.text)),
            _chips(section.search_terms, "terms-of-section", "none"),
        )
        rows.append(
            f'<tr data-row="{section.number}">'
            + "".join(
                f'<td data-label="{_e(name)}"{" class=n" if right else ""}>{cell}</td>'
                for (name, right), cell in zip(SECTION_COLUMNS, cells, strict=True)
            )
            + "</tr>"
        )
    return f'<table class="sections"><thead><tr>{head}</tr></thead><tbody>{"".join(rows)}</tbody></table>'


def _respaced_chips(plan: Plan) -> str:
    items = "".join(
        f'<li><span class="was">{_text(loss.token, token=True, spacing=True)}</span> → '
        f"<span>{_text(loss.revised or '', token=True, spacing=True)}</span></li>"
        for loss in plan.respaced_tokens
    )
    return f'<ul class="chips respaced">{items}</ul>'


def _tokens_panel(plan: Plan) -> str:
    """The protected tokens, those the revision really lost (the alarm) and those it only respaced."""
    lost = [loss.token for loss in plan.really_lost_tokens]
    lost_block = (
        _chips(lost, "lost", "") + '<p class="muted">Marked in the original script below.</p>'
        if lost
        else '<p class="muted">Nothing: every protected token is still there.</p>'
    )
    respaced_block = (
        _respaced_chips(plan) + '<p class="muted">Only white space changed: every character is still in '
        "its place. Not a loss.</p>"
        if plan.respaced_tokens
        else '<p class="muted">None.</p>'
    )
    return (
        '<section class="panel" aria-labelledby="h-tokens"><h2 id="h-tokens">Protected tokens</h2>'
        f"{_chips(plan.protected_tokens, 'tokens', 'none')}"
        f'<h3 id="h-lost">Lost by the revision</h3>{lost_block}'
        f'<h3 id="h-respaced">Respaced by the revision</h3>{respaced_block}</section>'
    )


def _changes(plan: Plan) -> str:
    changes = plan.revision.changes
    if not changes:
        return '<p class="muted">The revision changed nothing.</p>'
    rows = "".join(f"<tr><td>{_e(c.kind)}</td><td class='n'>{c.count}</td></tr>" for c in changes)
    return f'<table class="changes"><thead><tr><th>change</th><th class="n">count</th></tr></thead><tbody>{rows}</tbody></table>'


def _breakable(value: str) -> str:
    """A camel-case name whose words may go to the next line (each an inline block), its text unchanged."""
    words = re.findall(r"[A-Z]?[^A-Z]+|[A-Z]+(?![^A-Z])", value) or [value]
    if "".join(words) != value:
        return _e(value)
    return "".join(f'<span class="w">{_e(word)}</span>' for word in words)


def _style() -> str:
    roles = "".join(
        f".r-{_css_name(role.value)}{{--c:{role_colour(role)};background:{lighter(role_colour(role), 0.17)}}}"
        f"span.sw.r-{_css_name(role.value)}{{background:{role_colour(role)}}}"
        for role in ScriptSectionRole
    )
    cuts = "".join(
        f'.sec[data-boundary="{name}"]::after{{content:"{mark}"}}'
        for name, (mark, _) in BOUNDARY_MARKS.items()
    )
    return _BASE_CSS + roles + cuts + _NARROW_CSS + _PRINT_CSS


_BASE_CSS = """
:root{--ink:#1d2330;--muted:#5f6878;--line:#e2e5eb;--bg:#f4f5f8;--c:#7a7a7a}
*{box-sizing:border-box}
html{-webkit-print-color-adjust:exact;print-color-adjust:exact}
body{margin:0;background:var(--bg);color:var(--ink);
font:16px/1.5 "DejaVu Sans","Noto Sans","Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
main{max-width:1120px;margin:0 auto;padding:28px 32px 48px}
h1{font-size:26px;margin:0 0 2px;letter-spacing:-.01em}
h2{font-size:15px;margin:0 0 12px;text-transform:uppercase;letter-spacing:.07em;color:var(--muted)}
.muted{color:var(--muted)}
.source{color:var(--muted);margin:0 0 18px;overflow-wrap:anywhere}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:12px;margin:0 0 16px}
.card{background:#fff;border:1px solid var(--line);border-radius:10px;padding:10px 14px;min-width:0}
.card .k{font-size:12px;text-transform:uppercase;letter-spacing:.06em;color:var(--muted)}
.card .v{font-size:20px;font-weight:700;line-height:1.3;overflow-wrap:anywhere}
.card .v small{font-size:14px;font-weight:400;color:var(--muted);white-space:nowrap}
.card .w{display:inline-block}
.card.alert{border-color:#d1495b;background:#fdf1f2}
.card.alert .v{color:#b0283a}
.panel{background:#fff;border:1px solid var(--line);border-radius:12px;padding:18px 22px;margin:0 0 16px;
min-width:0}
.grid2{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:16px}
.grid2 .panel{margin:0}
.grid2+.panel{margin-top:16px}
svg.timeline{display:block;width:100%;height:auto}
svg.timeline text{font-family:inherit}
svg.timeline .num{fill:#fff;font-size:13px;font-weight:700}
svg.timeline .tick{fill:var(--muted);font-size:12px}
.legend{display:flex;flex-wrap:wrap;gap:6px 20px;list-style:none;padding:0;margin:12px 0 0;font-size:14px}
.legend .unused{opacity:.5}
.sw{display:inline-block;width:14px;height:14px;border-radius:3px;vertical-align:-2px;margin-right:6px}
.legend.cuts{margin-top:6px;color:var(--muted)}
.cutmark{display:inline-block;min-width:1.1em;text-align:center;color:var(--ink);font-weight:700}
.script{white-space:break-spaces;overflow-wrap:anywhere;font-size:17px;line-height:2.15;margin:0}
.sec,.sec::before,.sec::after,.when,.when::before,mark,a,li,td,.cc{unicode-bidi:isolate}
.cc::before{content:"⟨" attr(data-cp) "⟩";font:700 11px/1 "DejaVu Sans Mono",monospace;color:#b0283a;
background:#fdf1f2;border:1px solid #f0b9c1;border-radius:3px;padding:0 2px;margin:0 1px;vertical-align:1px}
.sec{padding:4px 3px 4px 2px;border-radius:5px;box-shadow:inset 3px 0 0 var(--c);
-webkit-box-decoration-break:clone;box-decoration-break:clone}
.sec::before{content:attr(data-section) " · " attr(data-seconds) " s";font-size:11px;font-weight:700;
color:#fff;background:var(--c);border-radius:3px 0 0 3px;padding:1px 5px;margin:0 0 0 4px;vertical-align:2px;
white-space:nowrap;line-height:1.4;border:1px solid var(--c)}
.when::before{content:attr(data-label);font-size:11px;font-weight:600;color:var(--ink);background:#fff;
border:1px solid var(--c);border-left:0;border-radius:0 3px 3px 0;padding:1px 5px;margin:0 6px 0 0;
vertical-align:2px;white-space:nowrap;line-height:1.4}
.legend .when::before{--c:#8a93a3;border-left:1px solid var(--c);border-radius:3px;margin:0}
.sec::after{color:var(--c);font-weight:700;margin:0 2px 0 5px}
.sec.over{outline:2px dashed #b0283a;outline-offset:1px}
mark.tok,a.tok{background:#fff;color:inherit;border-radius:3px;padding:0 2px;
box-shadow:0 0 0 1px #30384a inset;font-weight:600}
a.tok{text-decoration:underline;text-decoration-thickness:1px;text-underline-offset:2px}
mark.lost{background:#fbd5da;color:#8c1d2c;border-radius:3px;padding:0 2px;box-shadow:0 0 0 1px #d1495b inset;
font-weight:700}
mark.respaced{background:#eef1f6;color:inherit;border-radius:3px;padding:0 2px;
box-shadow:0 0 0 1px #8a93a3 inset;text-decoration:underline dotted #5f6878;text-underline-offset:3px}
.original{white-space:break-spaces;overflow-wrap:anywhere;font-size:15px;line-height:1.9;margin:10px 0 0;
color:#3a4150}
.chips{display:flex;flex-wrap:wrap;gap:6px;list-style:none;padding:0;margin:0}
.chips li{background:var(--bg);border:1px solid var(--line);border-radius:11px;padding:2px 10px;font-size:14px;
min-width:0;max-width:100%;overflow-wrap:anywhere}
.chips.tokens li{background:none;border:0;padding:0}
.chips.lost li{background:#fdf1f2;border-color:#f0b9c1;color:#8c1d2c;font-weight:600}
.chips.respaced li{background:#fff}
.chips.respaced .was{color:var(--muted)}
.summary{margin:0 0 10px}
table{border-collapse:collapse;font-size:14px}
th,td{padding:3px 14px 3px 0;text-align:left;vertical-align:top;border-bottom:1px solid var(--line)}
th.n,td.n{text-align:right}
table.sections{width:100%}
table.sections th:last-child,table.sections td:last-child{padding-right:0}
table.sections td{overflow-wrap:anywhere}
table.sections td:nth-child(5){width:42%}
table.sections td:nth-child(-n+4){white-space:nowrap}
table.sections .chips{gap:3px}
table.sections .chips li{font-size:12px;padding:0 7px}
details summary{cursor:pointer;color:var(--muted)}
h3{font-size:14px;margin:14px 0 6px}
footer{color:var(--muted);font-size:13px;margin-top:8px}
"""
# Narrow screens (not paper, which keeps the table): one column, smaller figures, and the section table's rows as labelled blocks.
_NARROW_CSS = """
@media screen and (max-width:760px){.grid2{grid-template-columns:minmax(0,1fr)}main{padding:16px}
.panel{padding:14px 14px}.card .v{font-size:18px}
table.sections thead{display:none}
table.sections,table.sections tbody,table.sections tr,table.sections td{display:block;width:100%}
table.sections tr{border-bottom:1px solid var(--line);padding:6px 0}
table.sections td{border:0;padding:1px 0;white-space:normal}
table.sections td:nth-child(-n+4){display:inline-block;width:auto;margin-right:12px;white-space:nowrap}
table.sections td:nth-child(n+5){width:100%}
table.sections td::before{content:attr(data-label) " ";color:var(--muted);font-size:12px}
table.sections td.n{text-align:left}}
"""
# Paper: white, no shadows of the screen, nothing split inside a card, a row or a legend.
_PRINT_CSS = """
@page{margin:14mm}
@media print{body{background:#fff;font-size:12px}main{max-width:none;padding:0}
.cards{grid-template-columns:repeat(5,minmax(0,1fr));gap:8px}.card{padding:6px 10px}.card .v{font-size:15px}
.panel{border-color:#c9ced8;padding:10px 12px}
.card,tr,.legend li,.chips li,h2,h3{break-inside:avoid}h2,h3{break-after:avoid}
.script{font-size:14px;line-height:2}details summary{display:none}
a.tok{text-decoration:none}}
"""


def _recorded_panel(plan: Plan, recording: Recording | None, axis: Decimal) -> str:
    """The recorded timeline, on the estimated one's scale, and what the recording showed."""
    if recording is None:
        return ""
    from app.planning.textplan.recording import total_error

    error = total_error(plan, recording)
    facts = [f"{recording.path}, {_clock(recording.seconds)}, aligned by {recording.model}"]
    if error is not None:
        facts.append(f"the estimate is off by {error:+.2f} s")
    if recording.fit.syllables_per_second is not None:
        facts.append(f"the narrator reads {recording.fit.syllables_per_second} syllables/s")
    return (
        '<section class="panel" aria-labelledby="h-recorded"><h2 id="h-recorded">Recorded timeline</h2>'
        f"{timeline_svg(recording.recorded_plan(plan), axis)}"
        f'<p class="muted">{_text("; ".join(facts), token=True)}</p></section>\n'
    )


def render(plan: Plan, original: str, recording: Recording | None = None) -> str:
    """The whole page for `plan`, made from `original` (the script as given); with `recording`
    the recorded timeline beside the estimated one, both on one scale."""
    total = plan.total_seconds
    axis = total if recording is None else max(total, recording.seconds)
    revision = plan.revision
    losses = plan.token_losses
    marks = [(a, b, losses[index].kind) for (a, b), index in _placed(original, plan.lost_tokens)]
    lost = plan.really_lost_tokens
    respaced = plan.respaced_tokens
    count = len(plan.sections)
    cards = [
        ("Total duration", f"{_seconds(total)} s <small>{hms_text(total)}</small>", ""),
        ("Sections", str(count), ""),
        ("Voice style", _breakable(plan.style.value), ""),
        ("Revision", _breakable(revision.revision_mode.value), ""),
        (
            "Lost tokens",
            str(len(lost)) + (f" <small>{len(respaced)} respaced</small>" if respaced else ""),
            " alert" if lost else "",
        ),
    ]
    card_html = "".join(
        f'<div class="card{extra}"><div class="k">{_e(key)}</div><div class="v">{value}</div></div>'
        for key, value, extra in cards
    )
    original_html = _marked(original, 0, len(original), marks)
    summary = (
        "the lost tokens marked"
        if lost
        else ("the respaced tokens marked" if respaced else "as given, before the revision")
    )
    title = f"Narration plan: {plan.source}"
    return (
        "<!DOCTYPE html>\n"
        '<html lang="vi" dir="ltr">\n<head>\n<meta charset="utf-8">\n'
        f'<meta http-equiv="Content-Security-Policy" content="{_e(CONTENT_SECURITY_POLICY)}">\n'
        '<meta name="referrer" content="no-referrer">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        f"<title>{_e(visible_text(title))}</title>\n<style>{_style()}</style>\n</head>\n<body>\n<main>\n"
        f'<header><h1>Narration plan</h1><p class="source">{_text(plan.source, token=True)}</p></header>\n'
        f'<div class="cards">{card_html}</div>\n'
        '<section class="panel" aria-labelledby="h-timeline"><h2 id="h-timeline">Timeline</h2>'
        f"{timeline_svg(plan, axis)}{_legend(plan)}</section>\n"
        f"{_recorded_panel(plan, recording, axis)}"
        '<section class="panel" aria-labelledby="h-sections"><h2 id="h-sections">Sections</h2>'
        f"{_section_table(plan)}</section>\n"
        '<section class="panel" aria-labelledby="h-script"><h2 id="h-script">Revised script, by section</h2>'
        f'<p class="script">{_running_text(plan)}</p>{_cut_legend()}</section>\n'
        '<div class="grid2">'
        '<section class="panel" aria-labelledby="h-revision"><h2 id="h-revision">Revision</h2>'
        f'<p class="summary">{_e(revision.revision_summary)}</p>{_changes(plan)}</section>'
        '<section class="panel" aria-labelledby="h-terms"><h2 id="h-terms">Search terms</h2>'
        f"{_chips(plan.search_terms, 'terms', 'none')}"
        '<p class="muted">For the whole script; each section\'s own are in the section table.</p></section>'
        "</div>\n"
        f"{_tokens_panel(plan)}\n"
        '<section class="panel" aria-labelledby="h-original"><h2 id="h-original">Original script</h2>'
        f"<details{' open' if marks else ''}><summary>{summary}</summary>"
        f'<p class="original">{original_html}</p></details></section>\n'
        f"<footer>Voice style {_e(plan.style.value)}; sections of at most {plan.max_section_chars} "
        f"code points; durations by {_e(planning.DURATION_METHOD)}; total {_e(_total(total))}.</footer>\n"
        "</main>\n</body>\n</html>\n"
    )


def write(
    plan: Plan, original: str, path: str | os.PathLike[str], recording: Recording | None = None
) -> Path:
    """Write the page for `plan` (and `recording`, see `render`) to `path` (UTF-8) and return the
    path written.

    The path is taken as given: check it first (`files.check_output_path`
    with `REPORT_SUFFIXES`).  A failure to write is a UsageError naming it.
    """
    target = Path(path)
    data = render(plan, original, recording).encode("utf-8", "replace")
    return write_file(target, data)


__all__ = [
    "BIDI_CONTROLS",
    "CONTENT_SECURITY_POLICY",
    "REPORT_SUFFIXES",
    "link_target",
    "locate_tokens",
    "lost_token_spans",
    "is_hidden",
    "render",
    "timeline_svg",
    "visible_text",
    "write",
]
