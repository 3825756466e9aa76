"""Writes the training input of the profile-guided build (tools/pgo_train.cpp).

    python tools/training_text.py OUT

OUT gets the e-mail local specials and the URI trailing punctuation as the
module defines them (read from the bootstrap's constant assignments), one
line each, then a generated narration script (narration.py, the benchmarks' generator too), from a
seed of its own, with and without characters beyond the Basic Multilingual
Plane (the two storage widths of a Vietnamese script), one per line.  UTF-8,
with the characters the lines are made of escaped as \\n, \\r and \\\\.
"""

from __future__ import annotations

import ast
import os
import sys

import narration

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

BOOTSTRAP = os.path.join(ROOT, "src", "app", "planning", "text", "python_bodies", "bootstrap.py")
SEED = 7
SIZE = 400_000


def constants(names: list[str]) -> dict[str, object]:
    """The values of the bootstrap's top-level assignments that evaluate on
    their own (literals and the constants before them)."""
    with open(BOOTSTRAP, encoding="utf-8") as source:
        tree = ast.parse(source.read())
    namespace: dict[str, object] = {"frozenset": frozenset}
    for node in tree.body:
        if isinstance(node, ast.Assign) and all(isinstance(t, ast.Name) for t in node.targets):
            try:
                value = eval(
                    compile(ast.Expression(node.value), BOOTSTRAP, "eval"), {"__builtins__": {}}, namespace
                )
            except Exception:  # noqa: BLE001 - names built from imports
                continue
            for target in node.targets:
                namespace[target.id] = value
    return {name: namespace[name] for name in names}


def escaped(text: str) -> str:
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


def main(out: str) -> None:
    values = constants(["_EMAIL_LOCAL_SPECIALS", "_URI_TRAILING_PUNCTUATION"])
    lines = ["".join(sorted(values["_EMAIL_LOCAL_SPECIALS"])), values["_URI_TRAILING_PUNCTUATION"]]
    lines += [narration.narration_script(SIZE, SEED, astral=astral) for astral in (False, True)]
    with open(out, "w", encoding="utf-8", newline="") as f:
        for line in lines:
            f.write(escaped(line) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
