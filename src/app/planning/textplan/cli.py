"""The planning command: plan a narration script from a file, stdin or the bundled sample.

The planner's road, in order: revise the script under the chosen permission,
check that the revision lost no protected token, cut the revised script into
sections, estimate each section in the chosen voice style, give the sections
their narrative roles and pick search terms.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from decimal import Decimal
from importlib import resources
from pathlib import Path
from typing import Any, NoReturn, TextIO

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
PREVIEW_CHARS = 48


class UsageError(Exception):
    """A problem with the command line or the input, reported as one line."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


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


def _preview(text: str, width: int = PREVIEW_CHARS) -> str:
    flat = " ".join(text.split())
    return flat if len(flat) <= width else flat[: width - 1] + "…"


def _seconds(value: float | Decimal) -> str:
    return f"{Decimal(str(value)):.2f}"


def render_table(plan: Plan, out: TextIO) -> None:
    rows = [
        (
            str(s.number),
            s.role.value,
            _seconds(s.duration.seconds),
            s.span.boundary_after.value,
            _preview(s.span.text),
        )
        for s in plan.sections
    ]
    header = ("#", "role", "seconds", "boundary", "text")
    widths = [max([len(header[i])] + [len(row[i]) for row in rows]) for i in range(4)]
    right = (True, False, True, False)

    def line(cells: Sequence[str]) -> str:
        parts = [c.rjust(w) if r else c.ljust(w) for c, w, r in zip(cells[:4], widths, right, strict=True)]
        return "  ".join(parts + [cells[4]]).rstrip()

    out.write(f"Script: {plan.source}\n")
    out.write(f"Revision ({plan.revision.revision_mode.value}): {plan.revision.revision_summary}\n\n")
    out.write(line(header) + "\n")
    out.write(line(["-" * w for w in widths] + ["-" * 4]) + "\n")
    for row in rows:
        out.write(line(row) + "\n")
    out.write("\n")
    out.write(
        f"Total duration: {_seconds(plan.total_seconds)} s in {len(plan.sections)} sections "
        f"({plan.style.value} voice)\n"
    )
    out.write(f"Protected tokens: {_join(plan.protected_tokens)}\n")
    out.write(f"Lost by the revision: {_join(plan.lost_tokens) if plan.lost_tokens else 'nothing'}\n")
    out.write(f"Search terms: {_join(plan.search_terms)}\n")


def _join(items: Sequence[str]) -> str:
    return ", ".join(items) if items else "none"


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


def _choice(enum_type: type[VoiceStyle] | type[ScriptRevisionPermission], what: str) -> Any:
    by_name = {m.name: m for m in enum_type} | {m.value: m for m in enum_type}

    def convert(value: str) -> Any:
        try:
            return by_name[value]
        except KeyError:
            known = ", ".join(m.value for m in enum_type)
            raise argparse.ArgumentTypeError(f"unknown {what} {value!r} (choose from {known})") from None

    return convert


def _size(value: str) -> int:
    low, high = planning.MIN_MAX_SECTION_CHARS, planning.MAX_MAX_SECTION_CHARS
    try:
        size = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"needs a whole number from {low} to {high}, not {value!r}"
        ) from None
    if not low <= size <= high:
        raise argparse.ArgumentTypeError(f"{size} is out of range: sections hold {low} to {high} code points")
    return size


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROGRAM,
        description="Plan a Vietnamese narration script: revise it, check its protected literals, "
        "cut it into sections, time them, give them roles and pick search terms.",
    )
    parser.add_argument(
        "script", nargs="?", help="UTF-8 script file, or - for standard input (default: the bundled sample)"
    )
    parser.add_argument(
        "--style",
        type=_choice(VoiceStyle, "voice style"),
        default=VoiceStyle.natural,
        help="voice style: " + ", ".join(m.value for m in VoiceStyle) + " (default: natural)",
    )
    parser.add_argument(
        "--max-section-chars",
        type=_size,
        default=planning.DEFAULT_MAX_SECTION_CHARS,
        metavar="N",
        help=f"longest section in code points, {planning.MIN_MAX_SECTION_CHARS} to "
        f"{planning.MAX_MAX_SECTION_CHARS} (default: {planning.DEFAULT_MAX_SECTION_CHARS})",
    )
    parser.add_argument(
        "--permission",
        type=_choice(ScriptRevisionPermission, "permission"),
        default=ScriptRevisionPermission.normalize_only,
        help="revision permission: "
        + ", ".join(m.value for m in ScriptRevisionPermission)
        + " (default: normalizeOnly)",
    )
    parser.add_argument("--json", action="store_true", help="print one JSON document with everything")
    parser.add_argument(
        "--timeline",
        metavar="FILE.png",
        type=Path,
        help="draw the sections along the time axis (needs matplotlib)",
    )
    return parser


def _read_script(argument: str | None, stdin: TextIO) -> tuple[str, str]:
    if argument is None:
        return sample_script(), f"bundled sample ({SAMPLE_NAME})"
    if argument == "-":
        data = stdin.buffer.read() if hasattr(stdin, "buffer") else stdin.read().encode("utf-8")
        source = "standard input"
    else:
        try:
            data = Path(argument).read_bytes()
        except OSError as error:
            raise UsageError(f"cannot read {argument}: {error.strerror or error}") from None
        source = argument
    try:
        return data.decode("utf-8"), source
    except UnicodeDecodeError as error:
        raise UsageError(
            f"{source} is not UTF-8 text: byte 0x{data[error.start]:02x} at offset {error.start} cannot be decoded"
        ) from None


def main(
    argv: Sequence[str] | None = None, *, stdin: TextIO | None = None, stdout: TextIO | None = None
) -> int:
    out = sys.stdout if stdout is None else stdout
    try:
        args = _parser().parse_args(argv)
        timeline = args.timeline
        if timeline is not None:
            from app.planning.textplan import timeline as timeline_module

            timeline_module.require_matplotlib()
        script, source = _read_script(args.script, sys.stdin if stdin is None else stdin)
        plan = plan_script(
            script,
            source=source,
            style=args.style,
            max_section_chars=args.max_section_chars,
            permission=args.permission,
        )
        if timeline is not None:
            timeline_module.draw(plan, timeline)
    except UsageError as error:
        return _fail(str(error))
    except LocalPlannerError as error:
        limit = error.details.get("maximumSections")
        beyond = f", more than {limit} sections" if limit is not None else ""
        return _fail(f"the script cannot be planned ({error.code}{beyond}): {error.message}")
    except (ValueError, UnicodeError) as error:
        return _fail(f"the script cannot be planned: {error}")
    except OSError as error:
        return _fail(f"cannot write {error.filename or timeline}: {error.strerror or error}")

    try:
        if args.json:
            json.dump(plan_document(plan), out, ensure_ascii=False, indent=2)
            out.write("\n")
        else:
            render_table(plan, out)
            if timeline is not None:
                out.write(f"Timeline: {timeline}\n")
        out.flush()
    except BrokenPipeError:
        # The reader went away (plan-script | head): not an error of ours.
        # Point stdout at /dev/null so that the interpreter's final flush is quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 0
    return 0


def _fail(message: str) -> int:
    sys.stderr.write(f"{PROGRAM}: error: {message}\n")
    return 2


def run() -> None:
    sys.exit(main())
