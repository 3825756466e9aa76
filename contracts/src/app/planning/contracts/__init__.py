"""Contract records, error and limits exchanged with ``app.planning.text``.

Stand-in for the application's own module: the application ships its own
``app.planning.contracts``; this one carries exactly the members the text
library relies on, so the library can be built and tested on its own.
"""

from __future__ import annotations

import enum
from typing import Any

from pydantic import BaseModel, ConfigDict

from app.editing.models import VoiceStyle
from app.projects.models import ScriptRevisionPermission

MIN_MAX_SECTION_CHARS = 120
MAX_MAX_SECTION_CHARS = 2000
DEFAULT_MAX_SECTION_CHARS = 600
# One segmentation call never yields more sections than this: about ten hours
# of narration at ordinary section sizes, far beyond any single script.
MAX_SECTION_COUNT = 5000


class TextBoundary(enum.StrEnum):
    sentence = "sentence"
    end = "end"
    safe_punctuation = "safePunctuation"
    line_break = "lineBreak"
    paragraph_break = "paragraphBreak"


class _Record(BaseModel):
    model_config = ConfigDict(frozen=True)


class TextSpan(_Record):
    start: int
    end: int
    text: str
    boundary_after: TextBoundary
    exceeds_max_length: bool = False


class DurationEstimate(_Record):
    seconds: float
    token_count: int
    style_id: VoiceStyle
    syllables_per_second: float
    punctuation_counts: dict[str, int]
    method: str
    estimated: bool = True


class ScriptRevisionChange(_Record):
    kind: str
    count: int


class ScriptRevisionResult(_Record):
    original_script: str
    revised_script: str
    revision_mode: ScriptRevisionPermission
    revision_summary: str
    changes: list[ScriptRevisionChange]


class LocalPlannerError(Exception):
    """A planning request the local planner refuses, with a stable code."""

    def __init__(self, code: str, message: str, details: dict[str, Any] | None = None) -> None:
        super().__init__(code, message)
        self.code = code
        self.message = message
        self.details = {} if details is None else details

    def __str__(self) -> str:
        return f"{self.code}: {self.message}"


__all__ = [
    "DEFAULT_MAX_SECTION_CHARS",
    "MAX_MAX_SECTION_CHARS",
    "MAX_SECTION_COUNT",
    "MIN_MAX_SECTION_CHARS",
    "DurationEstimate",
    "LocalPlannerError",
    "ScriptRevisionChange",
    "ScriptRevisionResult",
    "TextBoundary",
    "TextSpan",
]
