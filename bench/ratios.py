"""Host path ("reference") over library time, and scaling exponents, on
both series of generated scripts and on real prose.

    python bench/ratios.py [--quick] [--functions a,b] [--series ucs2,ucs4]

- Scaling: every function of harness.CALLS timed (median of repeated calls)
  on generated scripts of 100 KB to 16 MB (code points) in both series, two
  bytes per code point ("ucs2") and four ("ucs4"); each size is timed over up
  to 16 different stretches of the script in turn (one text timed over and
  over is partly learnt by the branch predictors), and the sizes take turns
  in four rounds (two in quick mode), so that a drift of the machine's speed
  reaches every size alike; the exponent is the
  least-squares slope of log time over log size (1.0 is linear; target at
  most 1.05 on the two-byte series).
- Ratios: the same call through the library's Python bodies (the host path,
  `_text_testing.python_bodies()`) over the library's own time, at 1 MB of
  both series and on the Vietnamese Debian New Maintainers' Guide (apt-get
  install -y maint-guide-vi).  Targets: revise_script >= 100x,
  extract_search_terms >= 60x, extract_protected_tokens >= 150x,
  find_missing_protected_tokens >= 120x.

Quick mode: sizes 100 KB to 4 MB, fewer repeats.  Writes
bench/results/ratios.md, ratios.json, ratios.png (quick: bench/results/quick/).
"""

from __future__ import annotations

import argparse
import contextlib
import gc
import itertools
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpus  # noqa: E402
import harness  # noqa: E402

harness.import_library()  # before measure, whose helpers import the module
import measure  # noqa: E402
from measure import Repeats  # noqa: E402

TARGETS = {
    "revise_script": 100.0,
    "extract_search_terms": 60.0,
    "extract_protected_tokens": 150.0,
    "find_missing_protected_tokens": 120.0,
}
EXPONENT_TARGET = 1.05
FULL_SIZES = (100_000, 400_000, 1_000_000, 4_000_000, 16_000_000)
QUICK_SIZES = (100_000, 400_000, 1_000_000, 4_000_000)
RATIO_SIZE = 1_000_000
# How many different texts each size of the scaling series is timed over, in
# turn: one text timed over and over is partly learnt by the processor's
# branch predictors, which makes the small sizes look faster than a call on a
# new text is.
STRETCHES = 16


def stretches(master: str, size: int) -> list[str]:
    """Up to STRETCHES different stretches of `size` code points of the
    master script, one after the other."""
    return [master[k * size : (k + 1) * size] for k in range(max(1, min(STRETCHES, len(master) // size)))]


def scaling_points(module, call, master: str, sizes, repeats: Repeats, rounds: int) -> dict:
    """Every size timed in each of `rounds` rounds, one size after the other
    (the machine's speed drifts while it runs; this way every size sees the
    same drift), each over its stretches of the script in turn.  A size
    takes about repeats.target / rounds seconds a round."""
    argsets = {size: [call.prepare(module, text) for text in stretches(master, size)] for size in sizes}
    turns = {size: itertools.cycle(sets) for size, sets in argsets.items()}
    samples: dict[int, list[float]] = {}
    items: dict[int, int | None] = {}
    for size in sizes:
        result, first = measure.timed_once(lambda first_args=argsets[size][0]: call.run(module, first_args))
        items[size] = len(result) if isinstance(result, (list, tuple)) else None
        del result
        samples[size] = [first] if first >= 0.25 else []
    block = Repeats(
        max(1, repeats.minimum // rounds), max(1, repeats.maximum // rounds), repeats.target / rounds
    )
    for _ in range(rounds):
        for size in sizes:
            samples[size] += measure.sample(lambda turn=turns[size]: call.run(module, next(turn)), block)
    return {
        str(size): {
            "median": measure.median(samples[size]),
            "best": min(samples[size]),
            "samples": samples[size],
            "items": items[size],
            "texts": len(argsets[size]),
        }
        for size in sizes
    }


def ratio_entry(module, call, text: str, native_repeats: Repeats, host_repeats: Repeats) -> dict:
    """Reference and library timed in alternation: a reference call, then a
    block of library calls, and again.  The machine's speed drifts while it
    runs (other work, clock changes); alternating lets both sides see the
    same drift."""
    args = call.prepare(module, text)
    entry: dict = {"code_points": len(text), "width": harness.storage_width(text)}
    library: list[float] = []
    reference: list[float] = []
    items = None
    rounds = 0
    block = Repeats(max(1, native_repeats.minimum // 2), native_repeats.maximum, native_repeats.target / 4)
    while rounds < host_repeats.minimum or (
        sum(reference) < host_repeats.target and rounds < host_repeats.maximum
    ):
        with measure.python_bodies():
            result, elapsed = measure.timed_once(lambda: call.run(module, args))
        reference.append(elapsed)
        if items is None and isinstance(result, (list, tuple)):
            items = len(result)
        del result
        library += measure.sample(lambda: call.run(module, args), block)
        rounds += 1
    entry["library"] = {
        "median": measure.median(library),
        "best": min(library),
        "samples": library,
        "items": items,
    }
    entry["reference"] = {"median": measure.median(reference), "best": min(reference), "samples": reference}
    entry["ratio"] = entry["reference"]["median"] / entry["library"]["median"]
    return entry


def run(args) -> dict:
    module = harness.import_library()
    info = harness.meta(module)
    sizes = QUICK_SIZES if args.quick else FULL_SIZES
    native_repeats = Repeats(3, 30, 0.3) if args.quick else Repeats(5, 100, 1.0)
    host_repeats = Repeats(1, 3, 1.0) if args.quick else Repeats(3, 7, 3.0)
    rounds = 2 if args.quick else 4
    names = harness.select(args.functions, list(harness.CALLS))
    series_list = [s for s in args.series.split(",") if s]
    data: dict = {"meta": info, "sizes": list(sizes), "scaling": {}, "ratios": {}, "guide": None}
    for series in series_list:
        master = harness.script(max(sizes), series)
        data["scaling"][series] = {}
        data["ratios"][series] = {}
        for name in names:
            call = harness.CALLS[name]
            points = scaling_points(module, call, master, sizes, native_repeats, rounds)
            gc.collect()
            pairs = [(int(size), point["median"]) for size, point in points.items()]
            exponent = measure.slope(pairs)
            best = measure.slope([(int(size), point["best"]) for size, point in points.items()])
            data["scaling"][series][name] = {"points": points, "exponent": exponent, "exponent_best": best}
            harness.log(
                f"[{series}] {name}: "
                + ", ".join(f"{int(s) / 1e6:g}M {p['median'] * 1e3:.2f} ms" for s, p in points.items())
                + f"; exponent {exponent:.3f}"
            )
            if name in TARGETS or args.all_ratios:
                entry = ratio_entry(module, call, master[:RATIO_SIZE], native_repeats, host_repeats)
                data["ratios"][series][name] = entry
                harness.log(f"[{series}] {name}: reference / library at 1 MB = {entry['ratio']:.1f}x")
    guide, note = corpus.load_guide()
    data["guide_note"] = note
    if guide is not None:
        data["guide"] = {"code_points": len(guide), "width": harness.storage_width(guide), "ratios": {}}
        for name in names:
            if name in TARGETS or args.all_ratios:
                entry = ratio_entry(module, harness.CALLS[name], guide, native_repeats, host_repeats)
                data["guide"]["ratios"][name] = entry
                harness.log(f"[guide] {name}: reference / library = {entry['ratio']:.1f}x")
    else:
        harness.log(note)
    return data


def plot(data: dict, path: str) -> None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return
    series_list = list(data["scaling"])
    figure, axes_list = plt.subplots(1, len(series_list), figsize=(6.5 * len(series_list), 5), squeeze=False)
    for axes, series in zip(axes_list[0], series_list, strict=True):
        for name, entry in data["scaling"][series].items():
            sizes = [int(s) for s in entry["points"]]
            per_mb = [entry["points"][str(s)]["median"] / (s / 1e6) * 1e3 for s in sizes]
            axes.plot(sizes, per_mb, marker="o", label=f"{name} ({entry['exponent']:.2f})")
        axes.set_xscale("log")
        axes.set_yscale("log")
        axes.set_xlabel("code points")
        axes.set_ylabel("ms per million code points")
        axes.set_title(f"{series}: time per million code points (scaling exponent)")
        axes.grid(True, which="both", alpha=0.3)
        axes.legend(fontsize=7)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def report(data: dict) -> list[str]:
    sizes = data["sizes"]
    lines = [
        "# Host path over library, and scaling",
        "",
        *harness.meta_lines(data["meta"]),
        "",
        "## Reference (host path) / library",
        "",
        "Reference: the same call through the library's Python bodies (`_text_testing.python_bodies()`). "
        "Medians of repeated calls, the reference and the library timed in alternation (a reference call, "
        "then a block of library calls, and again); the ratio is reference time / library time.",
        "",
    ]
    columns = [s for s in data["ratios"]] + (["guide"] if data.get("guide") else [])
    header = ["function", "target"] + [
        f"{c} @ 1 MB" if c != "guide" else "real prose (guide)" for c in columns
    ]
    header.append("target met")
    rows = []
    names = list(dict.fromkeys(n for s in data["ratios"].values() for n in s))
    for name in names:
        target = TARGETS.get(name)
        row = [f"`{name}`", f"≥ {target:g}×" if target else "–"]
        met = True
        for column in columns:
            source = data["guide"]["ratios"] if column == "guide" else data["ratios"][column]
            entry = source.get(name)
            if entry is None:
                row.append("–")
                continue
            row.append(
                f"**{entry['ratio']:.1f}×** ({entry['reference']['median'] * 1e3:,.1f} / "
                f"{entry['library']['median'] * 1e3:,.2f} ms)"
            )
            met = met and (target is None or entry["ratio"] >= target)
        row.append("–" if target is None else ("yes" if met else "**no**"))
        rows.append(row)
    lines += harness.table(header, rows)
    if not data.get("guide"):
        lines += ["", f"Real prose: {data.get('guide_note')}"]
    else:
        lines += ["", f"Real prose: {data['guide_note']}"]
    lines += [
        "",
        "## Scaling",
        "",
        f"Median time per call by size (code points) and the least-squares slope of log time over log size "
        f"from {sizes[0]:,} to {sizes[-1]:,} code points (also over the fastest call of each size, which other "
        f"work on the machine disturbs least). Each size is timed over up to {STRETCHES} different stretches "
        "of the generated script in turn (a call on the same text over and over is partly learnt by the "
        "processor's branch predictors, which makes the small sizes look faster than a call on a new text), "
        "and the sizes take turns in rounds, so that a drift of the machine's speed reaches every size alike. "
        f"Target: at most {EXPONENT_TARGET} on the two-byte series.",
        "",
    ]
    series_list = list(data["scaling"])
    header = ["function"] + [f"{s}: exponent" for s in series_list]
    header += [f"{s}: exponent of the fastest calls" for s in series_list]
    for series in series_list:
        header += [f"{series} ms @ {size / 1e6:g}M" for size in sizes]
    header.append("target met (ucs2)")
    rows = []
    for name in dict.fromkeys(n for s in data["scaling"].values() for n in s):
        row = [f"`{name}`"]
        for series in series_list:
            exponent = data["scaling"][series].get(name, {}).get("exponent")
            row.append(f"**{exponent:.3f}**" if exponent is not None else "–")
        for series in series_list:
            best = data["scaling"][series].get(name, {}).get("exponent_best")
            row.append(f"{best:.3f}" if best is not None else "–")
        for series in series_list:
            points = data["scaling"][series].get(name, {}).get("points", {})
            row += [f"{points[str(s)]['median'] * 1e3:,.2f}" if str(s) in points else "–" for s in sizes]
        two = data["scaling"].get("ucs2", {}).get(name, {}).get("exponent")
        row.append("–" if two is None else ("yes" if two <= EXPONENT_TARGET else "**no**"))
        rows.append(row)
    lines += harness.table(header, rows)
    lines += ["", "![time per million code points](ratios.png)"]
    return lines


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--functions", default="")
    parser.add_argument("--series", default="ucs2,ucs4")
    parser.add_argument("--all-ratios", action="store_true", help="reference ratios of every function")
    parser.add_argument("--output", default=None)
    args = parser.parse_args(argv)
    data = run(args)
    folder = harness.output_dir(args.quick, args.output)
    with contextlib.suppress(Exception):
        plot(data, os.path.join(folder, "ratios.png"))
    harness.write(folder, "ratios", data, report(data))
    return 0


if __name__ == "__main__":
    sys.exit(main())
