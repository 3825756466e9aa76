"""The planner's road for one script, its plain document, and the one-line messages of its failures.

The road, in order: revise the script under the chosen permission, check that
the revision lost no protected token, cut the revised script into sections,
estimate each section in the chosen voice style, give the sections their
narrative roles and pick search terms.  `plan_document_for` is the whole road
as one pure call (text and options in, a JSON-ready dict out): the unit that
the planning command's workers run, and that any task queue or cluster can run
unchanged (the function and its results pickle).
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from decimal import Decimal
from importlib import resources
from typing import Any

from app.editing.models import ScriptSectionRole, VoiceStyle
from app.planning import text as planning
from app.planning.contracts import (
    DurationEstimate,
    LocalPlannerError,
    ScriptRevisionResult,
    TextSpan,
)
from app.projects.models import ScriptRevisionPermission

PROGRAM = "plan-script"
SAMPLE_NAME = "sample_script.txt"


class UsageError(Exception):
    """A problem with the command line, the input or an output, reported as one line."""


@dataclass(frozen=True)
class Section:
    number: int
    span: TextSpan
    duration: DurationEstimate
    role: ScriptSectionRole


@dataclass(frozen=True)
class Plan:
    source: str
    style: VoiceStyle
    max_section_chars: int
    revision: ScriptRevisionResult
    lost_tokens: list[str]
    protected_tokens: list[str]
    sections: list[Section]
    search_terms: list[str]

    @property
    def total_seconds(self) -> Decimal:
        return sum((Decimal(str(s.duration.seconds)) for s in self.sections), Decimal(0))


def sample_script() -> str:
    """The bundled sample script."""
    return resources.files(__package__).joinpath(SAMPLE_NAME).read_text(encoding="utf-8")


def plan_script(
    script: str,
    *,
    source: str = "<text>",
    style: VoiceStyle = VoiceStyle.natural,
    max_section_chars: int = planning.DEFAULT_MAX_SECTION_CHARS,
    permission: ScriptRevisionPermission = ScriptRevisionPermission.normalize_only,
    search_terms: int = 6,
) -> Plan:
    """Run the planner's road on one script."""
    revision = planning.revise_script(script, permission)
    revised = revision.revised_script
    lost = planning.find_missing_protected_tokens(script, revised)
    spans = planning.segment_vietnamese_text(revised, max_section_chars)
    durations = [planning.estimate_vietnamese_duration(span, style) for span in spans]
    roles = planning.assign_section_roles(spans, durations)
    sections = [
        Section(number, span, duration, role)
        for number, (span, duration, role) in enumerate(zip(spans, durations, roles, strict=True), 1)
    ]
    return Plan(
        source=source,
        style=style,
        max_section_chars=max_section_chars,
        revision=revision,
        lost_tokens=lost,
        protected_tokens=planning.extract_protected_tokens(revised),
        sections=sections,
        search_terms=planning.extract_search_terms(revised, search_terms),
    )


def _number(value: float | Decimal) -> float:
    return float(Decimal(str(value)))


def plan_document(plan: Plan) -> dict[str, Any]:
    """Everything the plan holds, as JSON-ready values."""
    revision = plan.revision
    return {
        "source": plan.source,
        "style": plan.style.value,
        "maxSectionChars": plan.max_section_chars,
        "revision": {
            "mode": revision.revision_mode.value,
            "summary": revision.revision_summary,
            "changes": [{"kind": c.kind, "count": c.count} for c in revision.changes],
            "revisedScript": revision.revised_script,
        },
        "lostTokens": plan.lost_tokens,
        "protectedTokens": plan.protected_tokens,
        "sections": [
            {
                "number": s.number,
                "role": s.role.value,
                "start": s.span.start,
                "end": s.span.end,
                "boundaryAfter": s.span.boundary_after.value,
                "exceedsMaxLength": s.span.exceeds_max_length,
                "seconds": _number(s.duration.seconds),
                "tokenCount": s.duration.token_count,
                "syllablesPerSecond": _number(s.duration.syllables_per_second),
                "punctuationCounts": dict(s.duration.punctuation_counts),
                "text": s.span.text,
            }
            for s in plan.sections
        ],
        "totalSeconds": _number(plan.total_seconds),
        "durationMethod": planning.DURATION_METHOD,
        "searchTerms": plan.search_terms,
    }


def plan_document_for(
    text: str,
    *,
    style: VoiceStyle | str = VoiceStyle.natural,
    max_section_chars: int = planning.DEFAULT_MAX_SECTION_CHARS,
    permission: ScriptRevisionPermission | str = ScriptRevisionPermission.normalize_only,
    source: str = "<text>",
) -> dict[str, Any]:
    """Plan one script's text and return the plan as plain JSON-ready values.

    `style` and `permission` take the enumeration members or their values
    ("news", "preserveExactly", ...).  The result is what ``plan-script --json``
    prints for the script: only dicts, lists, strings, numbers and booleans,
    so it pickles and serialises anywhere.  Raises what the planner raises
    (`LocalPlannerError` for too many sections, `ValueError` for a section
    size out of range, `MemoryError`); `failure_message` words any of them.
    """
    plan = plan_script(
        text,
        source=source,
        style=VoiceStyle(style),
        max_section_chars=max_section_chars,
        permission=ScriptRevisionPermission(permission),
    )
    return plan_document(plan)


def decode_script(data: bytes, source: str) -> str:
    """Strict UTF-8 text of a script, without a leading byte-order mark."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise UsageError(
            f"{source} is not UTF-8 text: byte 0x{data[error.start]:02x} at offset {error.start} cannot be decoded"
        ) from None
    return text[1:] if text.startswith("\ufeff") else text


def failure_message(error: BaseException) -> str:
    """The one-line description of why a script could not be planned."""
    if isinstance(error, UsageError):
        return str(error)
    if isinstance(error, LocalPlannerError):
        limit = error.details.get("maximumSections")
        beyond = f", more than {limit} sections" if limit is not None else ""
        return f"the script cannot be planned ({error.code}{beyond}): {error.message}"
    if isinstance(error, MemoryError):
        return "not enough memory to plan the script"
    if isinstance(error, ValueError | UnicodeError):
        return f"the script cannot be planned: {error}"
    return f"the script cannot be planned: unexpected {type(error).__name__}: {error}"


def seconds_text(value: float | Decimal) -> str:
    return f"{Decimal(str(value)):.2f}"


def join_items(items: Sequence[str]) -> str:
    return ", ".join(items) if items else "none"
