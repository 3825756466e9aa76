"""The --timeline picture: the sections as bars along the time axis, coloured by role."""

from __future__ import annotations

import os
from pathlib import Path
from typing import TYPE_CHECKING, Any

from app.editing.models import ScriptSectionRole
from app.planning.textplan.cli import Plan, UsageError

if TYPE_CHECKING:
    from types import ModuleType

ROLE_COLOURS = {
    ScriptSectionRole.hook: "#d1495b",
    ScriptSectionRole.context: "#66a182",
    ScriptSectionRole.development: "#2e4057",
    ScriptSectionRole.climax: "#edae49",
    ScriptSectionRole.conclusion: "#00798c",
    ScriptSectionRole.call_to_action: "#8d6a9f",
}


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


def draw(plan: Plan, path: Path) -> None:
    pyplot = require_matplotlib()
    figure: Any
    figure, axes = pyplot.subplots(figsize=(11, 2.2))
    start = 0.0
    for section in plan.sections:
        seconds = float(section.duration.seconds)
        axes.barh(0, seconds, left=start, height=0.6, color=ROLE_COLOURS[section.role], edgecolor="white")
        if seconds >= 2.5:
            axes.text(start + seconds / 2, 0, str(section.number), ha="center", va="center", color="white")
        start += seconds
    used = [role for role in ScriptSectionRole if any(s.role is role for s in plan.sections)]
    handles = [pyplot.Rectangle((0, 0), 1, 1, color=ROLE_COLOURS[role]) for role in used]
    axes.legend(
        handles,
        [role.value for role in used],
        ncol=len(used) or 1,
        loc="upper center",
        bbox_to_anchor=(0.5, -0.45),
        frameon=False,
    )
    axes.set_yticks([])
    axes.set_xlim(0, max(start, 1.0))
    axes.set_xlabel("seconds")
    axes.set_title(f"{plan.source}: {len(plan.sections)} sections, {start:.2f} s ({plan.style.value} voice)")
    figure.tight_layout()
    try:
        figure.savefig(path, dpi=120, bbox_inches="tight")
    finally:
        pyplot.close(figure)
