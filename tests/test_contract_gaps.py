"""Contract enumerations lacking members the library names.

The application's enumerations (`ScriptSectionRole`, `TextBoundary`,
`ScriptRevisionPermission`) may lack members.  The module still loads (the
Python bodies only read a member when they reach it); a call then behaves
exactly as its Python body does: the same result, or the same AttributeError
where the body reads the missing member.  The functions that read no
contract member (protected tokens, keys, tokens) stay native and equal.

Each case runs in a fresh interpreter that installs the reduced enumerations
before the first import of the module, makes one subsystem's calls natively
and through the Python bodies, and compares both outcomes.  The subsystems'
tables stand side by side below: their calls, what each reduction keeps, and
how their calls are served.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Literal

import pytest
import support


@dataclass(frozen=True)
class Subsystem:
    calls: str  # defines `calls`, a list of (name, thunk), in the fresh interpreter
    names: list[str]  # the names of those calls, in order
    reductions: dict[str, list[tuple[str, str, list[str]]]]
    # "natively": every call is served natively (none may hand over) and gives a value;
    # "as the Python bodies": some call fails where its body reads a missing member.
    served: Literal["natively", "as the Python bodies"]
    before: str = ""  # run while the enumerations are still complete
    # With a prefix, the calls begin with one "<prefix><member>" for each
    # member the (first) reduction keeps.
    per_member: str = ""


PROTECTED_CALLS = """
script = "Liên hệ a@b.vn, www.x.vn ngày 12 tháng 5 năm 2024: 1.200 USD, 12,5%. Sông Hồng. " * 500
revised = script.replace("USD", "đô")
calls = [
    ("extract", lambda: text.extract_protected_tokens(script, ["Sông"])),
    ("missing", lambda: text.find_missing_protected_tokens(script, revised, ["Hồng"])),
    ("explicit", lambda: text._explicit_token_spans(script, ["Sông"])),
    ("literal", lambda: text._literal_spans(script)),
    ("mask", lambda: bytes(text._protected_literal_mask(script))),
    ("email", lambda: text._email_spans(script, 0, len(script))),
    ("valid", lambda: text._is_valid_email_span("a@b.vn", 0, 1, 6)),
    ("key", lambda: text._key(script)),
    ("tokens", lambda: text._tokens(script[:2000])),
]
"""

# The permissions the reduced enumeration keeps, then values that are no member.
REVISION_CALLS = """
script = "Xin chào ,bạn.Hôm nay\\r\\n\\r\\n\\r\\n  trời   đẹp;quá"
reduced = sys.modules["app.projects.models"].ScriptRevisionPermission
first = getattr(reduced, reductions[0][2][0])
calls = [(f"revise {m}", lambda m=m: text.revise_script(script, getattr(reduced, m))) for m in reductions[0][2]]
calls += [
    ("revise normalizeOnly", lambda: text.revise_script(script, "normalizeOnly")),
    ("revise preserveExactly", lambda: text.revise_script(script, "preserveExactly")),
    ("revise object", lambda: text.revise_script(script, object())),
    ("revise surrogate", lambda: text.revise_script("a\\ud800", first)),
    ("spacing", lambda: text._normalize_punctuation_spacing(script)),
]
"""
REVISION_NAMES = [
    "revise normalizeOnly",
    "revise preserveExactly",
    "revise object",
    "revise surrogate",
    "spacing",
]

# Records made with the complete enumerations, for the roles calls.
SEGMENTATION_RECORDS = """
contracts = app.planning.contracts
span = contracts.TextSpan(start=0, end=9, text="Xin chào.", boundary_after=contracts.TextBoundary.end)
line = contracts.TextSpan(start=0, end=4, text="Dòng", boundary_after=contracts.TextBoundary.line_break)
cta = contracts.TextSpan(start=10, end=30, text="Hãy đăng ký kênh nhé.",
                         boundary_after=contracts.TextBoundary.end)
estimate = contracts.DurationEstimate(seconds=1.0, token_count=2, style_id="natural",
                                      syllables_per_second=3.2, punctuation_counts={}, method="m")
end = contracts.TextBoundary.end
"""

SEGMENTATION_CALLS = """
mask = lambda s: bytearray(len(s))
long_sentence = "Một câu rất dài, " * 40 + "hết."
calls = [
    ("segment", lambda: text.segment_vietnamese_text("Câu một. Câu hai! Câu ba", 120)),
    ("segment lines", lambda: text.segment_vietnamese_text("Dòng một\\nDòng hai", 120)),
    ("segment paragraphs", lambda: text.segment_vietnamese_text("Đoạn một.\\n\\nĐoạn hai.", 120)),
    ("segment long", lambda: text.segment_vietnamese_text(long_sentence, 120)),
    ("segment empty", lambda: text.segment_vietnamese_text("", 120)),
    ("sentence ranges", lambda: text._sentence_ranges("Một. Hai", 0, 8, mask("Một. Hai"), 10)),
    ("sentence ranges end only", lambda: text._sentence_ranges("A b", 0, 3, mask("A b"), 10)),
    ("split", lambda: text._split_long_range(long_sentence, 0, len(long_sentence), end, 120,
                                             mask(long_sentence), 100)),
    ("split short", lambda: text._split_long_range("ab", 0, 2, end, 120, mask("ab"), 100)),
    ("estimate text", lambda: text.estimate_vietnamese_duration("Xin chào, bạn.")),
    ("estimate span", lambda: text.estimate_vietnamese_duration(span)),
    ("estimate line span", lambda: text.estimate_vietnamese_duration(line)),
    ("roles one", lambda: text.assign_section_roles([span], [estimate])),
    ("roles two", lambda: text.assign_section_roles([span, span], [estimate, estimate])),
    ("roles cta", lambda: text.assign_section_roles([span, cta], [estimate, estimate])),
    ("roles none", lambda: text.assign_section_roles([], [])),
    ("terminal count", lambda: text._terminal_count("A. B!", mask("A. B!"))),
    ("contains phrase", lambda: text._contains_phrase("Hãy đăng ký", text._CTA_PHRASES)),
]
"""

ROLES_HOOK_ONLY = [("editing", "ScriptSectionRole", ["hook"])]
BOUNDARIES_SENTENCE_AND_END = [("contracts", "TextBoundary", ["sentence", "end"])]


def permissions(*members):
    return [("projects", "ScriptRevisionPermission", list(members))]


SUBSYSTEMS = {
    "protected": Subsystem(
        calls=PROTECTED_CALLS,
        names=["extract", "missing", "explicit", "literal", "mask", "email", "valid", "key", "tokens"],
        reductions={
            "roles hook only": ROLES_HOOK_ONLY,
            "boundaries sentence and end": BOUNDARIES_SENTENCE_AND_END,
            "permissions without preserve": permissions("improve_without_changing_meaning", "freely_rewrite"),
        },
        served="natively",
    ),
    "revision": Subsystem(
        calls=REVISION_CALLS,
        names=REVISION_NAMES,
        reductions={
            "without preserve_exactly": permissions(
                "normalize_only", "improve_without_changing_meaning", "freely_rewrite"
            ),
            "without freely_rewrite": permissions(
                "preserve_exactly", "normalize_only", "improve_without_changing_meaning"
            ),
            "without improve": permissions("preserve_exactly", "normalize_only", "freely_rewrite"),
            "normalize_only alone": permissions("normalize_only"),
            "preserve_exactly alone": permissions("preserve_exactly"),
        },
        served="as the Python bodies",
        per_member="revise ",
    ),
    "segmentation": Subsystem(
        calls=SEGMENTATION_CALLS,
        names=[
            "segment",
            "segment lines",
            "segment paragraphs",
            "segment long",
            "segment empty",
            "sentence ranges",
            "sentence ranges end only",
            "split",
            "split short",
            "estimate text",
            "estimate span",
            "estimate line span",
            "roles one",
            "roles two",
            "roles cta",
            "roles none",
            "terminal count",
            "contains phrase",
        ],
        reductions={
            "roles hook only": ROLES_HOOK_ONLY,
            "roles without development": [
                (
                    "editing",
                    "ScriptSectionRole",
                    ["hook", "context", "climax", "conclusion", "call_to_action"],
                )
            ],
            "boundaries sentence and end": BOUNDARIES_SENTENCE_AND_END,
            "boundaries without end": [
                (
                    "contracts",
                    "TextBoundary",
                    ["sentence", "safe_punctuation", "line_break", "paragraph_break"],
                )
            ],
            "boundaries without safe punctuation": [
                ("contracts", "TextBoundary", ["sentence", "end", "line_break", "paragraph_break"])
            ],
            "both reduced": [
                ("editing", "ScriptSectionRole", ["context"]),
                ("contracts", "TextBoundary", ["end"]),
            ],
        },
        served="as the Python bodies",
        before=SEGMENTATION_RECORDS,
    ),
}

CASES = [(subsystem, reduction) for subsystem, table in SUBSYSTEMS.items() for reduction in table.reductions]


def expected_names(table, reduction):
    if not table.per_member:
        return table.names
    (_, _, members), *_ = table.reductions[reduction]
    return [table.per_member + member for member in members] + table.names


@pytest.mark.parametrize(("subsystem", "reduction"), CASES, ids=[f"{s}: {r}" for s, r in CASES])
def test_reduced_enumerations_behave_as_the_python_bodies(subsystem, reduction):
    table = SUBSYSTEMS[subsystem]
    natively = table.served == "natively"
    lines = support.reduced_contract_outcomes(
        table.reductions[reduction], table.calls, before=table.before, native=natively
    )
    assert [name for name, *_ in lines] == expected_names(table, reduction)
    for name, native, host, same in lines:
        assert same, (name, native, host)
        assert native == host, name
    outcomes = [native for _, native, _, _ in lines]
    if natively:
        assert all(outcome.startswith("value ") for outcome in outcomes), outcomes
    else:
        # The reductions do reach the members: some call fails where its body reads one.
        assert any(outcome.startswith("raise AttributeError ") for outcome in outcomes), outcomes
