"""The typing information: the stub agrees with the module, and a strict consumer checks clean."""

from __future__ import annotations

import ast
import os
import site
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")
if "libasan" in os.environ.get("LD_PRELOAD", ""):
    pytest.skip("type checking is not rerun under the sanitizers", allow_module_level=True)

import app.planning.text

CONSUMER = Path(__file__).resolve().parent.parent / "examples" / "typed_consumer.py"
# A staged build (PYTHONPATH) is shown to mypy as a search path of its own;
# an installed one is found in site-packages.
ROOT = str(Path(app.planning.text.__file__).resolve().parents[2])
ENVIRONMENT = dict(os.environ)
if ROOT not in {str(Path(p).resolve()) for p in site.getsitepackages()}:
    ENVIRONMENT["MYPYPATH"] = ROOT
    ENVIRONMENT["PYTHONPATH"] = os.pathsep.join([ROOT, os.environ.get("PYTHONPATH", "")])


def mypy(*args, cache):
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(cache), "--no-error-summary", *args],
        capture_output=True,
        text=True,
        check=False,
        env=ENVIRONMENT,
    )


def test_stub_matches_the_module(tmp_path):
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "app.planning.text"],
        capture_output=True,
        text=True,
        check=False,
        cwd=tmp_path,
        env=ENVIRONMENT,
    )
    assert done.returncode == 0, done.stdout + done.stderr


def test_strict_consumer_and_the_command_check_clean_and_misuse_is_caught(tmp_path):
    for target in ([str(CONSUMER)], ["-p", "app.planning.textplan"]):
        done = mypy("--strict", *target, cache=tmp_path / "cache")
        assert done.returncode == 0, done.stdout + done.stderr
    misuse = tmp_path / "misuse.py"
    misuse.write_text(
        "from app.planning import text\n"
        "text.extract_search_terms(1)\n"
        "text.segment_vietnamese_text('a', max_section_chars='600')\n"
        "n: int = text.estimate_vietnamese_duration('a').token_count\n"
        "s: str = text._tokens('a')[0].start\n",
        encoding="utf-8",
    )
    done = mypy("--strict", str(misuse), cache=tmp_path / "cache")
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in errors] == ["2", "3", "5"], done.stdout


def test_stub_annotations_are_the_module_annotations(mod):
    # stubtest compares names, kinds and defaults; the annotation texts are
    # compared here, function by function, against the module's.
    stub = ast.parse(Path(mod.__file__).with_name("text.pyi").read_text(encoding="utf-8"))
    declared = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    functions = {name: value for name, value in vars(mod).items() if type(value) is type(mod._key)}
    assert sorted(declared) == sorted(functions)
    for name, node in declared.items():
        annotations = {a.arg: ast.unparse(a.annotation) for a in node.args.args if a.annotation is not None}
        annotations["return"] = ast.unparse(node.returns) if node.returns is not None else None
        assert annotations == functions[name].__annotations__, name
        defaults = [ast.unparse(d) for d in node.args.defaults]
        assert defaults == ["..."] * len(functions[name].__defaults__ or ()), name
