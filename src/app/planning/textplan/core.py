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

import json
import re
import unicodedata
from collections import Counter
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from decimal import ROUND_HALF_UP, Decimal
from importlib import resources
from pathlib import Path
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
SEARCH_TERMS = 6
STANDARD_INPUT = "standard input"

# The kinds of a lost token (`TokenLoss.kind`).
RESPACED = "respaced"
LOST = "lost"


class UsageError(Exception):
    """A problem with the command line, the input or an output, reported as one line."""


class InputError(UsageError):
    """A script that cannot be read, or a folder that cannot be listed (`action` "read" or
    "list"), and why: "cannot read PATH: REASON".  A line that names the path already says it
    once (`failure_message`: "cannot read it: REASON")."""

    def __init__(self, action: str, path: str, reason: str) -> None:
        super().__init__(f"cannot {action} {path}: {reason}")
        self.action, self.path, self.reason = action, path, reason

    def __reduce__(self) -> tuple[type[InputError], tuple[str, str, str]]:
        return type(self), (self.action, self.path, self.reason)

    @property
    def about_it(self) -> str:
        return f"cannot {self.action} it: {self.reason}"


@dataclass(frozen=True)
class Section:
    """One section of the plan; `start_seconds` and `end_seconds` place it on the narration's
    time line (the estimates of the sections before it, summed exactly)."""

    number: int
    span: TextSpan
    duration: DurationEstimate
    role: ScriptSectionRole
    start_seconds: Decimal
    end_seconds: Decimal
    search_terms: list[str]


@dataclass(frozen=True)
class TokenLoss:
    """One token of the loss check, told apart.

    `kind` is `RESPACED` when every character of the token but white space is
    still in the revised script at the token's place, with only white space
    added, removed or changed between them (`revised` is that revised form:
    "12,5 %" -> "12,5%"), and `LOST` otherwise (`revised` is None).
    """

    token: str
    kind: str
    revised: str | None


@dataclass(frozen=True)
class Plan:
    source: str
    style: VoiceStyle
    max_section_chars: int
    revision: ScriptRevisionResult
    lost_tokens: list[str]
    token_losses: list[TokenLoss]
    protected_tokens: list[str]
    sections: list[Section]
    search_terms: list[str]

    @property
    def total_seconds(self) -> Decimal:
        return self.sections[-1].end_seconds if self.sections else Decimal(0)

    @property
    def respaced_tokens(self) -> list[TokenLoss]:
        """The lost tokens that the revision only respaced (no alarm)."""
        return [loss for loss in self.token_losses if loss.kind == RESPACED]

    @property
    def really_lost_tokens(self) -> list[TokenLoss]:
        """The lost tokens whose characters the revised script does not hold at their place."""
        return [loss for loss in self.token_losses if loss.kind == LOST]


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
    search_terms: int = SEARCH_TERMS,
) -> Plan:
    """Run the planner's road on one script.

    `search_terms` is the most terms picked for the whole script and for each
    section.
    """
    revision = planning.revise_script(script, permission)
    revised = revision.revised_script
    lost = planning.find_missing_protected_tokens(script, revised)
    spans = planning.segment_vietnamese_text(revised, max_section_chars)
    durations = [planning.estimate_vietnamese_duration(span, style) for span in spans]
    roles = planning.assign_section_roles(spans, durations)
    sections = []
    start = Decimal(0)
    for number, (span, duration, role) in enumerate(zip(spans, durations, roles, strict=True), 1):
        end = start + Decimal(str(duration.seconds))
        terms = planning.extract_search_terms(span.text, search_terms)
        sections.append(Section(number, span, duration, role, start, end, terms))
        start = end
    return Plan(
        source=source,
        style=style,
        max_section_chars=max_section_chars,
        revision=revision,
        lost_tokens=lost,
        token_losses=classify_losses(script, revised, lost),
        protected_tokens=planning.extract_protected_tokens(revised),
        sections=sections,
        search_terms=planning.extract_search_terms(revised, search_terms),
    )


def _is_word(character: str) -> bool:
    return character.isalnum() or character == "_"


def _token_places(text: str, tokens: Sequence[str]) -> list[int]:
    """Where each of `tokens` (the protected tokens of `text`, in order) starts in `text`.

    Each is searched from the end of the one before; a token that begins or
    ends with a word character is taken only where no word character touches
    it there, as the token patterns require, so that the text of a number
    inside a word or a longer number is passed over.
    """
    places = []
    cursor = 0
    for token in tokens:
        start = text.find(token, cursor)
        first = start
        while start >= 0:
            end = start + len(token)
            before = start > 0 and _is_word(token[0]) and _is_word(text[start - 1])
            after = end < len(text) and _is_word(token[-1]) and _is_word(text[end])
            if not (before or after):
                break
            start = text.find(token, start + 1)
        if start < 0:
            start = first if first >= 0 else cursor
        places.append(start)
        cursor = start + len(token)
    return places


def _is_starter(character: str) -> bool:
    return not character.isspace() and not unicodedata.combining(character)


def _starters(text: str) -> int:
    """How many characters of `text` are neither white space nor combining marks."""
    visible = "".join(text.split())
    if visible.isascii():
        return len(visible)
    return sum(1 for character in visible if not unicodedata.combining(character))


def _respacing(token: str, text: str, start: int) -> str | None:
    """The text at `start` that holds the characters of `token` but white space, in order,
    with only white space between them (the token or its NFC form), or None."""
    pieces = "".join(token.split())
    for form in dict.fromkeys((pieces, unicodedata.normalize("NFC", pieces))):
        end = start
        for character in form:
            while end < len(text) and text[end].isspace():
                end += 1
            if end >= len(text) or text[end] != character:
                break
            end += 1
        else:
            return text[start:end]
    return None


def classify_losses(original: str, revised: str, lost: Sequence[str]) -> list[TokenLoss]:
    """Tell apart, for each of `lost` (the library's loss check of `original` against
    `revised`, in its order), a token the revision only respaced from one it lost.

    The place of a token is counted in the characters that are neither white
    space nor combining marks before it (the starters).  The revisions of the
    planner add, remove and change only white space, and compose characters
    (NFC), which leaves every starter where it was: the respaced form of a
    token begins at the same starter of the revised script as the token did
    in the original, however much white space came or went before it.  A
    token is respaced when the revised script holds its characters, bar
    white space, from that starter on; anything else is lost.

    Where a token occurs more often in the original than in the revision,
    the loss check reports its later occurrences; of the occurrences that
    could be the lost ones, those that the revised script holds unchanged at
    their place are taken as the kept ones first.
    """
    if not lost:
        return []
    tokens = planning.extract_protected_tokens(original)
    places = _token_places(original, tokens)
    occurrences: dict[str, list[int]] = {}
    for token, place in zip(tokens, places, strict=True):
        occurrences.setdefault(token, []).append(place)
    lost_counts = Counter(lost)
    if any(len(occurrences.get(token, ())) < count for token, count in lost_counts.items()):
        return [TokenLoss(token, LOST, None) for token in lost]

    # Starters before every place that matters, and the revised position of each.
    wanted = sorted({place for token in lost_counts for place in occurrences[token]})
    starter_at: dict[int, int] = {}
    count = previous = 0
    for place in wanted:
        count += _starters(original[previous:place])
        starter_at[place] = count
        previous = place
    revised_at: dict[int, int | None] = {}
    position = seen = 0
    for target in sorted(set(starter_at.values())):
        while seen < target and position < len(revised):
            # The next (target - seen) characters hold at most that many starters.
            step = target - seen
            seen += _starters(revised[position : position + step])
            position += step
        while position < len(revised) and not _is_starter(revised[position]):
            position += 1
        revised_at[target] = position if seen == target and position < len(revised) else None

    def form(token: str, place: int) -> str | None:
        at = revised_at[starter_at[place]]
        return None if at is None else _respacing(token, revised, at)

    losses: dict[str, Iterator[TokenLoss]] = {}
    for token, count in lost_counts.items():
        places_of = occurrences[token]
        kept_in_place = len(places_of) - count
        candidates = []
        for place in places_of:
            if kept_in_place and form(token, place) == token:
                kept_in_place -= 1
            else:
                candidates.append(place)
        found = []
        for place in candidates[len(candidates) - count :]:
            revised_form = form(token, place)
            found.append(
                TokenLoss(token, LOST, None)
                if revised_form is None
                else TokenLoss(token, RESPACED, revised_form)
            )
        losses[token] = iter(found)
    return [next(losses[token]) for token in lost]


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
        "tokenLosses": [
            {"token": loss.token, "kind": loss.kind, "revised": loss.revised} for loss in plan.token_losses
        ],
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
                "startSeconds": _number(s.start_seconds),
                "endSeconds": _number(s.end_seconds),
                "tokenCount": s.duration.token_count,
                "syllablesPerSecond": _number(s.duration.syllables_per_second),
                "punctuationCounts": dict(s.duration.punctuation_counts),
                "text": s.span.text,
                "searchTerms": s.search_terms,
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
    size out of range, `MemoryError`), and UsageError for a script with
    nothing to narrate; `failure_message` words any of them.
    """
    check_not_empty(text)
    plan = plan_script(
        text,
        source=source,
        style=VoiceStyle(style),
        max_section_chars=max_section_chars,
        permission=ScriptRevisionPermission(permission),
    )
    return plan_document(plan)


# A script starting with one of these, or with this share of NUL bytes at its start
# (ASCII letters as UTF-16 carry one each), is taken for UTF-16 text.
_UTF16_MARKS = (b"\xff\xfe", b"\xfe\xff")
_UTF16_HEAD = 4096
_UTF16_NULS = Decimal("0.25")


def _looks_like_utf16(data: bytes | bytearray) -> bool:
    head = data[:_UTF16_HEAD]
    nuls = head.count(0)
    return bytes(head[:2]) in _UTF16_MARKS or (nuls > 0 and nuls >= _UTF16_NULS * len(head))


def decode_script(data: bytes | bytearray, source: str) -> str:
    """Strict UTF-8 text of a script, without a leading byte-order mark.

    `source` is where the bytes come from ("standard input" or a path).  The
    messages do not name it: the line that reports them does.  Bytes that
    look like UTF-16 are reported as such, with the command that converts
    them.
    """
    if _looks_like_utf16(data):
        convert = (
            "iconv -f UTF-16 -t UTF-8 FILE | plan-script -"
            if source == STANDARD_INPUT
            else ("iconv -f UTF-16 -t UTF-8 FILE > NEW.txt")
        )
        raise UsageError(f"the script looks like UTF-16 text, not UTF-8; convert it first: {convert}")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise UsageError(
            f"the script is not UTF-8 text: byte 0x{data[error.start]:02x} at offset {error.start} "
            "cannot be decoded"
        ) from None
    return text[1:] if text.startswith("\ufeff") else text


def check_not_empty(script: str) -> None:
    """A UsageError for a script with nothing to narrate (empty, or only white space)."""
    if not script:
        raise UsageError("the script is empty: there is nothing to plan")
    if script.isspace():
        raise UsageError("the script is empty: it holds only white space")


def failure_message(error: BaseException) -> str:
    """The one-line description of why a script could not be planned, for a line that names
    the script (a path is not said twice)."""
    if isinstance(error, InputError):
        return error.about_it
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


def _clock_parts(value: float | Decimal, step: Decimal) -> tuple[int, int, Decimal]:
    """Hours, minutes and seconds of `value` seconds rounded half up to `step`."""
    seconds = Decimal(str(value)).quantize(step, rounding=ROUND_HALF_UP)
    whole = int(seconds)
    return whole // 3600, whole // 60 % 60, seconds - whole // 60 * 60


def clock_text(value: float | Decimal) -> str:
    """A time on the narration as m:ss.s, or h:mm:ss.s from an hour on (82.09 -> "1:22.1")."""
    hours, minutes, seconds = _clock_parts(value, Decimal("0.1"))
    tail = f"{seconds:04.1f}"
    return f"{hours}:{minutes:02d}:{tail}" if hours else f"{minutes}:{tail}"


def hms_text(value: float | Decimal) -> str:
    """A length as h:mm:ss, rounded half up to whole seconds (208564.12 -> "57:56:04")."""
    hours, minutes, seconds = _clock_parts(value, Decimal(1))
    return f"{hours}:{minutes:02d}:{int(seconds):02d}"


def duration_text(value: float | Decimal) -> str:
    """A length in seconds and as h:mm:ss ("82.09 s (0:01:22)")."""
    return f"{seconds_text(value)} s ({hms_text(value)})"


def count_text(count: int, noun: str) -> str:
    """`count` and the noun, plural but for one ("1 section", "10 sections")."""
    return f"{count} {noun}" if count == 1 else f"{count} {noun}s"


def join_items(items: Sequence[str]) -> str:
    return ", ".join(items) if items else "none"


def token_text(token: str) -> str:
    """A token as a line shows it: as `shown_text` shows it, white space other than the plain
    space escaped too ("12,5\\u00a0%", "5\\n%"), so that a change of it can be seen."""
    return shown_text(token, spacing=True)


def losses_text(plan: Plan) -> str:
    """The really lost tokens, or "nothing", and the respaced ones beside them
    ("nothing; respaced: 12,5 % → 12,5%")."""
    lost = [token_text(loss.token) for loss in plan.really_lost_tokens]
    text = join_items(lost) if lost else "nothing"
    respaced = [
        f"{token_text(loss.token)} → {token_text(loss.revised or '')}" for loss in plan.respaced_tokens
    ]
    return f"{text}; respaced: {join_items(respaced)}" if respaced else text


def role_words(role: ScriptSectionRole) -> str:
    """A role named in words, from its value ("callToAction" -> "call to action")."""
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", " ", role.value).lower()


# Hidden characters: those drawn as nothing or that rearrange the text around them, the control
# and format characters (bidi controls, zero-width spaces and joiners, the soft hyphen, ...) and
# the other default-ignorable code points (fillers, variation selectors).  Every output shows them:
# a line of text as JSON escapes (`shown_text`), the HTML report as ⟨U+XXXX⟩.
HIDDEN_CATEGORIES = frozenset({"Cc", "Cf"})
IGNORABLE_RANGES = (
    (0x034F, 0x034F), (0x115F, 0x1160), (0x17B4, 0x17B5), (0x180B, 0x180D), (0x180F, 0x180F),
    (0x3164, 0x3164), (0xFE00, 0xFE0F), (0xFFA0, 0xFFA0), (0xE0100, 0xE01EF),
)  # fmt: skip
# Zero-width characters that join or shape the letters beside them (in words, in emoji): running
# text leaves them to do so.
SHAPING_RANGES = ((0x200C, 0x200D), (0xFE00, 0xFE0F), (0xE0020, 0xE007F), (0xE0100, 0xE01EF))
# The hidden characters that change the order in which the text around them is drawn.
BIDI_CONTROLS = frozenset("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")
# What a line of text shows as escapes beside the hidden characters: the line and paragraph
# separators, and lone surrogates (the bytes of a name that are not UTF-8).
_LINE_CATEGORIES = frozenset({"Zl", "Zp", "Cs"})


def in_ranges(code: int, ranges: Sequence[tuple[int, int]]) -> bool:
    return any(low <= code <= high for low, high in ranges)


def is_hidden(character: str) -> bool:
    """Whether `character` is drawn as nothing or rearranges others (see `HIDDEN_CATEGORIES`)."""
    return unicodedata.category(character) in HIDDEN_CATEGORIES or in_ranges(ord(character), IGNORABLE_RANGES)


def _escaped(character: str, running: bool, spacing: bool) -> bool:
    if is_hidden(character):
        return not (running and in_ranges(ord(character), SHAPING_RANGES))
    if spacing and character.isspace() and character != " ":
        return True
    return unicodedata.category(character) in _LINE_CATEGORIES


def shown_text(text: str, *, running: bool = False, spacing: bool = False) -> str:
    """`text` on one line, as a line of text output shows a name, a token or a piece of a script:
    every hidden character, line separator and lone surrogate written as JSON writes it (``\\n``,
    ``\\u202e``, ``\\udcff``), the backslash doubled; any script's printable characters as they
    are.  `running` text keeps the joiners that shape its letters; with `spacing`, white space
    other than the space is escaped too."""
    if text.isascii() and text.isprintable() and "\\" not in text:
        return text
    return "".join(json.dumps(c)[1:-1] if c == "\\" or _escaped(c, running, spacing) else c for c in text)


def extra_install(extra: str) -> str:
    """How to install one of the project's optional extras, as a command that
    works from a clone (the project is not on a package index)."""
    return f'from a clone of the project: pip install ".[{extra}]"'


def write_file(target: Path, data: bytes) -> Path:
    """Writes `data` to the output file `target` (checked beforehand), or raises a
    UsageError naming the file and why it cannot be written."""
    try:
        with open(target, "wb") as stream:
            stream.write(data)
    except OSError as error:
        raise UsageError(f"cannot write {target}: {error.strerror or error}") from None
    return target
