"""Composed and decomposed text against the floor, threads on decomposed text.

    PYTHONPATH=build/dev-NAME/stage python bench/nfd.py [--quick] [--output DIR] [--no-memory]

A generated script of 1 MB (two bytes per code point) in three forms: as
generated (NFC), decomposed (NFD, as macOS and some keyboards send
Vietnamese) and mixed (one word in a hundred decomposed).  For each form the
floor is the host's `str.find` of an absent code point whose low byte is 0
(U+3000), so that the host reads every unit of the text once rather than
handing one byte to memchr; each function's time is shown as a multiple of
the floor of its own text, and per code point against the composed form.
Goals: the multiples of the issue's table, and per code point the decomposed
form within 1.25 x the composed one.

Threads: T threads each planning its own script of the form (T different
seeds), the time of all T against one thread running one of them, for
`revise_script` and `extract_search_terms` (goal on decomposed text: at least
4.8 x at 8 threads); every threaded answer is compared with the one-thread
answer of its script.  Memory: the peak beyond text and result of one call on
the decomposed script, each call in a fresh process (bench/memory.py's
method; goal at most 3 x).

Writes nfd.md, nfd.json and nfd.png to bench/results/ (quick:
bench/results/quick/) or --output.
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import tempfile
import threading
import time
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import memory  # noqa: E402

m = harness.import_library()
import app.planning._text_testing as testing  # noqa: E402

SIZE = 1_000_000
ABSENT = "\u3000"
FUNCTIONS = [
    "revise_script",
    "extract_search_terms",
    "estimate_vietnamese_duration",
    "_key",
    "find_missing_protected_tokens",
    "extract_protected_tokens",
]
GOALS = {  # the goals, x the floor
    "revise_script": 8,
    "extract_search_terms": 15,
    "estimate_vietnamese_duration": 8,
    "_key": 6,
    "find_missing_protected_tokens": 5,
    "extract_protected_tokens": 4,
}
PER_CODE_POINT_GOAL = 1.25
THREAD_FUNCTIONS = ["revise_script", "extract_search_terms"]
THREAD_GOAL = 4.8
CALLS = {
    "revise_script": lambda text: m.revise_script(text, harness.normalising_permission()),
    "extract_search_terms": m.extract_search_terms,
    "estimate_vietnamese_duration": m.estimate_vietnamese_duration,
    "_key": m._key,
    "find_missing_protected_tokens": m.find_missing_protected_tokens,
    "extract_protected_tokens": m.extract_protected_tokens,
}
# The arguments of a timed call made from its text beforehand, outside the
# timing: the loss check's revised text is the caller's input, not its work.
ARGUMENTS = {
    "find_missing_protected_tokens": lambda text: (text, harness.revision_for_loss(text)),
}


def mixed(text: str, seed: int = 7) -> str:
    """One word in a hundred decomposed."""
    rng = random.Random(seed)
    words = text.split(" ")
    return " ".join(unicodedata.normalize("NFD", w) if rng.random() < 0.01 else w for w in words)


FORMS = {
    "NFC": lambda text: text,
    "NFD": lambda text: unicodedata.normalize("NFD", text),
    "mixed": mixed,
}


def best(call, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        call()
        times.append(time.perf_counter() - started)
    return min(times)


def timings(texts: dict[str, str], repeat: int) -> dict:
    out: dict = {}
    for form, text in texts.items():
        assert ABSENT not in text
        floor = best(lambda text=text: text.find(ABSENT), 5 * repeat)
        row = {"floor": floor, "code_points": len(text), "functions": {}}
        for name in FUNCTIONS:
            call = CALLS[name]
            args = ARGUMENTS.get(name, lambda text: (text,))(text)
            with testing.native_bodies():
                seconds = best(lambda call=call, args=args: call(*args), repeat)
            row["functions"][name] = {"seconds": seconds, "floors": seconds / floor}
            harness.log(f"{form} {name}: {seconds * 1e3:.2f} ms, {seconds / floor:.1f}x the floor")
        out[form] = row
    return out


def threads(form: str, counts: list[int], repeat: int) -> dict:
    """Each of `count` threads calls on its own script, `repeat` rounds after
    one untimed call each (a fresh thread's first call also pays for the
    pages of its allocator's new arena); the best round's wall time."""
    top = max(counts)
    seed = harness.narration.DEFAULT_SEED
    scripts = [FORMS[form](harness.script(SIZE, "ucs2", seed=seed + k)) for k in range(top)]
    out: dict = {}
    for name in THREAD_FUNCTIONS:
        call = CALLS[name]
        alone = [call(text) for text in scripts]
        single = best(lambda call=call: call(scripts[0]), 2 * repeat)
        out[name] = {"single": single, "threads": {}}
        for count in counts:
            same_answers = [True] * count
            start = threading.Barrier(count + 1)
            done = threading.Barrier(count + 1)

            def work(k: int, call=call, start=start, done=done, same=same_answers, alone=alone) -> None:
                call(scripts[k])
                for _ in range(repeat):
                    start.wait()
                    answer = call(scripts[k])
                    done.wait()
                    # Compared outside the timed stretch, and let go before
                    # the next call (as the one-thread calls let theirs go).
                    same[k] = same[k] and answer == alone[k]
                    del answer

            workers = [threading.Thread(target=work, args=(k,)) for k in range(count)]
            for worker in workers:
                worker.start()
            elapsed = []
            for _ in range(repeat):
                start.wait()
                started = time.perf_counter()
                done.wait()
                elapsed.append(time.perf_counter() - started)
            for worker in workers:
                worker.join()
            same = all(same_answers)
            seconds = min(elapsed)
            out[name]["threads"][count] = {
                "seconds": seconds,
                "speedup": count * single / seconds,
                "same_answers": same,
            }
            harness.log(
                f"threads {form} {name} x{count}: {count * single / seconds:.2f}x, same answers: {same}"
            )
    return out


def memory_rows(text: str, names: list[str]) -> list[dict]:
    scratch = tempfile.mkdtemp(prefix="bench-nfd-")
    path = os.path.join(scratch, "nfd.txt")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)
    rows = []
    for name in names:
        record = memory.run_child(name, "ucs2", len(text), path, 600.0)
        rows.append(record)
        harness.log(f"memory {name}: {record.get('multiple', record.get('error'))}")
    return rows


def plot(results: dict, folder: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    forms = ["NFC", "NFD"]
    figure, axes = plt.subplots(figsize=(10, 4.8))
    width = 0.38
    xs = range(len(FUNCTIONS))
    for k, form in enumerate(forms):
        values = [results["timings"][form]["functions"][name]["floors"] for name in FUNCTIONS]
        bars = axes.bar([x + (k - 0.5) * width for x in xs], values, width, label=f"{form} text")
        axes.bar_label(bars, fmt="%.1f", fontsize=8)
    for x, name in zip(xs, FUNCTIONS, strict=True):
        axes.hlines(GOALS[name], x - width, x + width, colors="black", linestyles="dashed", linewidth=1)
    axes.set_xticks(list(xs), [name.replace("_", " ").strip() for name in FUNCTIONS], rotation=15, fontsize=8)
    axes.set_ylabel("time ÷ floor (str.find of an absent code point)")
    axes.set_title("1 MB generated script, two bytes per code point; dashed: goal")
    axes.legend()
    figure.tight_layout()
    figure.savefig(os.path.join(folder, "nfd.png"), dpi=110)
    plt.close(figure)


def markdown(results: dict) -> list[str]:
    t = results["timings"]
    lines = [
        "# Composed and decomposed text against the floor",
        "",
        *harness.meta_lines(results["meta"]),
        "",
        f"A generated script of {SIZE:,} code points as generated (NFC, {t['NFC']['code_points']:,} code points), "
        f"decomposed (NFD, {t['NFD']['code_points']:,}) and with one word in a hundred decomposed (mixed). "
        f"Floor: `str.find` of the absent U+3000 on the same text ({t['NFC']['floor'] * 1e3:.3f} ms, "
        f"{t['NFD']['floor'] * 1e3:.3f} ms, {t['mixed']['floor'] * 1e3:.3f} ms). Best of "
        f"{results['repeat']} calls each, inside `native_bodies()`. `find_missing_protected_tokens` reads "
        "two texts, the script and its revision (made before the timing), so one floor of each, about two "
        "in all, is its own floor.",
        "",
    ]
    header = [
        "function",
        "NFC ms",
        "× floor",
        "NFD ms",
        "× floor",
        "mixed × floor",
        "NFD / NFC per code point",
        "goal",
    ]
    rows = []
    for name in FUNCTIONS:
        nfc, nfd, mix = (t[form]["functions"][name] for form in ("NFC", "NFD", "mixed"))
        per_cp = (nfd["seconds"] / t["NFD"]["code_points"]) / (nfc["seconds"] / t["NFC"]["code_points"])
        rows.append(
            [
                f"`{name}`",
                f"{nfc['seconds'] * 1e3:.2f}",
                f"{nfc['floors']:.1f}",
                f"{nfd['seconds'] * 1e3:.2f}",
                f"{nfd['floors']:.1f}",
                f"{mix['floors']:.1f}",
                f"{per_cp:.2f}",
                f"≤ {GOALS[name]}, ≤ {PER_CODE_POINT_GOAL}",
            ]
        )
    lines += harness.table(header, rows)
    lines += ["", "![time over the floor](nfd.png)", "", "## Threads", ""]
    header = (
        ["form", "function", "one call"]
        + [f"{n} threads" for n in results["thread_counts"]]
        + ["same answers"]
    )
    rows = []
    for form, by_name in results["threads"].items():
        for name, row in by_name.items():
            cells = [form, f"`{name}`", f"{row['single'] * 1e3:.1f} ms"]
            cells += [f"{row['threads'][n]['speedup']:.2f}×" for n in results["thread_counts"]]
            cells.append("yes" if all(v["same_answers"] for v in row["threads"].values()) else "NO")
            rows.append(cells)
    lines += harness.table(header, rows)
    lines += [
        "",
        f"Speed-up: T scripts in T threads against T times one call (goal on NFD: ≥ {THREAD_GOAL}× at 8).",
    ]
    if results.get("memory"):
        lines += ["", "## Memory on the decomposed script", ""]
        rows = [
            [f"`{r['function']}`", f"{r['multiple']:.2f}×" if "multiple" in r else r.get("error", "")]
            for r in results["memory"]
        ]
        lines += harness.table(["function", "peak beyond text and result ÷ text"], rows)
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--output")
    parser.add_argument("--no-memory", action="store_true")
    options = parser.parse_args()
    repeat = 3 if options.quick else 9
    counts = [1, 2, 4, 8]
    base = harness.script(SIZE, "ucs2")
    texts = {form: make(base) for form, make in FORMS.items()}
    results: dict = {"meta": harness.meta(m), "repeat": repeat, "thread_counts": counts}
    results["timings"] = timings(texts, repeat)
    results["threads"] = {form: threads(form, counts, max(3, repeat // 2)) for form in FORMS}
    if not options.no_memory:
        results["memory"] = memory_rows(texts["NFD"], [name for name in FUNCTIONS if name in harness.CALLS])
    folder = harness.output_dir(options.quick, options.output)
    plot(results, folder)
    lines = markdown(results)
    print("\n".join(lines))
    harness.write(folder, "nfd", results, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
