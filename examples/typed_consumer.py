"""A small consumer of app.planning.text, checked by mypy in strict mode.

It plans a script the way an application would: revise, check literals, cut
into sections, time them, give them roles and pick search terms.
"""

from __future__ import annotations

from decimal import Decimal

from app.editing.models import ScriptSectionRole, VoiceStyle
from app.planning import text as planning
from app.planning.contracts import DurationEstimate, LocalPlannerError, TextSpan
from app.projects.models import ScriptRevisionPermission


def plan(script: str, style: VoiceStyle = VoiceStyle.news) -> list[tuple[ScriptSectionRole, float, str]]:
    revision = planning.revise_script(script, ScriptRevisionPermission.normalize_only)
    lost: list[str] = planning.find_missing_protected_tokens(script, revision.revised_script)
    if lost:
        raise RuntimeError(f"the revision lost {lost}")
    try:
        spans: list[TextSpan] = planning.segment_vietnamese_text(
            revision.revised_script, max_section_chars=200
        )
    except LocalPlannerError as error:
        raise RuntimeError(error.code) from error
    durations: list[DurationEstimate] = [planning.estimate_vietnamese_duration(span, style) for span in spans]
    roles = planning.assign_section_roles(spans, durations)
    return [(role, d.seconds, s.text) for role, d, s in zip(roles, durations, spans, strict=True)]


def literals(script: str) -> list[str]:
    return planning.extract_protected_tokens(script, explicit_tokens=("Sông Hồng",))


def terms(script: str) -> list[str]:
    return planning.extract_search_terms(script, limit=4)


def rate(style: VoiceStyle) -> Decimal:
    return planning.STYLE_RATES[style] + planning.MINIMUM_SECTION_SECONDS * 0


def words(script: str) -> list[str]:
    return [token.key for token in planning._tokens(script) if token.end - token.start > 1]


if __name__ == "__main__":
    sample = "Bạn có biết sông Hồng dài bao nhiêu? Liên hệ lienhe@kenh-song.vn nhé!"
    for role, seconds, text in plan(sample):
        print(f"{role.value:>12} {seconds:5.2f} s  {text}")
    print(literals(sample), terms(sample), rate(VoiceStyle.natural), words(sample)[:3])
