"""The --timeline picture: the sections as bars along the time axis, coloured by role.

A long plan is drawn as rows, like lines of text: each row spans the same
stretch of time (a round one, 15 s to an hour, chosen so that a row holds
about `ROW_SECTIONS` sections), so that the bars stay wide enough to tell
apart and to number at any length, and the picture grows downwards instead
of squeezing hundreds of sections into one strip.  A plan of at most
`ROW_SECTIONS` sections is one row over its whole length.  The time axis of
every row is marked in m:ss (h:mm:ss from an hour on) at round steps, the
title names the script by its file name, and the legend stands to the right,
clear of the rows.  A section's number is written on its bar only where it
fits; a section that runs over the end of a row goes on at the start of the
next, numbered on its longer part.
"""

from __future__ import annotations

import math
import os
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

from app.editing.models import ScriptSectionRole
from app.planning.textplan.core import (
    UsageError,
    clock_text,
    count_text,
    extra_install,
    role_words,
    shown_text,
)

if TYPE_CHECKING:
    from types import ModuleType

    from app.planning.textplan.core import Plan

ROLE_COLOURS = {
    ScriptSectionRole.hook: "#d1495b",
    ScriptSectionRole.context: "#66a182",
    ScriptSectionRole.development: "#2e4057",
    ScriptSectionRole.climax: "#edae49",
    ScriptSectionRole.conclusion: "#00798c",
    ScriptSectionRole.call_to_action: "#8d6a9f",
}
# For a role this palette does not know yet.
OTHER_COLOUR = "#7d8491"
# About how many sections a row holds; the most rows a picture has (past that, rows hold more).
ROW_SECTIONS = 40
MAX_ROWS = 60
# The stretches of time a row may span, and the steps of the time ticks, in seconds.
ROW_SPANS = (15, 30, 60, 120, 180, 300, 600, 900, 1200, 1800, 3600)
TICK_STEPS = (1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200)
# At most this many ticks a row.
ROW_TICKS = 8
DPI = 120
_WIDTH_INCHES = 11.0
_ROW_INCHES = 0.62
_FRAME_INCHES = 1.0
# Bars narrower than this many pixels get no white edge (it would hide their colour).
_EDGE_MIN_PIXELS = 4.0
_LABEL_PAD_PIXELS = 4.0
_BAR_HALF_HEIGHT = 0.38


def role_colour(role: ScriptSectionRole) -> str:
    return ROLE_COLOURS.get(role, OTHER_COLOUR)


def require_matplotlib() -> ModuleType:
    """pyplot on a non-interactive back end, or a UsageError saying how to get it."""
    os.environ.setdefault("MPLBACKEND", "Agg")
    try:
        import matplotlib

        matplotlib.use("Agg")
        # Text is drawn by matplotlib itself, never by a TeX that a matplotlibrc may ask for.
        matplotlib.rcParams["text.usetex"] = False
        import matplotlib.pyplot as pyplot
    except ImportError:
        raise UsageError(
            "--timeline needs matplotlib, which is not installed (" + extra_install("plot") + ")"
        ) from None
    return pyplot


def tick_text(seconds: float) -> str:
    """A tick's time (a whole second) as m:ss, or h:mm:ss from an hour on."""
    return clock_text(round(seconds)).removesuffix(".0")


def tick_step(span: float, most: int = ROW_TICKS) -> int:
    """The smallest of `TICK_STEPS` that puts at most `most` ticks on `span` seconds."""
    return next(
        (s for s in TICK_STEPS if span / s <= most), TICK_STEPS[-1] * math.ceil(span / most / TICK_STEPS[-1])
    )


def row_span(total: float, sections: int) -> float:
    """The seconds one row spans: the whole plan for a few sections, else the longest of
    `ROW_SPANS` that holds about `ROW_SECTIONS` sections on average, and never more than
    `MAX_ROWS` rows."""
    if sections <= ROW_SECTIONS or total <= ROW_SPANS[0]:
        return max(total, 1.0)
    wanted = total * ROW_SECTIONS / sections
    span = max((s for s in ROW_SPANS if s <= wanted), default=ROW_SPANS[0])
    fewest = total / MAX_ROWS
    if span < fewest:
        span = next((s for s in ROW_SPANS if s >= fewest), ROW_SPANS[-1] * math.ceil(fewest / ROW_SPANS[-1]))
    return float(span)


def title_name(source: str) -> str:
    """The script's name for the title: the file's name, without its folders, its hidden
    characters and the bytes that are not UTF-8 as a line of text shows them (escapes), and its
    backslashes as they are (a title is not read back)."""
    name = os.path.basename(source.rstrip("/\\")) or source
    return "\\".join(shown_text(piece) for piece in name.split("\\"))


@dataclass(frozen=True)
class _Bar:
    row: int
    left: float
    width: float


def _bars(lefts: Sequence[float], widths: Sequence[float], span: float) -> list[list[_Bar]]:
    """Each section's parts, one a row it reaches (most sections have one)."""
    parts = []
    for left, width in zip(lefts, widths, strict=True):
        mine = []
        row = int(left // span)
        end = left + width
        while True:
            row_end = (row + 1) * span
            piece_end = min(end, row_end)
            mine.append(_Bar(row, left, piece_end - left))
            if end <= row_end or math.isclose(end, row_end):
                break
            left, row = row_end, row + 1
        parts.append(mine)
    return parts


def figure(plan: Plan) -> Any:
    """The timeline as a matplotlib figure, laid out and ready to save (close it when done)."""
    pyplot = require_matplotlib()
    from matplotlib.ticker import FuncFormatter, MultipleLocator

    widths = [float(section.duration.seconds) for section in plan.sections]
    lefts = [float(section.start_seconds) for section in plan.sections]
    total = float(plan.total_seconds)
    span = row_span(total, len(plan.sections))
    rows = max(1, math.ceil(total / span - 1e-9))
    fig: Any = pyplot.figure(
        figsize=(_WIDTH_INCHES, _FRAME_INCHES + rows * _ROW_INCHES), dpi=DPI, layout="constrained"
    )
    axes_list = fig.subplots(rows, 1, squeeze=False)[:, 0]
    step = tick_step(span)
    for row, axes in enumerate(axes_list):
        axes.set_xlim(row * span, (row + 1) * span)
        axes.set_ylim(-0.5, 0.5)
        axes.set_yticks([])
        axes.xaxis.set_major_locator(MultipleLocator(step))
        axes.xaxis.set_major_formatter(FuncFormatter(lambda value, _position: tick_text(value)))
        axes.tick_params(axis="x", labelsize=8, length=3)
        for side in ("left", "right", "top"):
            axes.spines[side].set_visible(False)
    axes_list[-1].set_xlabel("time (h:mm:ss)" if total >= 3600 else "time (m:ss)")
    used = [role for role in ScriptSectionRole if any(s.role is role for s in plan.sections)]
    handles = [pyplot.Rectangle((0, 0), 1, 1, color=role_colour(role)) for role in used]
    fig.legend(
        handles,
        [role_words(role) for role in used],
        loc="outside right upper",
        frameon=False,
        title="role",
        alignment="left",
    )
    fig.suptitle(
        f"{title_name(plan.source)}: {count_text(len(plan.sections), 'section')}, "
        f"{clock_text(plan.total_seconds)} ({plan.style.value} voice)",
        x=0.0,
        ha="left",
        fontsize=11,
        # The name as written: no mathtext ("$...$" in a file name), no TeX whatever matplotlibrc says.
        parse_math=False,
        usetex=False,
    )
    # Lay out once to learn how many pixels a second takes, then draw the bars and the numbers that fit.
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    pixels_per_second = axes_list[0].get_window_extent(renderer).width / span
    narrow = [w * pixels_per_second < _EDGE_MIN_PIXELS for w in widths]
    colours = bar_colours(plan, narrow)
    parts = _bars(lefts, widths, span)
    for row, axes in enumerate(axes_list):
        mine = [
            (bar, colour, thin)
            for bars, colour, thin in zip(parts, colours, narrow, strict=True)
            for bar in bars
            if bar.row == row
        ]
        # One collection a row for all its bars: thousands of sections draw as fast as a few.
        axes.broken_barh(
            [(bar.left, bar.width) for bar, _, _ in mine],
            (-_BAR_HALF_HEIGHT, 2 * _BAR_HALF_HEIGHT),
            facecolors=[colour for _, colour, _ in mine],
            edgecolors=["none" if thin else "white" for _, _, thin in mine],
            linewidths=0.8,
            gid="sections",
        )
    if rows > 1:
        # Each row names the sections it holds, so that rows of bars too narrow for numbers can be read.
        numbers: dict[int, list[int]] = {}
        for section, bars in zip(plan.sections, parts, strict=True):
            for bar in bars:
                numbers.setdefault(bar.row, []).append(section.number)
        for row, axes in enumerate(axes_list):
            held = numbers.get(row)
            if held:
                axes.set_yticks([0], [f"{held[0]}–{held[-1]}"], fontsize=8)
                axes.tick_params(axis="y", length=0)
    for section, bars in zip(plan.sections, parts, strict=True):
        bar = max(bars, key=lambda b: b.width)
        room = bar.width * pixels_per_second - _LABEL_PAD_PIXELS
        if room < 8:
            continue
        label = axes_list[bar.row].text(
            bar.left + bar.width / 2,
            0,
            str(section.number),
            ha="center",
            va="center",
            color="white",
            fontsize=8,
        )
        if label.get_window_extent(renderer).width > room:
            label.remove()
    return fig


def lighter(colour: str, share: float = 0.7) -> str:
    """`colour` (#rrggbb) mixed with white, keeping `share` of it."""
    red, green, blue = (int(colour[i : i + 2], 16) for i in (1, 3, 5))
    return "#" + "".join(f"{round(255 - (255 - c) * share):02x}" for c in (red, green, blue))


def bar_colours(plan: Plan, narrow: Sequence[bool]) -> list[str]:
    """Each bar's role colour; a narrow bar after one of the same role takes the other of two shades,
    so that sections too thin for an edge still show as separate bars."""
    colours: list[str] = []
    shade = False
    previous = None
    for section, thin in zip(plan.sections, narrow, strict=True):
        colour = role_colour(section.role)
        shade = thin and section.role is previous and not shade
        colours.append(lighter(colour) if shade else colour)
        previous = section.role
    return colours


def draw(plan: Plan, path: Path) -> None:
    fig = figure(plan)
    try:
        fig.savefig(path, dpi=DPI, bbox_inches="tight")
    finally:
        require_matplotlib().close(fig)
