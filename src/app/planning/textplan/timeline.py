"""The --timeline picture: the sections as bars along the time axis, coloured by role.

The legend stands to the right of the axes, clear of the axis and its label;
a section's number is written on its bar only where it fits, so the picture
stays legible from a handful of sections to thousands.
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from pathlib import Path
from typing import TYPE_CHECKING, Any

from app.editing.models import ScriptSectionRole
from app.planning.textplan.core import UsageError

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
# Bars narrower than this many pixels get no white edge (it would hide their colour).
_EDGE_MIN_PIXELS = 4.0
_LABEL_PAD_PIXELS = 4.0
_BAR_HALF_HEIGHT = 0.35


def role_colour(role: ScriptSectionRole) -> str:
    return ROLE_COLOURS.get(role, OTHER_COLOUR)


def require_matplotlib() -> ModuleType:
    """pyplot on a non-interactive back end, or a UsageError saying how to get it."""
    os.environ.setdefault("MPLBACKEND", "Agg")
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        raise UsageError(
            "--timeline needs matplotlib, which is not installed (pip install 'app-planning-text[plot]')"
        ) from None
    return pyplot


def figure(plan: Plan) -> Any:
    """The timeline as a matplotlib figure, laid out and ready to save (close it when done)."""
    pyplot = require_matplotlib()
    fig: Any
    fig, axes = pyplot.subplots(figsize=(11, 2.4), layout="constrained")
    widths = [float(section.duration.seconds) for section in plan.sections]
    lefts: list[float] = []
    start = 0.0
    for seconds in widths:
        lefts.append(start)
        start += seconds
    total = max(start, 1.0)
    used = [role for role in ScriptSectionRole if any(s.role is role for s in plan.sections)]
    handles = [pyplot.Rectangle((0, 0), 1, 1, color=role_colour(role)) for role in used]
    axes.legend(
        handles,
        [role.value for role in used],
        loc="center left",
        bbox_to_anchor=(1.01, 0.5),
        frameon=False,
        title="role",
        alignment="left",
    )
    axes.set_yticks([])
    axes.set_xlim(0, total)
    axes.set_ylim(-0.5, 0.5)
    axes.set_xlabel("seconds")
    for side in ("left", "right", "top"):
        axes.spines[side].set_visible(False)
    axes.set_title(
        f"{plan.source}: {len(plan.sections)} sections, {start:.2f} s ({plan.style.value} voice)",
        loc="left",
        fontsize=11,
    )
    # Lay out once to learn how many pixels a second takes, then draw the bars and the numbers that fit.
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    pixels_per_second = axes.get_window_extent(renderer).width / total
    narrow = [w * pixels_per_second < _EDGE_MIN_PIXELS for w in widths]
    # One collection for all the bars: thousands of sections draw as fast as a few.
    axes.broken_barh(
        list(zip(lefts, widths, strict=True)),
        (-_BAR_HALF_HEIGHT, 2 * _BAR_HALF_HEIGHT),
        facecolors=bar_colours(plan, narrow),
        edgecolors=["none" if n else "white" for n in narrow],
        linewidths=0.8,
        gid="sections",
    )
    dropped = 0
    for section, left, seconds in zip(plan.sections, lefts, widths, strict=True):
        room = seconds * pixels_per_second - _LABEL_PAD_PIXELS
        label = None
        if room >= 8:
            label = axes.text(
                left + seconds / 2,
                0,
                str(section.number),
                ha="center",
                va="center",
                color="white",
                fontsize=8,
            )
            if label.get_window_extent(renderer).width > room:
                label.remove()
                label = None
        dropped += label is None
    if dropped:
        _number_axis(axes, lefts)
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


def _number_axis(axes: Any, lefts: list[float]) -> None:
    """Section numbers along the top where the bars are too narrow for their own."""
    count = len(lefts)
    step = next(s for s in (1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 10**9) if count / s <= 12)
    numbers = [1, *range(step, count + 1, step)] if step > 1 else list(range(1, count + 1))
    top = axes.secondary_xaxis("top")
    top.set_xticks([lefts[n - 1] for n in numbers], [str(n) for n in numbers], fontsize=8)
    top.set_xlabel("section", fontsize=9)
    top.tick_params(length=3)


def draw(plan: Plan, path: Path) -> None:
    fig = figure(plan)
    try:
        fig.savefig(path, dpi=120, bbox_inches="tight")
    finally:
        require_matplotlib().close(fig)
