"""Types of app.planning.text (an extension module)."""

import re
from collections import Counter as Counter
from collections.abc import Iterable as Iterable
from dataclasses import dataclass as dataclass
from decimal import ROUND_HALF_UP as ROUND_HALF_UP
from decimal import Decimal as Decimal
from typing import Final

from app.editing.models import ScriptSectionRole as ScriptSectionRole
from app.editing.models import VoiceStyle as VoiceStyle
from app.planning.contracts import DEFAULT_MAX_SECTION_CHARS as DEFAULT_MAX_SECTION_CHARS
from app.planning.contracts import MAX_MAX_SECTION_CHARS as MAX_MAX_SECTION_CHARS
from app.planning.contracts import MAX_SECTION_COUNT as MAX_SECTION_COUNT
from app.planning.contracts import MIN_MAX_SECTION_CHARS as MIN_MAX_SECTION_CHARS
from app.planning.contracts import DurationEstimate as DurationEstimate
from app.planning.contracts import LocalPlannerError as LocalPlannerError
from app.planning.contracts import ScriptRevisionChange as ScriptRevisionChange
from app.planning.contracts import ScriptRevisionResult as ScriptRevisionResult
from app.planning.contracts import TextBoundary as TextBoundary
from app.planning.contracts import TextSpan as TextSpan
from app.projects.models import ScriptRevisionPermission as ScriptRevisionPermission

# Duration model.
DURATION_METHOD: Final[str]
STYLE_RATES: dict[VoiceStyle, Decimal]
PAUSE_SECONDS: dict[str, Decimal]
MINIMUM_SECTION_SECONDS: Decimal
ROUNDING_SECONDS: Decimal

# Word lists, characters and patterns the functions read at each call.
_CLOSING_PUNCTUATION: str
_COMMON_ABBREVIATIONS: frozenset[str]
_SAFE_SPLIT_PUNCTUATION: str
_HOOK_PREFIXES: tuple[str, ...]
_CLIMAX_PHRASES: tuple[str, ...]
_CONCLUSION_PHRASES: tuple[str, ...]
_CTA_PHRASES: tuple[str, ...]
_STOPWORDS: frozenset[str]
_PLACE_PREFIXES: frozenset[str]
_EMAIL_LOCAL_SPECIALS: frozenset[str]
_URI_TRAILING_PUNCTUATION: str
_NUMBER_BODY: str
_NON_WHITESPACE_PATTERN: re.Pattern[str]
_URI_PATTERN: re.Pattern[str]
_DATE_PATTERN: re.Pattern[str]
_CURRENCY_PATTERN: re.Pattern[str]
_NUMBER_PATTERN: re.Pattern[str]

@dataclass(frozen=True)
class _Token:
    """A word token: its code-point range in the text, its text and its key."""

    start: int
    end: int
    text: str
    key: str

# Public functions.  Their defaults are those of the Python bodies' declarations
# (python_bodies/*.py), evaluated at import.
def extract_protected_tokens(text: str, explicit_tokens: Iterable[str] = ...) -> list[str]: ...
def find_missing_protected_tokens(
    original_script: str, revised_script: str, explicit_tokens: Iterable[str] = ...
) -> list[str]: ...
def revise_script(text: str, permission: ScriptRevisionPermission) -> ScriptRevisionResult: ...
def segment_vietnamese_text(text: str, max_section_chars: int = ...) -> list[TextSpan]: ...
def estimate_vietnamese_duration(
    span_or_text: TextSpan | str, style_id: VoiceStyle = ...
) -> DurationEstimate: ...
def assign_section_roles(
    spans: list[TextSpan], durations: list[DurationEstimate]
) -> list[ScriptSectionRole]: ...
def extract_search_terms(text: str, limit: int = ...) -> list[str]: ...

# Internal functions (module attributes the public ones call; each may be rebound).
def _key(value: str) -> str: ...
def _is_token_character(character: str) -> bool: ...
def _tokens(text: str) -> list[_Token]: ...
def _is_email_local_character(character: str) -> bool: ...
def _is_valid_email_span(text: str, start: int, at: int, end: int) -> bool: ...
def _email_spans(text: str, start: int, end: int) -> list[tuple[int, int]]: ...
def _literal_spans(text: str) -> list[tuple[int, int]]: ...
def _protected_literal_mask(text: str) -> bytearray: ...
def _explicit_token_spans(text: str, explicit_tokens: Iterable[str]) -> list[tuple[int, int]]: ...
def _normalize_punctuation_spacing(text: str) -> tuple[str, int]: ...
def _change(changes: list[ScriptRevisionChange], kind: str, count: int) -> None: ...
def _trim_range(text: str, start: int, end: int) -> tuple[int, int]: ...
def _previous_token(text: str, index: int) -> str: ...
def _is_protected_period(text: str, index: int, protected: bytearray) -> bool: ...
def _raise_section_limit() -> None: ...
def _sentence_ranges(
    text: str, start: int, end: int, protected: bytearray, maximum_ranges: int
) -> list[tuple[int, int, TextBoundary]]: ...
def _is_safe_split_punctuation(text: str, index: int, protected: bytearray) -> bool: ...
def _split_long_range(
    text: str,
    start: int,
    end: int,
    boundary: TextBoundary,
    maximum: int,
    protected: bytearray,
    maximum_spans: int,
) -> list[TextSpan]: ...
def _terminal_count(text: str, protected: bytearray) -> int: ...
def _contains_phrase(text: str, phrases: tuple[str, ...]) -> bool: ...
def _title_phrases(tokens: list[_Token], text: str) -> list[_Token]: ...
def _place_phrases(tokens: list[_Token], text: str) -> list[_Token]: ...
