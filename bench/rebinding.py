"""Calls after a data constant is rebound to an equal value of its own kind,
against the same calls with the module as imported.

    PYTHONPATH=build/dev-NAME/stage python bench/rebinding.py [--quick] [--series ucs2|ucs4] [--output DIR]

For each data constant below and each public function whose Python body
reads it (directly or through the module functions it calls, found from the
Python bodies' code as the module finds it at import), the call is timed on
a generated script of 1 MB and on a short one (where a check per call
shows), with the constant as imported and rebound to
`_text_testing.equivalent(value)`: an equal object that is not the same one,
so the answers stay the same while the module sees a rebinding.  Unrebound
and rebound runs alternate over several rounds; the best of each.  A rebound
call that a Python body served is shown as such (its time is that of the
Python body), not as a failure; a rebound call that runs natively is timed
inside `native_bodies()`.  Target: rebound / unrebound <= 1.1 wherever the
native body keeps the call.  Also: the first rebound call on the short
script (which derives the tables of the new object) and the same rebound
call through the Python bodies, over the unrebound time.

Then the duration's Decimal constants rebound to other values of every
shape (more places, positive exponents, a product of the rates): the estimate
of a script of 100,000 code points, of 1 MB and of a short one, rebound over
as imported, and which path served it (`--decimals` runs that table alone,
into rebinding_decimals.md and .json).

Writes rebinding.md and rebinding.json to bench/results/ (quick:
bench/results/quick/) or --output.
"""

from __future__ import annotations

import argparse
import contextlib
import gc
import os
import sys
import time
import types
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

m = harness.import_library()
import app.planning._text_testing as testing  # noqa: E402

BODIES = os.path.join(HERE, os.pardir, "src", "app", "planning", "text", "python_bodies")
NAMES = [
    "MAX_SECTION_COUNT",
    "STYLE_RATES",
    "PAUSE_SECONDS",
    "MINIMUM_SECTION_SECONDS",
    "ROUNDING_SECONDS",
    "_COMMON_ABBREVIATIONS",
    "_CLOSING_PUNCTUATION",
    "_SAFE_SPLIT_PUNCTUATION",
    "_CTA_PHRASES",
    "_CLIMAX_PHRASES",
    "_HOOK_PREFIXES",
    "_CONCLUSION_PHRASES",
    "_STOPWORDS",
    "_PLACE_PREFIXES",
    "_EMAIL_LOCAL_SPECIALS",
    "_URI_TRAILING_PUNCTUATION",
]
FUNCTIONS = [name for name, call in harness.CALLS.items() if call.public]
LONG = 1_000_000
SHORT = 400
TARGET = 1.1
DECIMAL_SIZES = (("100,000", 100_000), ("1 MB", LONG), ("short", SHORT))


def _natural(rate: str):
    return lambda rates: {**rates, m.VoiceStyle.natural: Decimal(rate)}


def _all_pauses(pause: str):
    return lambda pauses: {kind: Decimal(pause) for kind in pauses}


# (shown as, constant, new value from the value as imported)
DECIMAL_SHAPES = [
    ("natural rate 0.99", "STYLE_RATES", _natural("0.99")),
    ("natural rate 3.200 (= 3.20)", "STYLE_RATES", _natural("3.200")),
    ("natural rate 3.125 (3 places)", "STYLE_RATES", _natural("3.125")),
    ("natural rate 3.141593 (6 places)", "STYLE_RATES", _natural("3.141593")),
    ("natural rate with 28 places", "STYLE_RATES", _natural("3.1415926535897932384626433833")),
    ("natural rate 1E+1 (positive exponent)", "STYLE_RATES", _natural("1E+1")),
    (
        'every rate × Decimal("1.1")',
        "STYLE_RATES",
        lambda rates: {k: v * Decimal("1.1") for k, v in rates.items()},
    ),
    ("every pause 0.185", "PAUSE_SECONDS", _all_pauses("0.185")),
    ("every pause 2E+1", "PAUSE_SECONDS", _all_pauses("2E+1")),
    ("floor 0.350", "MINIMUM_SECTION_SECONDS", lambda value: Decimal("0.350")),
    ("rounding step 0.001", "ROUNDING_SECONDS", lambda value: Decimal("0.001")),
    ("rounding step 1E+1", "ROUNDING_SECONDS", lambda value: Decimal("1E+1")),
]


def readers() -> dict[str, list[str]]:
    """For each data name, the public functions whose Python body reads it.

    The Python bodies are executed in a copy of the module namespace, as the
    module does at import, and the global names of their code (nested code
    and keyword-default helpers included) followed through the module
    functions they call."""
    scratch = dict(vars(m))
    for file in sorted(os.listdir(BODIES)):
        if file.endswith(".py") and file != "bootstrap.py":
            with open(os.path.join(BODIES, file), encoding="utf-8") as handle:
                exec(compile(handle.read(), file, "exec"), scratch)
    bodies = {k: v for k, v in scratch.items() if isinstance(v, types.FunctionType) and k in vars(m)}

    def names_of(code) -> set[str]:
        found = set(code.co_names)
        for const in code.co_consts:
            if isinstance(const, types.CodeType):
                found |= names_of(const)
        return found

    def direct(function) -> set[str]:
        found = names_of(function.__code__)
        for helper in (function.__kwdefaults__ or {}).values():
            if isinstance(helper, types.FunctionType):
                found |= direct(helper)
        return found

    direct_names = {name: direct(body) for name, body in bodies.items()}
    found: dict[str, list[str]] = {name: [] for name in NAMES}
    for function in FUNCTIONS:
        seen: set[str] = set()
        todo = [function]
        while todo:
            for name in direct_names.get(todo.pop(), ()):
                if name not in seen:
                    seen.add(name)
                    todo.append(name)
        for name in NAMES:
            if name in seen:
                found[name].append(function)
    return found


def served_by_python(call) -> tuple[object, int]:
    start = testing.python_body_calls()
    result = call()
    return result, testing.python_body_calls() - start


def best(call, repeat: int, budget: float) -> float:
    """Best time per call over `repeat` samples of about `budget` seconds."""
    started = time.perf_counter()
    call()
    once = max(time.perf_counter() - started, 1e-7)
    number = max(1, int(budget / once))
    times = []
    gc.collect()
    gc.disable()
    try:
        for _ in range(repeat):
            started = time.perf_counter()
            for _ in range(number):
                call()
            times.append((time.perf_counter() - started) / number)
    finally:
        gc.enable()
    return min(times)


def measure(
    name: str, function: str, text: str, rounds: int, repeat: int, budget: float, python_repeat: int
) -> dict:
    call_spec = harness.CALLS[function]
    args = call_spec.prepare(m, text)

    def call():
        return call_spec.run(m, args)

    original = getattr(m, name)
    replacement = testing.equivalent(original)
    assert replacement == original and replacement is not original, name
    entry: dict = {"name": name, "function": function, "code_points": len(text)}
    answer, host_calls = served_by_python(call)
    if host_calls:
        entry["error"] = f"the unrebound call ran {host_calls} Python body call(s)"
        return entry
    setattr(m, name, replacement)
    try:
        started = time.perf_counter()
        rebound_answer, host_calls = served_by_python(call)
        entry["first_rebound"] = time.perf_counter() - started
    finally:
        setattr(m, name, original)
    entry["same_answer"] = rebound_answer == answer
    entry["path"] = "Python body" if host_calls else "native"
    unrebound, rebound = [], []
    for _ in range(rounds):
        unrebound.append(best(call, repeat, budget))
        setattr(m, name, replacement)
        try:
            if host_calls:
                rebound.append(best(call, python_repeat, budget))
            else:
                with testing.native_bodies():
                    rebound.append(best(call, repeat, budget))
        finally:
            setattr(m, name, original)
        if host_calls:
            break  # one round of the Python body is enough
    setattr(m, name, replacement)
    try:
        with testing.python_bodies():
            python = best(call, python_repeat, budget)
    finally:
        setattr(m, name, original)
    entry["unrebound"] = min(unrebound)
    entry["rebound"] = min(rebound)
    entry["ratio"] = entry["rebound"] / entry["unrebound"]
    entry["python_bodies"] = python
    return entry


@contextlib.contextmanager
def rebound(name: str, value):
    original = getattr(m, name)
    setattr(m, name, value)
    try:
        yield
    finally:
        setattr(m, name, original)


def measure_shape(name: str, change, text: str, rounds: int, repeat: int, budget: float, python_repeat: int):
    """The estimate of `text` with the constant as imported and as changed."""

    def call():
        return m.estimate_vietnamese_duration(text)

    value = change(getattr(m, name))
    entry: dict = {"code_points": len(text)}
    with rebound(name, value):
        _, host_calls = served_by_python(call)
    entry["path"] = "Python body" if host_calls else "native"
    unrebound, changed = [], []
    for _ in range(rounds):
        unrebound.append(best(call, repeat, budget))
        with rebound(name, value), testing.native_bodies() if not host_calls else contextlib.nullcontext():
            changed.append(best(call, python_repeat if host_calls else repeat, budget))
    with rebound(name, value), testing.python_bodies():
        python = best(call, python_repeat, budget)
    entry["unrebound"] = min(unrebound)
    entry["rebound"] = min(changed)
    entry["ratio"] = entry["rebound"] / entry["unrebound"]
    entry["python_bodies"] = python
    return entry


def decimal_markdown(results: dict) -> list[str]:
    lines = [
        "## The duration's Decimal constants of other shapes",
        "",
        "`estimate_vietnamese_duration` of a generated script of each size, with the constant rebound to "
        "the value shown, over the same call with the constants as imported (best of "
        f"{results['rounds'] * results['repeat']} alternating samples each). Path: who served the rebound "
        "call (`native`: inside `native_bodies()`). Python bodies: the rebound call through the Python "
        "bodies, over the call as imported.",
        "",
    ]
    header = ["constant", "value", "path"]
    for label, _ in DECIMAL_SIZES:
        header += [f"{label} as imported", f"{label} rebound", f"{label} ratio"]
    header.append("Python bodies (" + ", ".join(label for label, _ in DECIMAL_SIZES) + ")")
    rows = []
    for row in results["decimal_rows"]:
        entries = [row[label] for label, _ in DECIMAL_SIZES]
        paths = sorted({entry["path"] for entry in entries})
        cells = [f"`{row['name']}`", row["shape"], ", ".join(paths)]
        for entry in entries:
            cells += [seconds(entry["unrebound"]), seconds(entry["rebound"]), f"{entry['ratio']:.2f}×"]
        cells.append(", ".join(f"{entry['python_bodies'] / entry['unrebound']:.0f}×" for entry in entries))
        rows.append(cells)
    return lines + harness.table(header, rows)


def seconds(value: float) -> str:
    if value >= 1e-3:
        return f"{value * 1e3:.2f} ms"
    return f"{value * 1e6:.1f} µs"


def markdown(results: dict) -> list[str]:
    lines = [
        "# Rebinding a data constant to an equal value of its own kind",
        "",
        *harness.meta_lines(results["meta"]),
        "",
        f"Each data constant is rebound to `_text_testing.equivalent(value)` (equal, not the same object) and "
        f"each public function whose Python body reads it is timed on a generated script of "
        f"{results['long']:,} code points ({results['series']}) and on a short one ({results['short']} code "
        "points; the roles get the sections of each script and their estimates), against the same call with the "
        f"constant as imported. Unrebound and rebound samples (each {results['budget'] * 1e3:g} ms of calls or "
        f"one call, after one untimed call) alternate, {results['rounds'] * results['repeat']} of each; the "
        "best of each side counts. Path: who served the rebound call (`native`: inside "
        "`native_bodies()`, no Python body ran; `Python body`: the native body hands such a rebinding to the "
        f"Python body, whose time the rebound column then shows). Target: ratio ≤ {TARGET}× on the native "
        "path. First call: the first rebound call on the short script (it derives the new object's tables). "
        "Python bodies: the rebound call through the Python bodies, over the unrebound native call.",
        "",
    ]
    header = [
        "name",
        "function",
        "path",
        "1 MB unrebound",
        "1 MB rebound",
        "1 MB ratio",
        "short unrebound",
        "short rebound",
        "short ratio",
        "short first call",
        "Python bodies (1 MB, short)",
    ]
    rows = []
    over = []
    for row in results["rows"]:
        long, short = row["long"], row["short"]
        if "error" in long or "error" in short:
            rows.append(
                [f"`{row['name']}`", row["function"], long.get("error") or short.get("error")] + [""] * 8
            )
            continue
        paths = {long["path"], short["path"]}
        path = paths.pop() if len(paths) == 1 else f"{long['path']} (1 MB), {short['path']} (short)"

        def ratio(entry, row=row):
            mark = ""
            if entry["path"] == "native" and entry["ratio"] > TARGET:
                mark = " (over)"
                over.append((row["name"], row["function"], entry["code_points"]))
            if not entry["same_answer"]:
                mark += " (answer differs)"
            return f"{entry['ratio']:.2f}×{mark}"

        rows.append(
            [
                f"`{row['name']}`",
                row["function"],
                path,
                seconds(long["unrebound"]),
                seconds(long["rebound"]),
                ratio(long),
                seconds(short["unrebound"]),
                seconds(short["rebound"]),
                ratio(short),
                seconds(short["first_rebound"]),
                f"{long['python_bodies'] / long['unrebound']:.0f}×, "
                f"{short['python_bodies'] / short['unrebound']:.0f}×",
            ]
        )
    lines += harness.table(header, rows)
    native = [
        r for r in results["rows"] if r["long"].get("path") == "native" and r["short"].get("path") == "native"
    ]
    python = [r for r in results["rows"] if "Python body" in (r["long"].get("path"), r["short"].get("path"))]
    lines += [
        "",
        f"{len(native)} of {len(results['rows'])} (constant, function) pairs keep the native body after the "
        f"rebinding; {len(python)} go to the Python body"
        + (": " + ", ".join(f"`{r['name']}` in {r['function']}" for r in python) if python else "")
        + ".",
        "Over the target: "
        + (
            ", ".join(f"`{name}` in {function} ({size:,} code points)" for name, function, size in over)
            or "none"
        )
        + ".",
    ]
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer and shorter samples")
    parser.add_argument("--series", choices=harness.SERIES, default="ucs2")
    parser.add_argument("--names", default="", help="comma-separated data names (default: all)")
    parser.add_argument("--decimals", action="store_true", help="only the table of Decimal shapes")
    parser.add_argument(
        "--output", help="results folder (default bench/results, bench/results/quick with --quick)"
    )
    options = parser.parse_args()
    names = [name for name in options.names.split(",") if name] or NAMES
    rounds, repeat, budget, python_repeat = (8, 1, 0.01, 1) if options.quick else (30, 1, 0.02, 2)
    original_values = {name: getattr(m, name) for name in NAMES}
    long_text = harness.script(LONG, options.series)
    short_text = harness.script(SHORT, options.series)
    found = readers()
    results: dict = {
        "meta": harness.meta(m),
        "series": options.series,
        "long": LONG,
        "short": SHORT,
        "rounds": rounds,
        "budget": budget,
        "repeat": repeat,
        "target": TARGET,
        "readers": found,
        "rows": [],
    }
    for name in [] if options.decimals else names:
        for function in found[name]:
            harness.log(f"{name} in {function}")
            row = {"name": name, "function": function}
            for key, text in (("long", long_text), ("short", short_text)):
                try:
                    row[key] = measure(name, function, text, rounds, repeat, budget, python_repeat)
                except Exception as error:  # noqa: BLE001 - reported in the table
                    setattr(m, name, original_values[name])
                    row[key] = {"error": f"{type(error).__name__}: {error}"}
            results["rows"].append(row)
    texts = {label: harness.script(size, options.series) for label, size in DECIMAL_SIZES}
    results["decimal_rows"] = []
    for shape, name, change in DECIMAL_SHAPES:
        harness.log(f"{name}: {shape}")
        row = {"name": name, "shape": shape}
        for label, _ in DECIMAL_SIZES:
            row[label] = measure_shape(name, change, texts[label], rounds, repeat, budget, python_repeat)
        results["decimal_rows"].append(row)
    if options.decimals:
        lines = ["# Rebinding the duration's Decimal constants", "", *harness.meta_lines(results["meta"]), ""]
    else:
        lines = markdown(results) + [""]
    lines += decimal_markdown(results)
    print("\n".join(lines))
    stem = "rebinding_decimals" if options.decimals else "rebinding"
    harness.write(harness.output_dir(options.quick, options.output), stem, results, lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
