"""Shared parts of the focused benchmarks (memory, interrupts, threads,
ratios, import time): importing the library, the two text series, the
measured calls, sizes of results, and writing results.

The two series are generated narration scripts (`tools/narration.py`): "ucs2" has
no astral character, so the host stores it at two bytes per code point;
"ucs4" is the same stream with pictographs outside the Basic Multilingual
Plane added now and then (four bytes per code point).
"""

from __future__ import annotations

import datetime
import json
import os
import platform
import subprocess
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.path.join(HERE, "results")
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
for folder in (HERE, TOOLS):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import narration  # noqa: E402

SERIES = ("ucs2", "ucs4")
SECTION_LIMIT = 100_000_000


def log(message: str) -> None:
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


def import_library(section_limit: int = SECTION_LIMIT):
    """The module, imported with the contract's MAX_SECTION_COUNT raised so
    that scripts of many megabytes can be segmented."""
    from app.planning import contracts

    if "app.planning.text" not in sys.modules:
        contracts.MAX_SECTION_COUNT = section_limit
    import app.planning.text as module

    if module.MAX_SECTION_COUNT < section_limit:
        raise RuntimeError("app.planning.text was imported before the section limit was raised")

    return module


def script(size: int, series: str = "ucs2", seed: int = narration.DEFAULT_SEED) -> str:
    text = narration.narration_script(size, seed, astral=series == "ucs4")
    return text


def big_script(size: int, series: str = "ucs2", seed: int = narration.DEFAULT_SEED) -> str:
    """A long script made of a generated 10-million-code-point piece repeated
    (generating 100 million code points one by one takes a while)."""
    piece_size = min(size, 10_000_000)
    piece = script(piece_size, series, seed)
    if series == "ucs4" and max(piece) <= "\uffff":  # pragma: no cover - tiny sizes
        piece = "\U0001f3ac" + piece[1:]
    repeats = -(-size // piece_size)
    return (piece * repeats)[:size]


def storage_width(text: str) -> int:
    top = ord(max(text)) if text else 0
    return 1 if top < 0x100 else 2 if top < 0x10000 else 4


def normalising_permission():
    from app.projects.models import ScriptRevisionPermission

    named = {"preserve_exactly", "improve_without_changing_meaning", "freely_rewrite"}
    others = [member for member in ScriptRevisionPermission if member.name not in named]
    return others[0]


def revision_for_loss(text: str) -> str:
    """A deterministic 'rewrite' that loses some literals: amounts and a year."""
    return text.replace(" USD", " đô").replace("2024", "2025")


@dataclass(frozen=True)
class Call:
    """One measured call: `prepare(module, text)` makes the arguments (not
    measured), `run(module, args)` is the call."""

    name: str
    prepare: Callable[[Any, str], tuple]
    public: bool = True

    def run(self, module, args: tuple):
        return getattr(module, self.function)(*args)

    @property
    def function(self) -> str:
        return self.name.split("/")[0]


def _text_only(module, text):
    return (text,)


def _missing_args(module, text):
    return (text, revision_for_loss(text))


def _revise_args(module, text):
    return (text, normalising_permission())


def _roles_args(module, text):
    sections = module.segment_vietnamese_text(text)
    durations = [module.estimate_vietnamese_duration(span) for span in sections]
    return (sections, durations)


CALLS: dict[str, Call] = {
    call.name: call
    for call in (
        Call("extract_protected_tokens", _text_only),
        Call("find_missing_protected_tokens", _missing_args),
        Call("revise_script", _revise_args),
        Call("segment_vietnamese_text", _text_only),
        Call("estimate_vietnamese_duration", _text_only),
        Call("assign_section_roles", _roles_args),
        Call("extract_search_terms", _text_only),
        Call("_normalize_punctuation_spacing", _text_only, public=False),
        Call("_tokens", _text_only, public=False),
    )
}


def select(names: str, default: list[str]) -> list[str]:
    wanted = [name for name in names.split(",") if name]
    unknown = [name for name in wanted if name not in CALLS]
    if unknown:
        raise SystemExit(f"unknown function(s): {', '.join(unknown)}; known: {', '.join(CALLS)}")
    return wanted or default


def machine() -> dict:
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as handle:
            for line in handle:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:  # pragma: no cover - not Linux
        usable = os.cpu_count() or 1
    return {
        "python": sys.version.split()[0],
        "platform": platform.platform(),
        "cpu": cpu,
        "cpu_count": os.cpu_count(),
        "usable_cores": usable,
        "load": [round(value, 2) for value in os.getloadavg()],
    }


def meta(module=None) -> dict:
    info = {
        "started": datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M UTC"),
        **machine(),
    }
    try:
        done = subprocess.run(
            ["git", "-C", HERE, "log", "-1", "--format=%h %cI"], capture_output=True, text=True, timeout=10
        )
        info["commit"] = done.stdout.strip() or None
        done = subprocess.run(
            ["git", "-C", HERE, "status", "--porcelain", "--", "../src"],
            capture_output=True,
            text=True,
            timeout=10,
        )
        info["changed_sources"] = [line[3:] for line in done.stdout.splitlines() if line.strip()]
    except (OSError, subprocess.SubprocessError):
        info["commit"] = None
    if module is not None:
        path = getattr(module, "__file__", None)
        info["library_file"] = path
        if path and os.path.exists(path):
            stamp = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.UTC)
            info["library_built"] = stamp.strftime("%Y-%m-%dT%H:%M:%SZ")
    return info


def meta_lines(info: dict) -> list[str]:
    lines = [
        f"Run {info.get('started')}; commit {info.get('commit')}; Python {info.get('python')} on "
        f"{info.get('cpu')} ({info.get('usable_cores')} usable cores); load average at the start "
        f"{info.get('load')}.",
    ]
    if info.get("library_file"):
        lines.append(f"Library `{info['library_file']}`, built {info.get('library_built')}.")
    changed = info.get("changed_sources")
    if changed:
        lines.append(
            "Library sources differing from the commit at the time of the run (a shared work tree): "
            + ", ".join(f"`{path}`" for path in changed[:20])
            + (" …" if len(changed) > 20 else "")
            + "."
        )
    return lines


def table(header: list[str], rows: list[list[str]]) -> list[str]:
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines.extend("| " + " | ".join(str(cell) for cell in row) + " |" for row in rows)
    return lines


def output_dir(quick: bool, given: str | None) -> str:
    if given:
        path = given
    else:
        path = os.path.join(RESULTS, "quick") if quick else RESULTS
    os.makedirs(path, exist_ok=True)
    return path


def write(folder: str, stem: str, data: dict, markdown: list[str]) -> None:
    with open(os.path.join(folder, stem + ".json"), "w", encoding="utf-8") as handle:
        json.dump(data, handle, ensure_ascii=False, indent=1, default=str)
    with open(os.path.join(folder, stem + ".md"), "w", encoding="utf-8") as handle:
        handle.write("\n".join(markdown).rstrip() + "\n")
    log(f"wrote {os.path.join(folder, stem)}.md and .json")


def child_command(script_path: str, *arguments: str) -> list[str]:
    return [sys.executable, script_path, *arguments]


def child_env() -> dict:
    """The environment of a child process: this one's, with the directory of
    the imported library first on the path (so that children measure the same
    build)."""
    env = dict(os.environ)
    return env


def last_json(stdout: str) -> dict | None:
    lines = [line for line in stdout.splitlines() if line.startswith("{")]
    return json.loads(lines[-1]) if lines else None
