"""Contract enumerations lacking members: the revision.

`ScriptRevisionPermission` may lack members the library names.  The module
still loads; `revise_script` then behaves exactly as its Python body does:
the same result, or the same AttributeError where the body reads the missing
member.  Each case runs in a fresh interpreter that installs the reduced
enumeration before the first import of the module, calls the functions
natively and through the Python bodies, and compares both outcomes.
"""

from __future__ import annotations

import pytest
import support

CALLS = """
script = "Xin chào ,bạn.Hôm nay\\r\\n\\r\\n\\r\\n  trời   đẹp;quá"
reduced = sys.modules["app.projects.models"].ScriptRevisionPermission
permissions = [getattr(reduced, m) for m in reductions[0][2]]
permissions += ["normalizeOnly", "preserveExactly", object()]
calls = [(f"revise {p!s:.20}", lambda p=p: text.revise_script(script, p)) for p in permissions]
calls += [
    ("revise surrogate", lambda: text.revise_script("a\\ud800", permissions[0])),
    ("spacing", lambda: text._normalize_punctuation_spacing(script)),
]
"""

REDUCTIONS = {
    "without preserve_exactly": ["normalize_only", "improve_without_changing_meaning", "freely_rewrite"],
    "without freely_rewrite": ["preserve_exactly", "normalize_only", "improve_without_changing_meaning"],
    "without improve": ["preserve_exactly", "normalize_only", "freely_rewrite"],
    "normalize_only alone": ["normalize_only"],
    "preserve_exactly alone": ["preserve_exactly"],
}


@pytest.mark.parametrize("members", REDUCTIONS.values(), ids=REDUCTIONS.keys())
def test_reduced_permissions_behave_as_the_python_bodies(members):
    lines = support.reduced_contract_outcomes([("projects", "ScriptRevisionPermission", members)], CALLS)
    assert len(lines) == len(members) + 5
    for name, native, host in lines:
        assert native == host, name
    outcomes = [native for _, native, _ in lines]
    # The reductions reach the missing members: some revision fails on one.
    assert any(o.startswith("raise AttributeError") for o in outcomes)
