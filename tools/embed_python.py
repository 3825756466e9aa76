"""Compile the Python bodies, embed their code objects and derive the namespace table.

Run by the build with the building interpreter, whose minor version is the one
the extension is built for, so the marshalled code loads at import without a
compile step.  The regular expressions the bootstrap compiles with
`__apt_compile(...)` are compiled here too: their matcher code is embedded
(kPatterns), so that the import builds the pattern objects from it instead of
parsing and compiling each one again.

The module functions are declared once, as the top-level `def`s of the body
files that carry a return annotation: name, parameters with their annotations
and defaults, and the docstring text.  Every other top-level `def` is a helper
of the bodies.  A declaration's parameters are positional-or-keyword and all
annotated; keyword-only parameters with a leading underscore and a default
are private to the Python body (the module function does not have them).
The files are given in the order the module defines its functions.  From
the declarations this script writes

- into each body's docstring, in front of the text the file gives, the
  signature line (the function's `__doc__` starts with it), and
- NAMESPACE.inc, for the C++ side: the names the bootstrap binds (their
  import-time objects are recorded), the function names in definition order
  (the enumeration of the functions), and each one's parameter names (the
  argument binder).  Defaults, annotations and docstrings are read from the
  body function objects at import.

Usage: python tools/embed_python.py SOURCES.inc NAMESPACE.inc BOOTSTRAP.py BODY.py...
"""

from __future__ import annotations

import _sre
import ast
import marshal
import re
import sys
import unicodedata
from dataclasses import dataclass
from pathlib import Path
from typing import Any, NoReturn


def literal(data: bytes) -> str:
    rows = []
    for start in range(0, len(data), 24):
        rows.append("    " + ", ".join(str(b) for b in data[start : start + 24]) + ",")
    return "\n".join(rows)


def code_of(path: str, tree: ast.Module | None = None) -> tuple[str, bytes]:
    name = "<app.planning.text " + Path(path).name + ">"
    source: str | ast.Module = tree if tree is not None else Path(path).read_text(encoding="utf-8")
    return name, marshal.dumps(compile(source, name, "exec", dont_inherit=True, optimize=0))


@dataclass
class Declaration:
    name: str
    parameters: list[str]
    signature: str  # the first line of the function's docstring


def _fail(path: str, node: ast.AST, message: str) -> NoReturn:
    raise SystemExit(f"{path}:{getattr(node, 'lineno', 0)}: {message}")


def declare(path: str, node: ast.FunctionDef) -> Declaration:
    """The declaration of one module function; its body's docstring gains the
    signature line in front."""
    arguments = node.args
    if arguments.posonlyargs or arguments.vararg or arguments.kwarg:
        _fail(path, node, f"{node.name}: only positional-or-keyword parameters are declared")
    for private, default in zip(arguments.kwonlyargs, arguments.kw_defaults, strict=True):
        if not private.arg.startswith("_") or default is None or private.annotation is not None:
            _fail(path, private, f"{node.name}: keyword-only parameters are the body's own (_name=default)")
    defaults: list[ast.expr | None] = [None] * (len(arguments.args) - len(arguments.defaults))
    defaults += arguments.defaults
    pieces = []
    for parameter, default in zip(arguments.args, defaults, strict=True):
        if parameter.annotation is None:
            _fail(path, parameter, f"{node.name}: parameter {parameter.arg} has no annotation")
        piece = f"{parameter.arg}: {ast.unparse(parameter.annotation)}"
        if default is not None:
            piece += f" = {ast.unparse(default)}"
        pieces.append(piece)
    assert node.returns is not None
    signature = f"{node.name}({', '.join(pieces)}) -> {ast.unparse(node.returns)}"
    text = ast.get_docstring(node)
    docstring = signature if not text else f"{signature}\n\n{text}"
    first = node.body[0]
    if text is not None:
        first.value.value = docstring  # type: ignore[attr-defined]
    else:
        node.body.insert(
            0, ast.copy_location(ast.Expr(ast.copy_location(ast.Constant(docstring), first)), first)
        )
    return Declaration(node.name, [parameter.arg for parameter in arguments.args], signature)


def declarations_of(path: str) -> tuple[ast.Module, list[Declaration]]:
    tree = ast.parse(Path(path).read_text(encoding="utf-8"), path)
    found = [
        declare(path, node)
        for node in tree.body
        if isinstance(node, ast.FunctionDef) and node.returns is not None
    ]
    return tree, found


def namespace_names_of(path: str) -> list[str]:
    """The names the bootstrap binds at its top level, in the order it first
    binds them (its own helpers, named __apt_*, are removed after import)."""
    names: list[str] = []

    def bind(target: ast.expr) -> None:
        if isinstance(target, ast.Name):
            names.append(target.id)
        elif isinstance(target, ast.Tuple | ast.List):
            for element in target.elts:
                bind(element)

    for statement in ast.parse(Path(path).read_text(encoding="utf-8"), path).body:
        if isinstance(statement, ast.Import | ast.ImportFrom):
            names += [(alias.asname or alias.name).partition(".")[0] for alias in statement.names]
        elif isinstance(statement, ast.Assign):
            for target in statement.targets:
                bind(target)
        elif isinstance(statement, ast.AnnAssign | ast.AugAssign):
            bind(statement.target)
        elif isinstance(statement, ast.FunctionDef | ast.ClassDef):
            names.append(statement.name)
    return [name for name in dict.fromkeys(names) if not name.startswith("__")]


def _macro(name: str, rows: list[str]) -> str:
    body = "".join(f" \\\n  {row}" for row in rows)
    return f"#define {name}(X){body}\n"


def namespace_table(namespace_names: list[str], declarations: list[Declaration]) -> str:
    names = [d.name for d in declarations]
    clashes = sorted(set(names) & set(namespace_names))
    if clashes:
        raise SystemExit(f"module functions named like names of the bootstrap: {clashes}")
    duplicates = sorted({name for name in names if names.count(name) > 1})
    if duplicates or not names:
        raise SystemExit(f"module functions declared twice or not at all: {duplicates}")
    rows = []
    for d in declarations:
        quoted = "".join(f", {_c_string(parameter)}" for parameter in d.parameters)
        rows.append(f"X({d.name}, {len(d.parameters)}{quoted})")
    return (
        "// The names the bootstrap binds, in namespace order.\n"
        + _macro("APT_NAMESPACE_NAMES", [f"X({name})" for name in namespace_names])
        + "// The module functions in definition order.\n"
        + _macro("APT_FUNCTION_NAMES", [f"X({name})" for name in names])
        + '// Each function with its parameter count and names: X(name, count, "parameter", ...).\n'
        + _macro("APT_FUNCTION_TABLE", rows)
        + f"#define APT_MAX_PARAMETERS {max(len(d.parameters) for d in declarations)}\n"
    )


def _compiled(pattern: str, flags: int) -> tuple[Any, ...]:
    # What re.compile hands to the engine (re._compiler.compile).
    parsed = re._parser.parse(pattern, flags)  # type: ignore[attr-defined]
    code = [int(word) for word in re._compiler._code(parsed, flags)]  # type: ignore[attr-defined]
    groupindex = dict(parsed.state.groupdict)
    indexgroup: list[str | None] = [None] * parsed.state.groups
    for name, index in groupindex.items():
        indexgroup[index] = name
    arguments = (
        pattern,
        flags | parsed.state.flags,
        code,
        parsed.state.groups - 1,
        groupindex,
        tuple(indexgroup),
    )
    if _sre.compile(*arguments) != re.compile(pattern, flags):
        raise SystemExit(f"precompiled pattern differs from re.compile: {pattern!r}")
    return arguments


def patterns_of(path: str) -> bytes:
    """The engine arguments of every `NAME = __apt_compile(...)` of the
    bootstrap whose arguments are constant (given the constants before it)."""
    namespace: dict[str, Any] = {"re": re}
    found: dict[Any, Any] = {}

    def record(pattern: str, flags: int = 0) -> re.Pattern[str]:
        flags = int(flags)
        found[(pattern, flags)] = _compiled(pattern, flags)
        return re.compile(pattern, flags)

    namespace["__apt_compile"] = record
    tree = ast.parse(Path(path).read_text(encoding="utf-8"))
    for statement in tree.body:
        if isinstance(statement, ast.Assign) and all(isinstance(t, ast.Name) for t in statement.targets):
            try:
                value = eval(compile(ast.Expression(statement.value), path, "eval"), namespace)
            except Exception:
                continue
            for target in statement.targets:
                namespace[target.id] = value  # type: ignore[attr-defined]
    found["engine"] = (_sre.MAGIC, _sre.CODESIZE, unicodedata.unidata_version)
    return marshal.dumps(found)


def main() -> None:
    output, namespace_output, bootstrap, *sources = sys.argv[1:]
    if not (output.endswith(".inc") and namespace_output.endswith(".inc")):
        raise SystemExit(f"usage: {sys.argv[0]} SOURCES.inc NAMESPACE.inc BOOTSTRAP.py BODY.py...")
    entries = [code_of(bootstrap)]
    declarations: list[Declaration] = []
    for path in sources:
        tree, found = declarations_of(path)
        declarations += found
        entries.append(code_of(path, tree))
    patterns = patterns_of(bootstrap)
    header = f"// Generated by tools/embed_python.py with Python {sys.version.split()[0]}. Do not edit.\n"
    table = namespace_table(namespace_names_of(bootstrap), declarations)
    with open(namespace_output, "w", encoding="utf-8") as out:
        out.write(header + "#pragma once\n" + table)
    with open(output, "w", encoding="utf-8") as out:
        out.write(header)
        for index, (_, data) in enumerate(entries):
            out.write(f"const unsigned char kCode{index}[] = {{\n{literal(data)}\n}};\n")
        out.write(f"const Code kBootstrap = {{{_c_string(entries[0][0])}, kCode0, sizeof(kCode0)}};\n")
        out.write("const Code kPythonBodyCode[] = {\n")
        for index, (name, _) in enumerate(entries[1:], start=1):
            out.write(f"    {{{_c_string(name)}, kCode{index}, sizeof(kCode{index})}},\n")
        out.write("};\n")
        out.write(f"const unsigned char kPatternData[] = {{\n{literal(patterns)}\n}};\n")
        out.write('const Code kPatterns = {"patterns", kPatternData, sizeof(kPatternData)};\n')


def _c_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


if __name__ == "__main__":
    main()
