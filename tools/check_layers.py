"""The library's folders are its layers: a unit may include only its own
layer's headers and those of the layers below it.

    base/     the text views, the compiler's spellings, the poll of long loops
    simd/     the vector passes (on base/)
    core/     the algorithms, without any Python (on simd/ and base/)
    binding/  the module: argument reading, dispatch, results (on all three)
    probe/    the test probe's module (on core/, simd/, base/)

Prints each include that runs upward or sideways, each include cycle
between headers, and each cycle between rooms (a header and the unit of the
same name together: core/x.hpp and core/x.cpp are one room), and exits 1 if
it found any.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent / "src" / "app" / "planning" / "text"
LAYERS: dict[str, frozenset[str]] = {
    "base": frozenset({"base"}),
    "simd": frozenset({"base", "simd"}),
    "core": frozenset({"base", "simd", "core"}),
    "binding": frozenset({"base", "simd", "core", "binding"}),
    "probe": frozenset({"base", "simd", "core"}),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Generated at build time into the build folder, not a layer's header.
GENERATED = frozenset({"unicode_tables.inc", "namespace.inc", "python_sources.inc"})


def includes(root: Path = ROOT) -> dict[str, list[str]]:
    """Each C++ file (by its path under the library) and what it includes."""
    found: dict[str, list[str]] = {}
    for path in sorted(root.rglob("*")):
        if path.suffix in (".cpp", ".hpp"):
            found[path.relative_to(root).as_posix()] = INCLUDE.findall(path.read_text(encoding="utf-8"))
    return found


def problems(root: Path = ROOT) -> list[str]:
    graph = includes(root)
    found: list[str] = []
    for unit, targets in graph.items():
        layer = unit.split("/")[0]
        allowed = LAYERS.get(layer)
        if allowed is None:
            found.append(f"{unit}: not in a layer's folder")
            continue
        for target in targets:
            if target in GENERATED:
                continue
            if target not in graph:
                found.append(f"{unit}: includes {target}, which is no file of the library")
            elif target.split("/")[0] not in allowed:
                found.append(f"{unit}: includes {target}, above or beside its layer")
    # Cycles between headers, by a depth-first walk.
    state: dict[str, int] = {}

    def walk(node: str, path: list[str]) -> None:
        state[node] = 1
        for target in graph.get(node, []):
            if target not in graph:
                continue
            if state.get(target) == 1:
                cycle = path[path.index(target) :] + [target] if target in path else [node, target]
                found.append("include cycle: " + " -> ".join(cycle))
            elif target not in state:
                walk(target, path + [target])
        state[node] = 2

    for node in graph:
        if node not in state:
            walk(node, [node])
    found.extend(room_cycles(graph))
    return found


def room_of(path: str) -> str:
    return path.rsplit(".", 1)[0]


def room_cycles(graph: dict[str, list[str]]) -> list[str]:
    """The cycles between rooms: a room includes another that includes it
    back, through any of their files (Tarjan's strongly connected parts)."""
    rooms: dict[str, set[str]] = {}
    for unit, targets in graph.items():
        edges = rooms.setdefault(room_of(unit), set())
        edges.update(room_of(t) for t in targets if t in graph and room_of(t) != room_of(unit))
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    parts: list[list[str]] = []

    def connect(room: str) -> None:
        index[room] = low[room] = len(index)
        stack.append(room)
        on_stack.add(room)
        for other in sorted(rooms.get(room, ())):
            if other not in index:
                connect(other)
                low[room] = min(low[room], low[other])
            elif other in on_stack:
                low[room] = min(low[room], index[other])
        if low[room] == index[room]:
            part = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                part.append(member)
                if member == room:
                    break
            if len(part) > 1:
                parts.append(sorted(part))

    for room in sorted(rooms):
        if room not in index:
            connect(room)
    return ["room cycle: " + " <-> ".join(part) for part in parts]


def main() -> int:
    found = problems()
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
