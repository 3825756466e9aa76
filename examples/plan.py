"""Plan a narration script: revise, check literals, cut into sections, time
them, give them roles and pick search terms.

Usage: python examples/plan.py [SCRIPT.txt]
"""

from __future__ import annotations

import sys
from pathlib import Path

from app.planning import text as planning
from app.projects.models import ScriptRevisionPermission


def main() -> None:
    path = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("sample_script.txt")
    script = path.read_text(encoding="utf-8")

    revision = planning.revise_script(script, ScriptRevisionPermission.normalize_only)
    print("Revision:", revision.revision_summary)
    missing = planning.find_missing_protected_tokens(script, revision.revised_script)
    print("Protected literals:", planning.extract_protected_tokens(revision.revised_script))
    print("Lost by the revision:", missing or "nothing")

    sections = planning.segment_vietnamese_text(revision.revised_script, 160)
    durations = [planning.estimate_vietnamese_duration(section) for section in sections]
    roles = planning.assign_section_roles(sections, durations)
    print(f"\n{len(sections)} sections, {sum(d.seconds for d in durations):.2f} s of narration:")
    for section, duration, role in zip(sections, durations, roles, strict=True):
        print(
            f"  [{role.value:>12}] {duration.seconds:5.2f} s  {section.boundary_after.value:<16} {section.text}"
        )

    print("\nSearch terms:", planning.extract_search_terms(revision.revised_script, limit=8))


if __name__ == "__main__":
    main()
