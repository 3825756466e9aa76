"""docs/scale-out.md as written: its unit example, its install line from a clone, and its
cluster recipe, whose file must hold exactly the lines of plan-script --json."""

from __future__ import annotations

import codecs
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
DOCUMENT = (ROOT / "docs" / "scale-out.md").read_text(encoding="utf-8")
RECIPE = re.search(r"```python\n(# plan_cluster\.py.*?)```", DOCUMENT, flags=re.S)
INSTALL = re.search(r"```sh\n(pip install [^\n]*)\n```", DOCUMENT)
LOCAL_RUN = re.search(r"^python plan_cluster\.py local .*$", DOCUMENT, flags=re.M)
SCRIPT = "Xin chào các bạn. Hôm nay trời đẹp! Theo số liệu ngày 12 tháng 5 năm 2024, giá là 1.200 đồng.\n"


def test_the_unit_example_runs():
    unit = re.search(
        r"```python\n(from app\.planning\.textplan import plan_document_for\n.*?)```", DOCUMENT, re.S
    )
    assert unit
    done = subprocess.run([sys.executable, "-c", unit.group(1)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert re.fullmatch(r"\d+ sections, [\d.]+ s\n", done.stdout)


def _scripts(root: Path) -> Path:
    """A folder the command and the recipe must read alike: more scripts than one task takes,
    names in upper and mixed case, a folder named *.txt, a byte-order mark, a script that is not
    UTF-8, an empty one, a named pipe, a symbolic link, and a file that is not a script."""
    top = root / "scripts"
    (top / "day 2").mkdir(parents=True)
    for number in range(30):
        (top / f"s{number:02d}.txt").write_text(SCRIPT * (number % 4 + 1), encoding="utf-8")
    (top / "UPPER.TXT").write_text(SCRIPT, encoding="utf-8")
    (top / "folder.txt").mkdir()
    (top / "folder.txt" / "inner.Txt").write_text(SCRIPT, encoding="utf-8")
    (top / "bom.txt").write_bytes(codecs.BOM_UTF8 + SCRIPT.encode())
    (top / "day 2" / "latin1.txt").write_bytes("Sông".encode("latin-1"))
    (top / "empty.txt").write_bytes(b"")
    os.mkfifo(top / "pipe.txt")
    (top / "link.txt").symlink_to("s00.txt")
    (top / "notes.md").write_text("not a script", encoding="utf-8")
    return top


def _recipe_and_command(work: Path, bin_dir: Path, env: dict[str, str]) -> None:
    """Run the recipe's local line in `work` with `bin_dir`'s python; compare with plan-script."""
    assert RECIPE and LOCAL_RUN
    (work / "plan_cluster.py").write_text(RECIPE.group(1), encoding="utf-8")
    env = {**env, "PATH": f"{bin_dir}{os.pathsep}{env.get('PATH', '')}"}
    recipe = subprocess.run(
        ["sh", "-c", LOCAL_RUN.group(0)], cwd=work, env=env, capture_output=True, text=True, timeout=300
    )
    command = subprocess.run(
        [str(bin_dir / "python"), "-m", "app.planning.textplan", "scripts/", "--json"],
        cwd=work,
        env=env,
        capture_output=True,
        timeout=120,
    )
    assert command.returncode == 1 and recipe.returncode == 1, recipe.stderr
    lines = (work / "plans.jsonl").read_bytes().splitlines()
    assert lines == command.stdout.splitlines()
    failed = sum(b'"error": ' in line and b'"sections": ' not in line for line in lines)
    assert recipe.stderr.endswith(f"{failed} of {len(lines)} scripts could not be planned\n")
    text = (work / "plans.jsonl").read_text(encoding="utf-8")
    assert '"path": "scripts/UPPER.TXT"' in text and '"path": "scripts/folder.txt/inner.Txt"' in text
    assert "is not UTF-8 text: byte 0xf4" in text and "it is a named pipe, not a regular file" in text
    assert '"error": "cannot read it: it is a symbolic link, not a regular file"' in text


def test_the_cluster_recipe_writes_the_commands_lines(tmp_path):
    pytest.importorskip("distributed")
    _scripts(tmp_path)
    _recipe_and_command(tmp_path, Path(sys.executable).parent, dict(os.environ))


_NOT_A_CLONE = shutil.ignore_patterns(
    "build", ".venv", ".ci-venv", ".fuzz-venv", ".git", "*.egg-info", "__pycache__", ".*_cache", "*.so"
)


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""), reason="builds and installs the library afresh"
)
def test_the_install_line_works_from_a_clone(tmp_path):
    """A fresh virtual environment in a copy of the tree, the install line as written, and the
    recipe with that environment's python."""
    assert INSTALL
    clone = tmp_path / "clone"
    shutil.copytree(ROOT, clone, ignore=_NOT_A_CLONE, symlinks=True)
    subprocess.run([sys.executable, "-m", "venv", str(tmp_path / "venv")], check=True, timeout=120)
    bin_dir = tmp_path / "venv" / "bin"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VIRTUAL_ENV", "PYTHONHOME")}
    env["PATH"] = f"{bin_dir}{os.pathsep}{env.get('PATH', '')}"
    done = subprocess.run(
        ["sh", "-c", INSTALL.group(1)], cwd=clone, env=env, capture_output=True, text=True, timeout=1200
    )
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    _scripts(clone)
    _recipe_and_command(clone, bin_dir, env)
