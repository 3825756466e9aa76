"""What is measured: one case per function (and per way of calling it).

A case has four parts:

- ``prepare(lib, text)`` builds the call's arguments from a text (not timed);
- ``call(lib, inputs)`` is the timed call of the library;
- ``fields(lib, inputs, result)`` takes the result apart into plain fields;
- ``floor(lib, fields)`` builds the same result objects again from those
  precomputed fields; its time is the floor that no implementation can beat
  while returning these objects.
"""

from __future__ import annotations

import re
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

_NAIVE_SENTENCE = re.compile(r"[^.!?…\n]+[.!?…]*")


class Library:
    """The module under test with the contract types it exchanges."""

    def __init__(self, module) -> None:
        from app.editing.models import VoiceStyle
        from app.planning import contracts
        from app.projects.models import ScriptRevisionPermission

        self.m = module
        self.TextSpan = contracts.TextSpan
        self.TextBoundary = contracts.TextBoundary
        self.DurationEstimate = contracts.DurationEstimate
        self.ScriptRevisionChange = contracts.ScriptRevisionChange
        self.ScriptRevisionResult = contracts.ScriptRevisionResult
        self.VoiceStyle = VoiceStyle
        named = {
            ScriptRevisionPermission.preserve_exactly,
            ScriptRevisionPermission.improve_without_changing_meaning,
            ScriptRevisionPermission.freely_rewrite,
        }
        others = [member for member in ScriptRevisionPermission if member not in named]
        self.normalising_permission = others[0] if others else None
        # How the inputs of the composite cases were made, per text id.
        self.input_notes: dict[str, str] = {}

    # -- inputs of the composite cases ---------------------------------------
    def sections(self, text: str) -> tuple[list, str]:
        """The sections of a script: the library's own, or a naive stand-in."""
        try:
            return self.m.segment_vietnamese_text(text), "sections from segment_vietnamese_text"
        except NotImplementedError:
            pass
        spans = []
        for match in _NAIVE_SENTENCE.finditer(text):
            start, end = match.span()
            piece = match.group()
            start += len(piece) - len(piece.lstrip())
            end -= len(piece) - len(piece.rstrip())
            if start < end:
                spans.append(
                    self.TextSpan(
                        start=start,
                        end=end,
                        text=text[start:end],
                        boundary_after=self.TextBoundary.sentence,
                        exceeds_max_length=False,
                    )
                )
        if spans:
            spans[-1] = spans[-1].model_copy(update={"boundary_after": self.TextBoundary.end})
        return spans, "sections from a naive splitter (segment_vietnamese_text not built)"

    def durations(self, sections: list) -> tuple[list, str]:
        try:
            return (
                [self.m.estimate_vietnamese_duration(span) for span in sections],
                "durations from estimate_vietnamese_duration",
            )
        except NotImplementedError:
            pass
        natural = self.VoiceStyle.natural
        made = [
            self.DurationEstimate(
                seconds=max(0.35, round(len(span.text) / 15.0, 2)),
                token_count=len(span.text.split()),
                style_id=natural,
                syllables_per_second=3.2,
                punctuation_counts={},
                method="stand-in",
                estimated=True,
            )
            for span in sections
        ]
        return made, "durations made up from the section length (estimate_vietnamese_duration not built)"


def revision_for_loss(text: str) -> str:
    """A deterministic 'rewrite' that loses some literals: amounts and a year."""
    return text.replace(" USD", " đô").replace("2024", "2025")


def _locate_in_order(text: str, pieces: list[str]) -> list[tuple[int, int]]:
    spans = []
    cursor = 0
    for piece in pieces:
        index = text.find(piece, cursor)
        if index < 0:
            index = text.find(piece)
        spans.append((index, index + len(piece)))
        cursor = index + len(piece)
    return spans


@dataclass(frozen=True)
class Case:
    key: str
    function: str
    label: str
    prepare: Callable[[Library, str], Any]
    call: Callable[[Library, Any], Any]
    fields: Callable[[Library, Any, Any], Any]
    floor: Callable[[Library, Any], Any]
    floor_note: str
    extra: bool = False  # measured besides the functions the issue names


# -- _tokens ------------------------------------------------------------------
def _tokens_fields(lib, text, result):
    return [(token.start, token.end, token.text, token.key) for token in result]


def _tokens_floor(lib, fields):
    token = lib.m._Token
    return [token(start, end, text, key) for start, end, text, key in fields]


# -- _protected_literal_mask --------------------------------------------------
def _mask_floor(lib, data):
    return bytearray(data)


# -- substring lists ----------------------------------------------------------
def _ept_fields(lib, text, result):
    return (text, _locate_in_order(text, result))


def _slices_floor(lib, fields):
    text, spans = fields
    return [text[start:end] for start, end in spans]


def _fmpt_prepare(lib, text):
    return (text, revision_for_loss(text))


def _fmpt_fields(lib, inputs, result):
    original, revised = inputs
    first = lib.m.extract_protected_tokens(original)
    second = lib.m.extract_protected_tokens(revised)
    return (original, _locate_in_order(original, first), revised, _locate_in_order(revised, second), result)


def _fmpt_floor(lib, fields):
    original, first, revised, second, missing = fields
    kept = [original[start:end] for start, end in first]
    available = [revised[start:end] for start, end in second]
    return kept, available, list(missing)


# -- revise_script --------------------------------------------------------------
def _revise_call(lib, text):
    return lib.m.revise_script(text, lib.normalising_permission)


def _revise_fields(lib, text, result):
    changes = [(change.kind, change.count) for change in result.changes]
    return (text, result.revised_script, result.revision_mode, result.revision_summary, changes)


def _revise_floor(lib, fields):
    text, revised, mode, summary, changes = fields
    change = lib.ScriptRevisionChange
    return lib.ScriptRevisionResult(
        original_script=text,
        revised_script=revised + " ",  # one copy of a string of the revised text's length
        revision_mode=mode,
        revision_summary=summary,
        changes=[change(kind=kind, count=count) for kind, count in changes],
    )


# -- segment_vietnamese_text ----------------------------------------------------
def _span_fields(lib, text, result):
    return [(s.start, s.end, s.text, s.boundary_after, s.exceeds_max_length) for s in result]


def _span_floor(lib, fields):
    span = lib.TextSpan
    return [
        span(start=start, end=end, text=text, boundary_after=boundary, exceeds_max_length=exceeds)
        for start, end, text, boundary, exceeds in fields
    ]


# -- estimate_vietnamese_duration -------------------------------------------------
def _sections_prepare(lib, text):
    sections, note = lib.sections(text)
    lib.input_notes["sections"] = note
    return sections


def _estimate_sections_call(lib, sections):
    estimate = lib.m.estimate_vietnamese_duration
    return [estimate(span) for span in sections]


def _estimate_text_call(lib, text):
    return lib.m.estimate_vietnamese_duration(text)


def _estimate_one(estimate):
    return (
        estimate.seconds,
        estimate.token_count,
        estimate.style_id,
        estimate.syllables_per_second,
        tuple(estimate.punctuation_counts.items()),
        estimate.method,
        estimate.estimated,
    )


def _estimate_sections_fields(lib, sections, result):
    return [_estimate_one(estimate) for estimate in result]


def _estimate_text_fields(lib, text, result):
    return [_estimate_one(result)]


def _estimate_floor(lib, fields):
    record = lib.DurationEstimate
    return [
        record(
            seconds=seconds,
            token_count=count,
            style_id=style,
            syllables_per_second=rate,
            punctuation_counts=dict(pauses),
            method=method,
            estimated=estimated,
        )
        for seconds, count, style, rate, pauses, method, estimated in fields
    ]


# -- assign_section_roles -------------------------------------------------------
def _roles_prepare(lib, text):
    sections, note = lib.sections(text)
    durations, duration_note = lib.durations(sections)
    lib.input_notes["roles"] = f"{note}; {duration_note}"
    return (sections, durations)


def _roles_call(lib, inputs):
    return lib.m.assign_section_roles(*inputs)


def _roles_fields(lib, inputs, result):
    return list(result)


def _roles_floor(lib, roles):
    return [role for role in roles]


# -- extract_search_terms -------------------------------------------------------
def _terms_fields(lib, text, result):
    return (text, [(text.find(term), text.find(term) + len(term)) for term in result])


def _literal_spans_fields(lib, text, result):
    return list(result)


def _pairs_floor(lib, pairs):
    return [(start, end) for start, end in pairs]


def _identity(lib, text):
    return text


CASES: tuple[Case, ...] = (
    Case(
        "_tokens",
        "_tokens",
        "_tokens",
        _identity,
        lambda lib, text: lib.m._tokens(text),
        _tokens_fields,
        _tokens_floor,
        "the same _Token records built from precomputed (start, end, text, key)",
    ),
    Case(
        "_protected_literal_mask",
        "_protected_literal_mask",
        "_protected_literal_mask",
        _identity,
        lambda lib, text: lib.m._protected_literal_mask(text),
        lambda lib, text, result: bytes(result),
        _mask_floor,
        "bytearray copied from the precomputed mask bytes",
    ),
    Case(
        "extract_protected_tokens",
        "extract_protected_tokens",
        "extract_protected_tokens",
        _identity,
        lambda lib, text: lib.m.extract_protected_tokens(text),
        _ept_fields,
        _slices_floor,
        "the list of substrings sliced from precomputed spans",
    ),
    Case(
        "find_missing_protected_tokens",
        "find_missing_protected_tokens",
        "find_missing_protected_tokens",
        _fmpt_prepare,
        lambda lib, inputs: lib.m.find_missing_protected_tokens(*inputs),
        _fmpt_fields,
        _fmpt_floor,
        "the substrings of both extractions sliced from precomputed spans, and the missing list",
    ),
    Case(
        "revise_script",
        "revise_script",
        "revise_script (normalising)",
        _identity,
        _revise_call,
        _revise_fields,
        _revise_floor,
        "the ScriptRevisionResult and its changes from precomputed fields, plus one copy of the revised text",
    ),
    Case(
        "segment_vietnamese_text",
        "segment_vietnamese_text",
        "segment_vietnamese_text",
        _identity,
        lambda lib, text: lib.m.segment_vietnamese_text(text),
        _span_fields,
        _span_floor,
        "the same TextSpan records built by keyword from precomputed (start, end, text, boundary, exceeds)",
    ),
    Case(
        "estimate_vietnamese_duration/sections",
        "estimate_vietnamese_duration",
        "estimate_vietnamese_duration (each section)",
        _sections_prepare,
        _estimate_sections_call,
        _estimate_sections_fields,
        _estimate_floor,
        "one DurationEstimate per section built by keyword from precomputed fields",
    ),
    Case(
        "estimate_vietnamese_duration/text",
        "estimate_vietnamese_duration",
        "estimate_vietnamese_duration (whole text)",
        _identity,
        _estimate_text_call,
        _estimate_text_fields,
        _estimate_floor,
        "one DurationEstimate built by keyword from precomputed fields",
    ),
    Case(
        "assign_section_roles",
        "assign_section_roles",
        "assign_section_roles",
        _roles_prepare,
        _roles_call,
        _roles_fields,
        _roles_floor,
        "the list of precomputed ScriptSectionRole members",
    ),
    Case(
        "extract_search_terms",
        "extract_search_terms",
        "extract_search_terms",
        _identity,
        lambda lib, text: lib.m.extract_search_terms(text),
        _terms_fields,
        _slices_floor,
        "the terms sliced from precomputed spans",
    ),
    Case(
        "_literal_spans",
        "_literal_spans",
        "_literal_spans",
        _identity,
        lambda lib, text: lib.m._literal_spans(text),
        _literal_spans_fields,
        _pairs_floor,
        "the list of (start, end) tuples from precomputed pairs",
        extra=True,
    ),
)
