"""Fuzz the section roles and the whole-word phrase test.

Run through tools/fuzz.sh; extra arguments go to libFuzzer.
"""

from __future__ import annotations

import re

import fuzzlib as f
from fuzzlib import check, mod

Role = mod.ScriptSectionRole
LENGTH_MESSAGE = "Số duration estimate phải khớp số section."
TABLES = ["_CTA_PHRASES", "_CLIMAX_PHRASES", "_HOOK_PREFIXES", "_CONCLUSION_PHRASES"]


def phrases(fdp):
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind < 4:
        return getattr(mod, TABLES[kind])
    if kind == 4:
        return tuple(f.text(fdp, 3) for _ in range(fdp.ConsumeIntInRange(0, 3)))
    return tuple(fdp.PickValueInList(["a.b", "(", "a|b", "\\", "[", "x*", "bạn có", " "]) for _ in range(2))


def contains_phrase(fdp):
    value = f.text(fdp, 24)
    table = phrases(fdp)
    result = f.both(mod._contains_phrase, [value, table], ())
    key = mod._key(value)
    expected = any(re.search(r"(?<!\w)" + re.escape(phrase) + r"(?!\w)", key) for phrase in table)
    f.same(result, f.returned(expected), "_contains_phrase vs re", value, table)


def section(fdp):
    value = f.text(fdp, 12) if fdp.ConsumeIntInRange(0, 3) else "!" + "a " * fdp.ConsumeIntInRange(85, 110)
    return mod.TextSpan(start=0, end=len(value), text=value, boundary_after=mod.TextBoundary.sentence)


def duration(fdp):
    seconds = fdp.PickValueInList([0.0, 3.0, 6.0, 6.01, 7.0, 1e9])
    return mod.DurationEstimate(
        seconds=seconds,
        token_count=0,
        style_id=mod.VoiceStyle.natural,
        syllables_per_second=3.2,
        punctuation_counts={},
        method=mod.DURATION_METHOD,
    )


def assign(fdp):
    spans = [section(fdp) for _ in range(fdp.ConsumeIntInRange(0, 8))]
    count = len(spans) if fdp.ConsumeIntInRange(0, 7) else fdp.ConsumeIntInRange(0, 9)
    durations = [duration(fdp) for _ in range(count)]
    allowed = ValueError
    result = f.both(mod.assign_section_roles, [spans, durations], allowed, python=True)
    if result[0] == "raise":
        check(result[3] == (LENGTH_MESSAGE,) and len(spans) != len(durations), result)
        return
    roles = result[1]
    check(len(spans) == len(durations) and len(roles) == len(spans), roles)
    check(all(isinstance(role, Role) for role in roles), roles)
    for number, (span, role) in enumerate(zip(spans, roles, strict=True)):
        calls = mod._contains_phrase(span.text, mod._CTA_PHRASES)
        check(calls == (role == Role.call_to_action), "call to action", number, span.text, roles)
        check(role != Role.hook or number == 0, "hook after the first section", roles)
    check(roles.count(Role.conclusion) <= 1 and roles.count(Role.context) <= 1, roles)
    if len(roles) == 1:
        check(roles[0] != Role.context, roles)
    if Role.conclusion in roles:
        last = max(i for i, role in enumerate(roles) if role != Role.call_to_action)
        check(roles[last] == Role.conclusion, "conclusion not on the last eligible section", roles)


ODD = f.odd_call(["_contains_phrase", "assign_section_roles"])

OPERATIONS = [ODD, contains_phrase, assign, assign]

if __name__ == "__main__":
    f.run(f.dispatch(OPERATIONS))
