"""Contract enumerations lacking members: the revision.

`ScriptRevisionPermission` may lack members the library names.  The module
still loads; `revise_script` then behaves exactly as its Python body does:
the same result, or the same AttributeError where the body reads the missing
member.  Each case runs in a fresh interpreter that installs the reduced
enumeration before the first import of the module, calls the functions
natively and through the Python bodies, and prints both outcomes.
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
    import app.projects.models as models

    members = json.loads(sys.argv[1])
    fake = types.ModuleType(models.__name__)
    fake.__dict__.update(vars(models))
    original = models.ScriptRevisionPermission
    fake.ScriptRevisionPermission = enum.StrEnum(
        "ScriptRevisionPermission", {m: getattr(original, m).value for m in members})
    sys.modules[models.__name__] = fake

    import app.planning.text as text
    import app.planning._text_testing as testing

    script = "Xin chào ,bạn.Hôm nay\\r\\n\\r\\n\\r\\n  trời   đẹp;quá"
    permissions = [getattr(fake.ScriptRevisionPermission, m) for m in members]
    permissions += ["normalizeOnly", "preserveExactly", object()]
    calls = [(f"revise {p!s:.20}", lambda p=p: text.revise_script(script, p)) for p in permissions]
    calls += [
        ("revise surrogate", lambda: text.revise_script("a\\ud800", permissions[0])),
        ("spacing", lambda: text._normalize_punctuation_spacing(script)),
    ]

    def outcome(call):
        try:
            value = call()
        except Exception as error:
            return f"raise {type(error).__name__} {error}"
        if hasattr(value, "model_dump"):
            value = value.model_dump()
        return "value " + repr(value)

    for name, call in calls:
        native = outcome(call)
        with testing.python_bodies():
            host = outcome(call)
        print(json.dumps([name, native, host]))
    """
)

REDUCTIONS = {
    "without preserve_exactly": ["normalize_only", "improve_without_changing_meaning", "freely_rewrite"],
    "without freely_rewrite": ["preserve_exactly", "normalize_only", "improve_without_changing_meaning"],
    "without improve": ["preserve_exactly", "normalize_only", "freely_rewrite"],
    "normalize_only alone": ["normalize_only"],
    "preserve_exactly alone": ["preserve_exactly"],
}


@pytest.mark.parametrize("members", REDUCTIONS.values(), ids=REDUCTIONS.keys())
def test_reduced_permissions_behave_as_the_python_bodies(members):
    process = subprocess.run(
        [sys.executable, "-c", SCRIPT, json.dumps(members)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert process.returncode == 0, process.stderr
    lines = [json.loads(line) for line in process.stdout.splitlines()]
    assert len(lines) == len(members) + 5
    for name, native, host in lines:
        assert native == host, name
    outcomes = [native for _, native, _ in lines]
    # The reductions reach the missing members: some revision fails on one.
    assert any(o.startswith("raise AttributeError") for o in outcomes)
