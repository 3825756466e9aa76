"""The typing stub (text.pyi) field by field against what it is written from:
the declarations of the Python bodies (python_bodies/*.py) and the bindings
of the bootstrap.  mypy.stubtest (test_typing.py) holds the stub to the
built module; this holds it to the sources, including what stubtest does
not compare (the element types of the constants, the record's fields)."""

from __future__ import annotations

import ast
import collections.abc
import dataclasses
import re
import typing
from pathlib import Path

import pytest

import app.planning.text as text

PLANNING = Path(__file__).resolve().parent.parent / "src" / "app" / "planning"
BODIES = PLANNING / "text" / "python_bodies"
BOOTSTRAP = BODIES / "bootstrap.py"
STUB = PLANNING / "text.pyi"
# The modules the stub imports only to spell its annotations.
ANNOTATION_MODULES = {"typing"}


def parse(path: Path) -> ast.Module:
    return ast.parse(path.read_text(encoding="utf-8"), str(path))


def spelt(node: ast.expr | None) -> str | None:
    """An annotation as written, a quoted one unquoted."""
    if node is None:
        return None
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return ast.unparse(ast.parse(node.value, mode="eval").body)
    return ast.unparse(node)


def signature(node: ast.FunctionDef) -> dict[str, object]:
    """Parameters (name, kind, annotation, whether it has a default) and the
    return annotation.  Keyword-only parameters named _x with a default are
    the Python body's own (the module function does not have them)."""
    arguments = node.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [False] * (len(positional) - len(arguments.defaults)) + [True] * len(arguments.defaults)
    rows = [
        (a.arg, "positional-only" if a in arguments.posonlyargs else "positional", spelt(a.annotation), d)
        for a, d in zip(positional, defaults, strict=True)
    ]
    for a, default in zip(arguments.kwonlyargs, arguments.kw_defaults, strict=True):
        if not (a.arg.startswith("_") and default is not None and a.annotation is None):
            rows.append((a.arg, "keyword-only", spelt(a.annotation), default is not None))
    for a, kind in ((arguments.vararg, "*"), (arguments.kwarg, "**")):
        if a is not None:
            rows.append((a.arg, kind, spelt(a.annotation), False))
    return {"parameters": rows, "returns": spelt(node.returns)}


def declared_functions() -> dict[str, ast.FunctionDef]:
    # The module functions: the top-level defs with a return annotation.
    found = {}
    for path in sorted(BODIES.glob("*.py")):
        if path != BOOTSTRAP:
            for node in parse(path).body:
                if isinstance(node, ast.FunctionDef) and node.returns is not None:
                    found[node.name] = node
    return found


def imports_of(tree: ast.Module) -> tuple[set[tuple[str, str]], set[str]]:
    """(module, name) pairs imported by name, and modules imported whole,
    by `import`, `from ... import` and the bootstrap's __apt_import_names."""
    names: set[tuple[str, str]] = set()
    modules: set[str] = set()
    for node in tree.body:
        if isinstance(node, ast.ImportFrom):
            names |= {(node.module or "", alias.name) for alias in node.names}
        elif isinstance(node, ast.Import):
            modules |= {alias.name for alias in node.names}
        elif (
            isinstance(node, ast.Assign)
            and isinstance(node.value, ast.Call)
            and isinstance(node.value.func, ast.Name)
            and node.value.func.id == "__apt_import_names"
        ):
            module, listed = (ast.literal_eval(argument) for argument in node.value.args)
            names |= {(module, name) for name in listed}
    return names, modules


def assigned(tree: ast.Module) -> dict[str, ast.AST]:
    """The names bound at the top level by assignment, with the statement:
    not those bound by import or as a class (the bootstrap makes _Token a
    record by assigning it again), nor the bootstrap's own helpers (__apt_*)."""
    found: dict[str, ast.AST] = {}
    imports = {
        target.id
        for node in tree.body
        if isinstance(node, ast.Assign)
        and isinstance(node.value, ast.Call)
        and ast.unparse(node.value.func) == "__apt_import_names"
        for target in ast.walk(node.targets[0])
        if isinstance(target, ast.Name)
    }
    for node in tree.body:
        targets = (
            node.targets
            if isinstance(node, ast.Assign)
            else [node.target]
            if isinstance(node, ast.AnnAssign)
            else []
        )
        for target in targets:
            if isinstance(target, ast.Name) and not target.id.startswith("__"):
                found[target.id] = node
    return {name: node for name, node in found.items() if name not in imports and name not in classes(tree)}


def classes(tree: ast.Module) -> dict[str, ast.ClassDef]:
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def fields(node: ast.ClassDef) -> list[tuple[str, str | None, bool]]:
    return [
        (s.target.id, spelt(s.annotation), s.value is not None)
        for s in node.body
        if isinstance(s, ast.AnnAssign) and isinstance(s.target, ast.Name)
    ]


@pytest.fixture(scope="module")
def stub() -> ast.Module:
    return parse(STUB)


@pytest.fixture(scope="module")
def bootstrap() -> ast.Module:
    return parse(BOOTSTRAP)


def test_every_function_is_declared_as_its_python_body(stub):
    bodies = declared_functions()
    declared = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    assert sorted(declared) == sorted(bodies)
    for name, node in declared.items():
        assert signature(node) == signature(bodies[name]), name
        # A default is written "..." (its value is the body's, evaluated at import).
        written = node.args.defaults + [d for d in node.args.kw_defaults if d is not None]
        assert all(ast.unparse(d) == "..." for d in written), name
        assert [ast.unparse(d) for d in node.decorator_list] == [], name


def test_the_imports_are_the_bootstraps(stub, bootstrap):
    stub_names, stub_modules = imports_of(stub)
    names, modules = imports_of(bootstrap)
    # Re-exported under their own names ("from m import x as x").
    for node in stub.body:
        if isinstance(node, ast.ImportFrom) and node.module not in ANNOTATION_MODULES:
            assert all(alias.asname == alias.name for alias in node.names), ast.unparse(node)
    assert {pair for pair in stub_names if pair[0] not in ANNOTATION_MODULES} == names
    assert stub_modules - ANNOTATION_MODULES <= modules


def test_the_constants_are_the_bootstraps_with_their_types(stub, bootstrap):
    declared = {name: node for name, node in assigned(stub).items() if isinstance(node, ast.AnnAssign)}
    assert all(node.value is None for node in declared.values())
    assert sorted(declared) == sorted(assigned(bootstrap))
    namespace = {**vars(text), "re": re, "Final": typing.Final}
    for name, node in declared.items():
        annotation = eval(ast.unparse(node.annotation), namespace)  # noqa: S307 - the stub's own text
        assert conforms(getattr(text, name), annotation), (name, ast.unparse(node.annotation))


def test_the_records_are_the_bootstraps(stub, bootstrap):
    declared, defined = classes(stub), classes(bootstrap)
    assert sorted(declared) == sorted(defined)
    for name, node in declared.items():
        assert fields(node) == fields(defined[name]), name
        # The bootstrap makes each record a frozen dataclass; the stub says so.
        assert [ast.unparse(d) for d in node.decorator_list] == ["dataclass(frozen=True)"], name
        record = getattr(text, name)
        assert record.__dataclass_params__.frozen
        assert [(f.name, f.type) for f in dataclasses.fields(record)] == [
            (field, annotation) for field, annotation, _ in fields(node)
        ]


def conforms(value: object, annotation: object) -> bool:
    """Whether `value` is of the type the annotation spells, element types
    included (the generic forms the stub uses)."""
    origin, arguments = typing.get_origin(annotation), typing.get_args(annotation)
    if origin is typing.Final:
        return conforms(value, arguments[0])
    if origin is None:
        return isinstance(value, annotation)  # type: ignore[arg-type]
    if not isinstance(value, origin):
        return False
    if origin is dict:
        key, item = arguments
        return all(conforms(k, key) and conforms(v, item) for k, v in value.items())  # type: ignore[attr-defined]
    if origin is tuple and len(arguments) == 2 and arguments[1] is Ellipsis:
        return all(conforms(v, arguments[0]) for v in value)  # type: ignore[attr-defined]
    if origin is tuple:
        return len(value) == len(arguments) and all(map(conforms, value, arguments))  # type: ignore[arg-type]
    if origin in (frozenset, set, list, collections.abc.Iterable):
        return all(conforms(v, arguments[0]) for v in value)  # type: ignore[attr-defined]
    if origin is re.Pattern:
        return isinstance(value.pattern, arguments[0])  # type: ignore[attr-defined]
    raise AssertionError(f"no rule for {annotation}")
