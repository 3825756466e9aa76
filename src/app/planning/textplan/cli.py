"""The planning command: plan narration scripts from files, folders, stdin or the bundled sample.

One script gives the table (or with --json one document) of its plan; several
scripts, or a folder, give one line per script (JSON Lines with --json),
planned in parallel by `batch`.  Every failure is one line on stderr: status
2 for a usage error or a script that cannot be planned, 1 when some scripts of
a batch failed, 130 after an interrupt; a reader that goes away ends the
command quietly.
"""

from __future__ import annotations

import argparse
import io
import os
import sys
from collections.abc import Sequence
from typing import Any, NoReturn, TextIO

from app.editing.models import VoiceStyle
from app.planning import text as planning
from app.planning.textplan import batch
from app.planning.textplan.captions import CAPTION_SUFFIXES, CUE_LINES, CUE_SECONDS, LINE_CHARS
from app.planning.textplan.core import (
    PROGRAM,
    SAMPLE_NAME,
    STANDARD_INPUT,
    Plan,
    Section,
    UsageError,
    check_not_empty,
    clock_text,
    count_text,
    duration_text,
    failure_message,
    join_items,
    losses_text,
    plan_document,
    plan_document_for,
    plan_script,
    sample_script,
    seconds_text,
    token_text,
)
from app.planning.textplan.files import (
    MAX_SCRIPT_MIB,
    TIMELINE_SUFFIXES,
    check_output_path,
    discard_output,
    expand_inputs,
    json_document,
    read_script_file,
    read_standard_input,
    shown_text,
    write_output,
)
from app.planning.textplan.recording import AUDIO_SUFFIXES, DEFAULT_ASR_MODEL
from app.projects.models import ScriptRevisionPermission

__all__ = [
    "PROGRAM",
    "Plan",
    "Section",
    "UsageError",
    "main",
    "plan_document",
    "plan_document_for",
    "plan_script",
    "render_table",
    "run",
    "sample_script",
]

PREVIEW_CHARS = 36
# The search terms under the table are wrapped at this width.
LINE_WIDTH = 96
INTERRUPTED = 130


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)

    def print_help(self, file: Any = None) -> None:
        out = sys.stdout if file is None else file
        if out is None:
            raise UsageError("cannot write the help: standard output is closed")
        write_output(out, self.format_help().encode("utf-8", "surrogateescape"))


def _preview(text: str, width: int = PREVIEW_CHARS) -> str:
    """The start of `text` on one line, its hidden characters escaped."""
    flat = " ".join(text.split())
    return shown_text(flat if len(flat) <= width else flat[: width - 1] + "…", running=True)


def _wrapped(items: Sequence[str], indent: int, width: int = LINE_WIDTH) -> str:
    """`items` joined by commas, in lines of at most `width` (unless one item is longer),
    every line after the first indented by `indent`."""
    lines = [""]
    for item in items:
        piece = item if not lines[-1] else f", {item}"
        if lines[-1] and indent + len(lines[-1]) + len(piece) > width:
            lines[-1] += ","
            lines.append(item)
        else:
            lines[-1] += piece
    return ("\n" + " " * indent).join(lines)


def render_table(plan: Plan, out: TextIO) -> None:
    """The plan as the table a person reads on a terminal: the script's name, its text and its
    tokens and terms shown as a line of text shows them (`shown_text`), so no name or script can
    forge a line or send a control sequence to the terminal."""
    rows = [
        (
            str(s.number),
            s.role.value,
            f"{clock_text(s.start_seconds)}–{clock_text(s.end_seconds)}",
            seconds_text(s.duration.seconds),
            s.span.boundary_after.value,
            _preview(s.span.text),
        )
        for s in plan.sections
    ]
    header = ("#", "role", "start–end", "seconds", "boundary", "text")
    columns = len(header) - 1
    widths = [max([len(header[i])] + [len(row[i]) for row in rows]) for i in range(columns)]
    right = (True, False, False, True, False)

    def line(cells: Sequence[str]) -> str:
        parts = [
            c.rjust(w) if r else c.ljust(w) for c, w, r in zip(cells[:columns], widths, right, strict=True)
        ]
        return "  ".join(parts + [cells[columns]]).rstrip()

    out.write(f"Script: {shown_text(plan.source)}\n")
    out.write(f"Revision ({plan.revision.revision_mode.value}): {plan.revision.revision_summary}\n\n")
    out.write(line(header) + "\n")
    out.write(line(["-" * w for w in widths] + ["-" * 4]) + "\n")
    for row in rows:
        out.write(line(row) + "\n")
    out.write("\n")
    out.write(
        f"Total duration: {duration_text(plan.total_seconds)} in {count_text(len(plan.sections), 'section')} "
        f"({plan.style.value} voice)\n"
    )
    out.write(f"Protected tokens: {join_items([token_text(t) for t in plan.protected_tokens])}\n")
    out.write(f"Lost by the revision: {losses_text(plan)}\n")
    out.write(f"Search terms: {join_items([shown_text(t) for t in plan.search_terms])}\n")
    if plan.sections:
        out.write("Search terms by section:\n")
        number_width = widths[0]
        for s in plan.sections:
            lead = f"{str(s.number).rjust(number_width)}  "
            terms = [shown_text(t) for t in s.search_terms] or ["none"]
            out.write(lead + _wrapped(terms, len(lead)) + "\n")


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


def _jobs(value: str) -> int:
    try:
        jobs = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"needs a whole number of processes, not {value!r}") from None
    if jobs < 1:
        raise argparse.ArgumentTypeError(f"needs at least one process, not {jobs}")
    return jobs


def default_jobs() -> int:
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROGRAM,
        description="Plan Vietnamese narration scripts: revise each, check its protected literals, "
        "cut it into sections, time them, give them roles and pick search terms. "
        "One script prints its plan; several scripts or a folder print one line per script "
        "and a total (JSON Lines with --json), planned in parallel; the status is then 1 if any "
        "script failed.",
    )
    parser.add_argument(
        "scripts",
        nargs="*",
        metavar="SCRIPT",
        help="UTF-8 script files, folders (every regular file named *.txt, in any case, under "
        "them, sorted by path; a symbolic link in a folder is never followed: it gets an error "
        f"line) or - for standard input; at most {MAX_SCRIPT_MIB} MiB a script "
        "(default: the bundled sample)",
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
    parser.add_argument(
        "--json",
        action="store_true",
        help="print one JSON document with everything (several scripts: one JSON object per line)",
    )
    parser.add_argument(
        "--timeline",
        metavar="FILE.png",
        help="draw the sections along the time axis into a new "
        + ", ".join(TIMELINE_SUFFIXES)
        + " file, never one of the scripts (one script only; needs matplotlib)",
    )
    parser.add_argument(
        "--html",
        metavar="FILE.html",
        help="write the plan as one self-contained page into a new .html file, never one of the "
        "scripts (one script only; may go with --json and --timeline)",
    )
    parser.add_argument(
        "--captions",
        metavar="FILE.vtt",
        help="write the sections as caption cues timed by the estimate into a new "
        + " or ".join(CAPTION_SUFFIXES)
        + f" file, never one of the scripts: at most {CUE_LINES} lines of {LINE_CHARS} characters "
        f"and {CUE_SECONDS} s a cue; WebVTT carries the search terms in NOTE blocks, SubRip has no notes "
        "(one script only; needs webvtt-py)",
    )
    parser.add_argument(
        "--recording",
        metavar="FILE",
        help="the recorded narration of the script ("
        + ", ".join(s.lstrip(".").upper() for s in AUDIO_SUFFIXES)
        + ", ...): align the plan to it and show where each section really starts and ends, the "
        "estimate's error and the narrator's fitted rate; --captions then follow the recording "
        "(one script only; needs the align extra)",
    )
    parser.add_argument(
        "--asr-model",
        metavar="NAME_OR_FOLDER",
        default=DEFAULT_ASR_MODEL,
        help="the Whisper model that aligns --recording: a Hugging Face hub name or a local folder "
        "(default: %(default)s)",
    )
    parser.add_argument(
        "--recordings",
        action="store_true",
        help="align each script to the recording beside it, where there is one (a.txt with "
        + ", ".join("a" + s for s in AUDIO_SUFFIXES)
        + ", ...); with one script, as --recording",
    )
    parser.add_argument(
        "--jobs",
        type=_jobs,
        metavar="N",
        help="with several scripts: plan N at a time in worker processes "
        "(default: the processors available, here %(default)s)",
        default=default_jobs(),
    )
    parser.add_argument(
        "--quiet",
        action="store_true",
        help="with several scripts or a recording: no progress bar on a terminal",
    )
    return parser


def _is_batch(scripts: Sequence[str]) -> bool:
    return len(scripts) > 1 or any(s != "-" and os.path.isdir(s) for s in scripts)


def _stderr_is_terminal() -> bool:
    try:
        return sys.stderr is not None and sys.stderr.isatty()
    except (ValueError, OSError):
        return False


def _run_batch(args: argparse.Namespace, stdin: Any, out: TextIO) -> int:
    one_only = [
        name
        for name in ("timeline", "html", "captions", "recording")
        if getattr(args, name, None) is not None
    ]
    if one_only:
        raise UsageError(f"--{one_only[0]} takes one script: give one file, not several or a folder")
    inputs = expand_inputs(args.scripts)
    if not inputs:
        raise UsageError(f"no *.txt script under {', '.join(args.scripts)}")
    stdin_text = (
        read_standard_input(stdin) if any(i.path == "-" and i.error is None for i in inputs) else None
    )
    if args.recordings:
        from app.planning.textplan import recording

        recording.require_align()
    options = batch.BatchOptions(
        style=args.style,
        max_section_chars=args.max_section_chars,
        permission=args.permission,
        json_lines=args.json,
        recordings=args.recordings,
        asr_model=args.asr_model,
        align_threads=max(1, default_jobs() // args.jobs) if args.recordings else None,
    )
    return batch.run_batch(
        inputs,
        options,
        out=out,
        jobs=args.jobs,
        stdin_text=stdin_text,
        progress=not args.quiet and _stderr_is_terminal(),
    )


def _run_one(args: argparse.Namespace, stdin: Any, out: TextIO) -> int:
    argument: str | None = args.scripts[0] if args.scripts else None
    if args.recordings and args.recording is None and argument not in (None, "-"):
        from app.planning.textplan.recording import recording_beside

        args.recording = recording_beside(argument)
    timeline = None
    if args.timeline is not None:
        timeline = check_output_path(args.timeline, [argument], TIMELINE_SUFFIXES)
        from app.planning.textplan import timeline as timeline_module

        timeline_module.require_matplotlib()
    html = None
    if args.html is not None:
        from app.planning.textplan import report

        html = check_output_path(args.html, [argument], report.REPORT_SUFFIXES)
    captions = None
    if args.captions is not None:
        from app.planning.textplan import captions as captions_module

        captions = check_output_path(args.captions, [argument], CAPTION_SUFFIXES)
        captions_module.require_webvtt()
    if args.recording is not None:
        from app.planning.textplan import recording as recording_module

        recording_module.require_align()
    if argument is None:
        script, source = sample_script(), f"bundled sample ({SAMPLE_NAME})"
    elif argument == "-":
        script, source = read_standard_input(stdin), STANDARD_INPUT
    else:
        script, source = read_script_file(argument), argument
    check_not_empty(script)
    try:
        plan = plan_script(
            script,
            source=source,
            style=args.style,
            max_section_chars=args.max_section_chars,
            permission=args.permission,
        )
    except Exception as error:
        raise UsageError(failure_message(error)) from None
    recorded = None
    if args.recording is not None:
        recorded = recording_module.align(
            plan, args.recording, args.asr_model, progress=not args.quiet and _stderr_is_terminal()
        )
    if html is not None:
        report.write(plan, script, html, recorded)
    del script
    if timeline is not None:
        try:
            timeline_module.draw(plan, timeline)
        except OSError as error:
            raise UsageError(f"cannot write {timeline}: {error.strerror or error}") from None
    if captions is not None:
        captions_module.write(plan if recorded is None else recorded.recorded_plan(plan), captions)
    if args.json:
        document = plan_document(plan)
        if recorded is not None:
            recording_module.extend_document(document, plan, recorded)
        data = json_document(document)
    else:
        table = io.StringIO()
        render_table(plan, table)
        if recorded is not None:
            recording_module.render(plan, recorded, table)
        for label, written in (("Timeline", timeline), ("Report", html), ("Captions", captions)):
            if written is not None:
                table.write(f"{label}: {shown_text(str(written))}\n")
        data = table.getvalue().encode("utf-8", "surrogateescape")
    write_output(out, data)
    return 0


def main(
    argv: Sequence[str] | None = None, *, stdin: TextIO | None = None, stdout: TextIO | None = None
) -> int:
    out = sys.stdout if stdout is None else stdout
    source = sys.stdin if stdin is None else stdin
    try:
        args = _parser().parse_args(argv)
        if out is None:
            raise UsageError("cannot write the plan: standard output is closed")
        if _is_batch(args.scripts):
            return _run_batch(args, source, out)
        return _run_one(args, source, out)
    except UsageError as error:
        return _fail(str(error))
    except BrokenPipeError:
        # The reader went away (plan-script | head): not an error of ours.
        discard_output(out)
        return 0
    except KeyboardInterrupt:
        _say("interrupted")
        return INTERRUPTED
    except MemoryError:
        return _fail("not enough memory to plan the script")
    except OSError as error:
        return _fail(f"{error.strerror or error}" + (f": {error.filename}" if error.filename else ""))


def _say(message: str) -> None:
    err = sys.stderr
    if err is None:
        return
    line = f"{PROGRAM}: {shown_text(message)}\n"  # a name with a line feed stays on the line
    try:
        buffer = getattr(err, "buffer", None)
        if buffer is None:
            err.write(line)
        else:
            err.flush()
            buffer.write(line.encode("utf-8", "surrogateescape"))
        err.flush()
    except (OSError, ValueError):
        pass


def _fail(message: str) -> int:
    _say(f"error: {message}")
    return 2


def run() -> None:
    try:
        status = main()
    except SystemExit as done:  # --help and --version
        status = done.code if isinstance(done.code, int) else 0
    except KeyboardInterrupt:
        _say("interrupted")
        status = INTERRUPTED
    # The interpreter flushes stdout once more at exit; make sure that cannot fail loudly.
    try:
        if sys.stdout is not None:
            sys.stdout.flush()
    except BrokenPipeError:
        discard_output(sys.stdout)
    except (OSError, ValueError):
        discard_output(sys.stdout)
        if status == 0:
            status = _fail("cannot write to standard output")
    sys.exit(status)
