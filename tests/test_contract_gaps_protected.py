"""Contract enumerations lacking members: protected tokens, keys and tokens.

None of these functions reads a contract member, so with reduced
enumerations every call still runs natively and gives what its Python body
gives.  Each case runs in a fresh interpreter that installs the reduced
enumerations before the first import of the module.
"""

from __future__ import annotations

import json
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent(
    """
    import enum, json, sys, types
    import app.editing.models as editing
    import app.planning.contracts as contracts
    import app.projects.models as projects

    def reduced(module, name, members):
        fake = types.ModuleType(module.__name__)
        fake.__dict__.update(vars(module))
        original = getattr(module, name)
        fake.__dict__[name] = enum.StrEnum(name, {m: getattr(original, m).value for m in members})
        sys.modules[module.__name__] = fake

    modules = {"editing": editing, "contracts": contracts, "projects": projects}
    for module, name, members in json.loads(sys.argv[1]):
        reduced(modules[module], name, members)

    import app.planning.text as text
    import app.planning._text_testing as testing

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

    def outcome(call):
        try:
            return "value " + repr(call())
        except Exception as error:
            return f"raise {type(error).__name__} {error}"

    for name, call in calls:
        with testing.native_bodies():
            native = outcome(call)
        with testing.python_bodies():
            host = outcome(call)
        print(json.dumps([name, native == host]))
    """
)

REDUCTIONS = {
    "roles hook only": [("editing", "ScriptSectionRole", ["hook"])],
    "boundaries sentence and end": [("contracts", "TextBoundary", ["sentence", "end"])],
    "permissions without preserve": [
        ("projects", "ScriptRevisionPermission", ["improve_without_changing_meaning", "freely_rewrite"])
    ],
}


@pytest.mark.parametrize("reduction", REDUCTIONS.values(), ids=REDUCTIONS.keys())
def test_reduced_enumerations_leave_these_calls_native_and_equal(reduction):
    process = subprocess.run(
        [sys.executable, "-c", SCRIPT, json.dumps(reduction)], capture_output=True, text=True, timeout=120
    )
    assert process.returncode == 0, process.stderr
    lines = [json.loads(line) for line in process.stdout.splitlines()]
    assert [name for name, _ in lines] == [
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
    assert all(same for _, same in lines), lines
