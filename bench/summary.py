"""One table of the focused benchmarks' targets, from their JSON results.

    python bench/summary.py [--results DIR]

Reads memory.json, interrupts.json, threads.json, ratios.json,
importtime.json and rebinding.json from bench/results/ (or DIR) and writes summary.md there:
every target with the figure measured and whether it is met, and a table per
function.  Missing results are reported as such.
"""

from __future__ import annotations

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import threads as threads_bench  # noqa: E402

RATIO_TARGETS = {
    "revise_script": 100.0,
    "extract_search_terms": 60.0,
    "extract_protected_tokens": 150.0,
    "find_missing_protected_tokens": 120.0,
}


def load(folder: str, name: str) -> dict | None:
    path = os.path.join(folder, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def yes(flag: bool) -> str:
    return "yes" if flag else "**no**"


def build(folder: str) -> list[str]:
    memory = load(folder, "memory")
    interrupts = load(folder, "interrupts")
    threads = load(folder, "threads")
    ratios = load(folder, "ratios")
    importtime = load(folder, "importtime")
    rows: list[list[str]] = []
    if ratios:
        for name, target in RATIO_TARGETS.items():
            cells = []
            met = True
            for series, entries in ratios["ratios"].items():
                if name in entries:
                    cells.append(f"{entries[name]['ratio']:.0f}× ({series})")
                    met = met and entries[name]["ratio"] >= target
            guide = (ratios.get("guide") or {}).get("ratios", {}).get(name)
            if guide:
                cells.append(f"{guide['ratio']:.0f}× (guide)")
                met = met and guide["ratio"] >= target
            rows.append(
                [f"`{name}` reference / library @ 1 MB", f"≥ {target:g}×", ", ".join(cells), yes(met)]
            )
        # The target is on the public functions; the private ones are shown
        # in the table per function.
        scaling = {
            name: entry
            for name, entry in ratios["scaling"].get("ucs2", {}).items()
            if name not in harness.CALLS or harness.CALLS[name].public
        }
        if scaling:
            worst = max(scaling.items(), key=lambda item: item[1]["exponent"])
            over = [name for name, entry in scaling.items() if entry["exponent"] > 1.05]
            rows.append(
                [
                    "scaling exponent 100 KB–16 MB, ucs2, public functions (worst)",
                    "≤ 1.05",
                    f"{worst[1]['exponent']:.2f} (`{worst[0]}`); over 1.05: "
                    + (", ".join(f"`{n}`" for n in over) or "none"),
                    yes(not over),
                ]
            )
    if memory:
        found = [r for r in memory["records"] if "multiple" in r]
        if found:
            worst = max(found, key=lambda r: r["multiple"])
            over = sorted({r["function"] for r in found if r["multiple"] > 3.0})
            errors = [r for r in memory["records"] if "error" in r]
            rows.append(
                [
                    f"memory beyond text and result, {memory['meta'].get('size', 0) / 1e6:g} M code points (worst)",
                    "≤ 3×",
                    f"{worst['multiple']:.2f}× (`{worst['function']}`, {worst['series']}); over 3×: "
                    + (", ".join(f"`{n}`" for n in over) or "none")
                    + (f"; {len(errors)} failed" if errors else ""),
                    yes(not over and not errors),
                ]
            )
    if interrupts:
        found = [r for r in interrupts["records"] if r.get("delay") is not None]
        failed = [r for r in interrupts["records"] if r.get("delay") is None]
        if found or failed:
            worst = max(found, key=lambda r: r["delay"]) if found else None
            over = [r["function"] for r in found if r["delay"] > 0.2] + [r["function"] for r in failed]
            rows.append(
                [
                    f"SIGINT → KeyboardInterrupt, {interrupts['meta'].get('size', 0) / 1e6:g} M code points (worst)",
                    "≤ 0.2 s",
                    (f"{worst['delay']:.3f} s (`{worst['function']}`)" if worst else "–")
                    + "; over: "
                    + (", ".join(f"`{n}`" for n in over) or "none"),
                    yes(not over),
                ]
            )
    if threads:
        counts = threads["counts"]
        top = str(counts[-1])
        targeted = {name: e for name, e in threads["results"].items() if name in threads_bench.TARGETED}
        if targeted:
            worst = min(targeted.items(), key=lambda item: item[1]["efficiency"][top])
            under = [name for name, entry in targeted.items() if entry["efficiency"][top] < 0.6]
            rows.append(
                [
                    f"thread scaling at T = {top} (worst of {', '.join(f'`{n}`' for n in targeted)})",
                    f"≥ {0.6 * int(top):g}× (0.6 × T)",
                    f"{worst[1]['scaling'][top]:.2f}× (`{worst[0]}`); under: "
                    + (", ".join(f"`{n}`" for n in under) or "none"),
                    yes(not under),
                ]
            )
    if importtime:
        ratio = importtime["summary"]["ratio"]
        rows.append(
            [
                "import: self time / contract modules",
                "≤ 0.07",
                f"{ratio:.3f} ({importtime['summary']['self_us'] / 1e3:.1f} ms / "
                f"{importtime['summary']['contracts_us'] / 1e3:.0f} ms)",
                yes(ratio <= 0.07),
            ]
        )
    rebinding = load(folder, "rebinding")
    if rebinding:
        measured = [
            (row, entry)
            for row in rebinding["rows"]
            for entry in (row["long"], row["short"])
            if entry.get("path") == "native"
        ]
        python = [
            row
            for row in rebinding["rows"]
            if "Python body" in (row["long"].get("path"), row["short"].get("path"))
        ]
        worst = max(measured, key=lambda item: item[1]["ratio"], default=None)
        target = rebinding.get("target", 1.1)
        rows.append(
            [
                "rebound data constant / as imported, native path (worst)",
                f"≤ {target:g}×",
                (
                    f"{worst[1]['ratio']:.2f}× (`{worst[0]['name']}` in `{worst[0]['function']}`, "
                    f"{worst[1]['code_points']:,} code points)"
                    if worst
                    else "–"
                )
                + f"; Python body after the rebinding: {len(python)} of {len(rebinding['rows'])} pairs",
                yes(worst is None or worst[1]["ratio"] <= target),
            ]
        )
    lines = ["# Targets of the focused benchmarks", ""]
    for data in (ratios, memory, interrupts, threads, importtime):
        if data:
            lines += harness.meta_lines(data["meta"])[:1]
            break
    lines += ["", *harness.table(["measure", "target", "measured", "met"], rows), ""]
    # Per function.
    names = list(harness.CALLS)
    header = [
        "function",
        "reference / library, ucs2 @ 1 MB",
        "exponent ucs2",
        "exponent ucs4",
        "memory ucs2",
        "memory ucs4",
        "SIGINT delay",
    ]
    if threads:
        header.append(f"T={threads['counts'][-1]} scaling")
    table_rows = []
    for name in names:
        row = [f"`{name}`"]
        entry = (ratios or {}).get("ratios", {}).get("ucs2", {}).get(name)
        row.append(f"{entry['ratio']:.0f}×" if entry else "–")
        for series in ("ucs2", "ucs4"):
            entry = (ratios or {}).get("scaling", {}).get(series, {}).get(name)
            row.append(f"{entry['exponent']:.2f}" if entry else "–")
        for series in ("ucs2", "ucs4"):
            found = next(
                (
                    r
                    for r in (memory or {}).get("records", [])
                    if r["function"] == name and r["series"] == series
                ),
                None,
            )
            row.append(f"{found['multiple']:.2f}×" if found and "multiple" in found else "–")
        found = next((r for r in (interrupts or {}).get("records", []) if r["function"] == name), None)
        row.append(f"{found['delay']:.3f} s" if found and found.get("delay") is not None else "–")
        if threads:
            entry = threads["results"].get(name)
            row.append(f"{entry['scaling'][str(threads['counts'][-1])]:.2f}×" if entry else "–")
        table_rows.append(row)
    lines += harness.table(header, table_rows)
    return lines


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--results", default=harness.RESULTS)
    args = parser.parse_args(argv)
    lines = build(args.results)
    with open(os.path.join(args.results, "summary.md"), "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
