"""Throughput of threads that plan different scripts at once.

    python bench/threads.py [--quick] [--functions a,b] [--threads 1,2,4,8] [--no-threshold]

T threads, each with its own generated 1 MB script (different seeds), call
the same function over and over (one thread's round lasts about a second
and a half, quick mode 0.4 s; T threads share the same number of calls);
throughput is calls per second of all
threads together, and the scaling at T is throughput(T) / throughput(1)
(target: at least 0.6 x T).  The thread counts go up to 8 where the machine
has that many usable cores (the count used is printed).  Every measurement
is the best of a few rounds (other work on the machine only slows a round);
the collector is off during a round.

The lock-release threshold: the library releases the interpreter lock for
scans of at least kUnlockThreshold code points (binding.hpp).  Unless
--no-threshold is given, three builds of one copy of the current sources are
made outside the source tree (build/bench-threshold/): as it is, one that
always releases (threshold 0) and one that never does, and for texts of 1,000 to 262,144
code points each is timed single-threaded (what a release costs a call)
and with 4 threads (what it buys).

Writes bench/results/threads.md, threads.json, threads.png (quick:
bench/results/quick/).
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import harness  # noqa: E402
import narration  # noqa: E402  (in tools/, which harness puts on the path)

TARGET = 0.6
# The functions held to the target; segmentation is measured beside them
# (it builds its records with the lock held, so it does not scale).
TARGETED = [
    "revise_script",
    "extract_search_terms",
    "extract_protected_tokens",
    "find_missing_protected_tokens",
    "estimate_vietnamese_duration",
]
FUNCTIONS = [*TARGETED, "segment_vietnamese_text"]
THRESHOLD_FUNCTIONS = ["extract_protected_tokens", "revise_script", "extract_search_terms"]
THRESHOLD_SIZES = (1_000, 4_096, 8_192, 16_384, 32_768, 65_536, 131_072, 262_144)
_THRESHOLD_LINE = re.compile(r"(inline constexpr std::size_t kUnlockThreshold = )[^;]+;")


def round_throughput(module, call, argsets: list[tuple], calls_each: int) -> float:
    """Calls per second of len(argsets) threads making calls_each calls each."""
    count = len(argsets)
    barrier = threading.Barrier(count + 1)
    errors: list[BaseException] = []

    def work(args: tuple) -> None:
        barrier.wait()
        try:
            for _ in range(calls_each):
                call.run(module, args)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    workers = [threading.Thread(target=work, args=(args,)) for args in argsets]
    for worker in workers:
        worker.start()
    gc.collect()
    gc.disable()
    try:
        barrier.wait()
        started = time.perf_counter()
        for worker in workers:
            worker.join()
        elapsed = time.perf_counter() - started
    finally:
        gc.enable()
    if errors:
        raise errors[0]
    return count * calls_each / elapsed


def calibrate(module, call, args: tuple, seconds: float) -> int:
    call.run(module, args)
    started = time.perf_counter()
    call.run(module, args)
    once = time.perf_counter() - started
    return max(2, int(seconds / max(once, 1e-9)))


def scaling(
    module, names: list[str], counts: list[int], size: int, series: str, rounds: int, seconds: float
) -> dict:
    scripts = [harness.script(size, series, narration.DEFAULT_SEED + index) for index in range(max(counts))]
    results: dict = {}
    for name in names:
        call = harness.CALLS[name]
        argsets = [call.prepare(module, text) for text in scripts]
        calls = calibrate(module, call, argsets[0], seconds)
        entry: dict = {"calls_one_thread": calls, "throughput": {}, "rounds": {}}
        for count in counts:
            # The same number of calls in all, shared out: a round of T threads
            # takes one thread's time if the lock serialises them, 1/T if not.
            each = max(3, calls // count)
            samples = [round_throughput(module, call, argsets[:count], each) for _ in range(rounds)]
            entry["rounds"][str(count)] = samples
            entry["throughput"][str(count)] = max(samples)
        base = entry["throughput"][str(counts[0])]
        entry["scaling"] = {str(count): entry["throughput"][str(count)] / base for count in counts}
        entry["efficiency"] = {str(count): entry["scaling"][str(count)] / count for count in counts}
        results[name] = entry
        harness.log(
            f"{name}: "
            + ", ".join(
                f"T={count} {entry['throughput'][str(count)]:.1f}/s (x{entry['scaling'][str(count)]:.2f})"
                for count in counts
            )
        )
    return results


# -- the lock-release threshold --------------------------------------------------
def threshold_child(names: list[str], sizes: list[int], threads: int, rounds: int, seconds: float) -> dict:
    """Per size: single-thread time per call and `threads`-thread throughput."""
    module = harness.import_library()
    out: dict = {}
    for name in names:
        call = harness.CALLS[name]
        rows = {}
        for size in sizes:
            texts = [harness.script(size, "ucs2", narration.DEFAULT_SEED + index) for index in range(threads)]
            argsets = [call.prepare(module, text) for text in texts]
            calls = calibrate(module, call, argsets[0], seconds)
            single = max(round_throughput(module, call, argsets[:1], calls) for _ in range(rounds))
            each = max(3, calls // threads)
            many = max(round_throughput(module, call, argsets, each) for _ in range(rounds))
            rows[str(size)] = {
                "single_seconds": 1 / single,
                "threads_throughput": many,
                "single_throughput": single,
            }
        out[name] = rows
    return out


def build_variant(label: str, threshold: str | None) -> str | None:
    """Build the current sources with another kUnlockThreshold, outside the
    work tree's sources; the stage directory, or None."""
    base = os.path.join(ROOT, "build", "bench-threshold")
    source = os.path.join(base, f"src-{label}")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    # What the build reads.
    for item in (
        "CMakeLists.txt",
        "pyproject.toml",
        "src",
        "tools",
        "contracts",
    ):
        origin = os.path.join(ROOT, item)
        if os.path.isdir(origin):
            shutil.copytree(origin, os.path.join(source, item))
        elif os.path.exists(origin):
            os.makedirs(os.path.dirname(os.path.join(source, item)), exist_ok=True)
            shutil.copy2(origin, os.path.join(source, item))
    header = os.path.join(source, "src", "app", "planning", "text", "binding", "binding.hpp")
    with open(header, encoding="utf-8") as handle:
        code = handle.read()
    if threshold is None:
        changed, done = code, len(_THRESHOLD_LINE.findall(code))
    else:
        changed, done = _THRESHOLD_LINE.subn(lambda m: m.group(1) + threshold + ";", code)
    if done != 1:
        harness.log("threshold: kUnlockThreshold not found in binding.hpp; no variant builds")
        return None
    with open(header, "w", encoding="utf-8") as handle:
        handle.write(changed)
    env = dict(os.environ, PYTHON=sys.executable)
    done = subprocess.run(
        ["bash", os.path.join(source, "tools", "dev_build.sh"), label],
        cwd=source,
        env=env,
        capture_output=True,
        text=True,
        timeout=1800,
    )
    stage = os.path.join(source, "build", f"dev-{label}", "stage")
    if done.returncode != 0 or not os.path.isdir(stage):
        harness.log(f"threshold: the build '{label}' failed: {(done.stderr or done.stdout).strip()[-400:]}")
        return None
    return stage


def threshold_run(stage: str | None, names, sizes, threads, rounds, seconds) -> dict | str:
    env = dict(os.environ)
    if stage:
        env["PYTHONPATH"] = stage + os.pathsep + env.get("PYTHONPATH", "")
    command = [
        sys.executable,
        os.path.abspath(__file__),
        "--threshold-child",
        ",".join(names),
        "--threshold-sizes",
        ",".join(map(str, sizes)),
        "--threshold-threads",
        str(threads),
        "--rounds",
        str(rounds),
        "--seconds",
        str(seconds),
    ]
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=3600)
    found = harness.last_json(done.stdout)
    if done.returncode != 0 or found is None:
        return "failed: " + ((done.stderr.strip().splitlines() or ["no output"])[-1])[:300]
    return found


# -- report -----------------------------------------------------------------------
def plot(results: dict, counts: list[int], path: str) -> None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        harness.log("matplotlib is not installed: no plot")
        return
    figure, axes = plt.subplots(figsize=(7.5, 5))
    axes.plot(counts, counts, color="grey", linestyle=":", label="ideal (T)")
    axes.plot(
        counts, [TARGET * c for c in counts], color="grey", linestyle="--", label=f"target ({TARGET:g} × T)"
    )
    for name, entry in results.items():
        axes.plot(counts, [entry["scaling"][str(c)] for c in counts], marker="o", label=name)
    axes.set_xlabel("threads (each with its own 1 MB script)")
    axes.set_ylabel("throughput / one thread's throughput")
    axes.set_xticks(counts)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize=8)
    axes.set_title("Thread scaling of app.planning.text")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def report(data: dict) -> list[str]:
    info = data["meta"]
    counts = data["counts"]
    lines = [
        "# Threads planning different scripts",
        "",
        *harness.meta_lines(info),
        "",
        f"Thread counts {counts} ({info['usable_cores']} usable cores); each thread has its own generated "
        f"script of {data['size']:,} code points ({data['series']}); best of {data['rounds']} rounds. "
        f"Scaling = throughput with T threads / throughput with one. Target: at least {TARGET:g} × T.",
        "",
    ]
    header = (
        ["function", "calls/s, 1 thread"]
        + [f"T={c}: scaling (efficiency)" for c in counts[1:]]
        + ["target met"]
    )
    rows = []
    for name, entry in data["results"].items():
        row = [f"`{name}`", f"{entry['throughput'][str(counts[0])]:.1f}"]
        met = True
        for count in counts[1:]:
            efficiency = entry["efficiency"][str(count)]
            row.append(f"**{entry['scaling'][str(count)]:.2f}×** ({efficiency:.2f})")
            met = met and efficiency >= TARGET
        row.append("yes" if met else "**no**")
        rows.append(row)
    lines += harness.table(header, rows)
    lines += ["", "![thread scaling](threads.png)", ""]
    threshold = data.get("threshold")
    if threshold:
        lines += [
            "## The lock-release threshold",
            "",
            "Three builds of the same copy of the sources: the lock always released ('on', threshold 0), never "
            "released ('off'), and as in the tree ('current'). Per text size: the single-thread time per call, and "
            f"the throughput of {threshold['threads']} threads with their own texts relative to one thread.",
            "",
        ]
        variants = [
            label for label in ("current", "on", "off") if isinstance(threshold["variants"].get(label), dict)
        ]
        for label, value in threshold["variants"].items():
            if not isinstance(value, dict):
                lines.append(f"- {label}: {value}")
        for name in threshold["functions"]:
            header = ["code points"]
            header += [f"{label}: µs per call" for label in variants]
            header += [f"{label}: {threshold['threads']}-thread scaling" for label in variants]
            rows = []
            for size in threshold["sizes"]:
                row = [f"{size:,}"]
                cells = [threshold["variants"][label][name][str(size)] for label in variants]
                row += [f"{cell['single_seconds'] * 1e6:,.1f}" for cell in cells]
                row += [f"{cell['threads_throughput'] / cell['single_throughput']:.2f}×" for cell in cells]
                rows.append(row)
            lines += [f"### `{name}`", "", *harness.table(header, rows), ""]
    return lines


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="shorter rounds, no threshold builds")
    parser.add_argument("--functions", default="")
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--series", default="ucs2", choices=harness.SERIES)
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=0, help="length of a one-thread round")
    parser.add_argument("--no-threshold", action="store_true")
    parser.add_argument("--threshold", action="store_true", help="threshold builds also in quick mode")
    parser.add_argument("--output", default=None)
    parser.add_argument("--threshold-child", default="", help=argparse.SUPPRESS)
    parser.add_argument("--threshold-sizes", default="", help=argparse.SUPPRESS)
    parser.add_argument("--threshold-threads", type=int, default=4, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    rounds = args.rounds or (2 if args.quick else 3)
    seconds = args.seconds or (0.4 if args.quick else 1.5)
    if args.threshold_child:
        found = threshold_child(
            args.threshold_child.split(","),
            [int(size) for size in args.threshold_sizes.split(",")],
            args.threshold_threads,
            rounds,
            seconds,
        )
        print(json.dumps(found))
        return 0
    usable = harness.machine()["usable_cores"]
    wanted = sorted({int(c) for c in args.threads.split(",") if c})
    counts = [c for c in wanted if c <= usable] or [1]
    if counts[0] != 1:
        counts.insert(0, 1)
    print(f"usable cores: {usable}; thread counts: {counts}", flush=True)
    names = harness.select(args.functions, FUNCTIONS)
    module = harness.import_library()
    info = harness.meta(module)
    data: dict = {"meta": info, "counts": counts, "size": args.size, "series": args.series, "rounds": rounds}
    data["results"] = scaling(module, names, counts, args.size, args.series, rounds, seconds)
    if not args.no_threshold and (args.threshold or not args.quick):
        threads = min(4, usable)
        chosen = [name for name in THRESHOLD_FUNCTIONS if name in names] or names[:1]
        variants: dict = {}
        for label, value in (("current", None), ("on", "0"), ("off", "~std::size_t{0}")):
            harness.log(f"threshold: building '{label}'")
            stage = build_variant(label, value)
            variants[label] = (
                threshold_run(stage, chosen, THRESHOLD_SIZES, threads, rounds, seconds / 5)
                if stage
                else "build failed"
            )
        data["threshold"] = {
            "functions": chosen,
            "sizes": list(THRESHOLD_SIZES),
            "threads": threads,
            "variants": variants,
        }
    folder = harness.output_dir(args.quick, args.output)
    plot(data["results"], counts, os.path.join(folder, "threads.png"))
    harness.write(folder, "threads", data, report(data))
    return 0


if __name__ == "__main__":
    sys.exit(main())
