"""Import time of the module next to that of its contract modules.

    python bench/importtime.py [--quick] [--runs N]

In each of several fresh interpreters (`python -X importtime`), first the
three contract modules are imported (app.planning.contracts,
app.editing.models, app.projects.models, with what they import: pydantic,
enum, ...), then app.planning.text.  Reported: the module's own self time
(the `app.planning.text` line: executing the extension's initialisation,
not the modules it imports), its cumulative time, and the contracts'
import time (the sum of the cumulative times of the imports the first
statement made); the ratio self / contracts, median over the runs.
Target: at most 0.07.

Writes bench/results/importtime.md and importtime.json (quick: bench/results/quick/).
"""

from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

TARGET = 0.07
MODULE = "app.planning.text"
CONTRACTS = ("app.planning.contracts", "app.editing.models", "app.projects.models")
_LINE = re.compile(r"^import time:\s+(\d+) \|\s+(\d+) \|( *)(\S+)\s*$")

CODE = (
    "import sys\n"
    "sys.stderr.write('@@contracts\\n'); sys.stderr.flush()\n"
    f"import {', '.join(CONTRACTS)}\n"
    "sys.stderr.write('@@module\\n'); sys.stderr.flush()\n"
    f"import {MODULE}\n"
    "sys.stderr.write('@@end\\n'); sys.stderr.flush()\n"
)


def one_run() -> dict:
    done = subprocess.run(
        [sys.executable, "-X", "importtime", "-c", CODE], capture_output=True, text=True, timeout=120
    )
    if done.returncode != 0:
        raise RuntimeError((done.stderr.strip().splitlines() or ["failed"])[-1])
    phase = None
    totals = {"contracts": 0, "module": 0}
    entries: dict[str, tuple[int, int]] = {}
    for line in done.stderr.splitlines():
        if line.startswith("@@"):
            phase = {"@@contracts": "contracts", "@@module": "module"}.get(line.strip())
            continue
        found = _LINE.match(line)
        if not found or phase is None:
            continue
        self_us, cumulative_us, indent, name = int(found[1]), int(found[2]), found[3], found[4]
        if len(indent) == 1:  # a top-level import of this statement ("| name" has one space)
            totals[phase] += cumulative_us
        entries[name] = (self_us, cumulative_us)
    if MODULE not in entries:
        raise RuntimeError(f"no importtime line for {MODULE}")
    own_self, own_cumulative = entries[MODULE]
    return {
        "self_us": own_self,
        "cumulative_us": own_cumulative,
        "module_phase_us": totals["module"],
        "contracts_us": totals["contracts"],
        "ratio": own_self / totals["contracts"],
        "cumulative_ratio": own_cumulative / totals["contracts"],
    }


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int, default=0)
    parser.add_argument("--output", default=None)
    args = parser.parse_args(argv)
    runs = args.runs or (7 if args.quick else 25)
    module = harness.import_library()
    info = harness.meta(module)
    one_run()  # warm the file system caches and the bytecode caches
    samples = [one_run() for _ in range(runs)]

    def median(key: str) -> float:
        return statistics.median(sample[key] for sample in samples)

    summary = {key: median(key) for key in samples[0]}
    harness.log(
        f"{MODULE}: self {summary['self_us'] / 1e3:.2f} ms, cumulative {summary['cumulative_us'] / 1e3:.2f} ms; "
        f"contracts {summary['contracts_us'] / 1e3:.2f} ms; ratio {summary['ratio']:.3f} (median of {runs})"
    )
    lines = [
        "# Import time",
        "",
        *harness.meta_lines(info),
        "",
        f"Medians over {runs} fresh interpreters (`python -X importtime`); first the contract modules "
        f"({', '.join(f'`{name}`' for name in CONTRACTS)}, with everything they import), then `{MODULE}`. "
        f"Target: the module's self time at most {TARGET:g} × the contracts' import time.",
        "",
        *harness.table(
            ["measure", "median", "range"],
            [
                [
                    f"`{MODULE}` self time",
                    f"{summary['self_us'] / 1e3:.2f} ms",
                    f"{min(s['self_us'] for s in samples) / 1e3:.2f}–{max(s['self_us'] for s in samples) / 1e3:.2f} ms",
                ],
                [
                    f"`{MODULE}` cumulative (with the modules it imports)",
                    f"{summary['cumulative_us'] / 1e3:.2f} ms",
                    f"{min(s['cumulative_us'] for s in samples) / 1e3:.2f}–"
                    f"{max(s['cumulative_us'] for s in samples) / 1e3:.2f} ms",
                ],
                [
                    "contract modules together",
                    f"{summary['contracts_us'] / 1e3:.2f} ms",
                    f"{min(s['contracts_us'] for s in samples) / 1e3:.2f}–"
                    f"{max(s['contracts_us'] for s in samples) / 1e3:.2f} ms",
                ],
                [
                    "**self / contracts**",
                    f"**{summary['ratio']:.3f}** ({'met' if summary['ratio'] <= TARGET else '**not met**'})",
                    f"{min(s['ratio'] for s in samples):.3f}–{max(s['ratio'] for s in samples):.3f}",
                ],
                ["cumulative / contracts", f"{summary['cumulative_ratio']:.3f}", ""],
            ],
        ),
    ]
    folder = harness.output_dir(args.quick, args.output)
    harness.write(folder, "importtime", {"meta": info, "summary": summary, "samples": samples}, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
