"""Contract enumerations lacking members: protected tokens, keys and tokens.

None of these functions reads a contract member, so with reduced
enumerations every call still runs natively and gives what its Python body
gives.  Each case runs in a fresh interpreter that installs the reduced
enumerations before the first import of the module.
"""

from __future__ import annotations

import pytest
import support

CALLS = """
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
    ("tokens", lambda: [(t.start, t.end, t.text, t.key) for t in text._tokens(script[:2000])]),
]
"""

REDUCTIONS = {
    "roles hook only": [("editing", "ScriptSectionRole", ["hook"])],
    "boundaries sentence and end": [("contracts", "TextBoundary", ["sentence", "end"])],
    "permissions without preserve": [
        ("projects", "ScriptRevisionPermission", ["improve_without_changing_meaning", "freely_rewrite"])
    ],
}


@pytest.mark.parametrize("reduction", REDUCTIONS.values(), ids=REDUCTIONS.keys())
def test_reduced_enumerations_leave_these_calls_native_and_equal(reduction):
    lines = support.reduced_contract_outcomes(reduction, CALLS, native=True)
    assert [name for name, _, _ in lines] == [
        "extract",
        "missing",
        "explicit",
        "literal",
        "mask",
        "email",
        "valid",
        "key",
        "tokens",
    ]
    for name, native, host in lines:
        assert native == host, name
        assert native.startswith("value "), name
