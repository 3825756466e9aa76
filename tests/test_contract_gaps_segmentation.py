"""Contract enumerations lacking members: segmentation, duration and roles.

The application's enumerations may lack members the library names.  The
module still loads (the Python bodies only read a member when they reach
it); a call then behaves exactly as its Python body does: the same result,
or the same AttributeError where the body reads the missing member.  Each
case runs in a fresh interpreter that installs reduced enumerations before
the first import of the module, calls every function natively and through
the Python bodies, and compares both outcomes.
"""

from __future__ import annotations

import pytest
import support

# Records made with the complete enumerations, for the roles calls.
RECORDS = """
contracts = app.planning.contracts
span = contracts.TextSpan(start=0, end=9, text="Xin chào.", boundary_after=contracts.TextBoundary.end)
line = contracts.TextSpan(start=0, end=4, text="Dòng", boundary_after=contracts.TextBoundary.line_break)
cta = contracts.TextSpan(start=10, end=30, text="Hãy đăng ký kênh nhé.",
                         boundary_after=contracts.TextBoundary.end)
estimate = contracts.DurationEstimate(seconds=1.0, token_count=2, style_id="natural",
                                      syllables_per_second=3.2, punctuation_counts={}, method="m")
end = contracts.TextBoundary.end
"""

CALLS = """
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

REDUCTIONS = {
    "roles hook only": [("editing", "ScriptSectionRole", ["hook"])],
    "roles without development": [
        ("editing", "ScriptSectionRole", ["hook", "context", "climax", "conclusion", "call_to_action"])
    ],
    "boundaries sentence and end": [("contracts", "TextBoundary", ["sentence", "end"])],
    "boundaries without end": [
        ("contracts", "TextBoundary", ["sentence", "safe_punctuation", "line_break", "paragraph_break"])
    ],
    "boundaries without safe punctuation": [
        ("contracts", "TextBoundary", ["sentence", "end", "line_break", "paragraph_break"])
    ],
    "both reduced": [
        ("editing", "ScriptSectionRole", ["context"]),
        ("contracts", "TextBoundary", ["end"]),
    ],
}


@pytest.mark.parametrize("reduction", REDUCTIONS.values(), ids=REDUCTIONS.keys())
def test_reduced_enumerations_behave_as_the_python_bodies(reduction):
    lines = support.reduced_contract_outcomes(reduction, CALLS, before=RECORDS)
    assert len(lines) == 18
    for name, native, host in lines:
        assert native == host, name
    # The reductions do reach the members: some call fails where its body reads one.
    assert any(native.startswith("raise AttributeError") for _, native, _ in lines)
