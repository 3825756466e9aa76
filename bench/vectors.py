"""Two builds side by side, and each vector implementation of a build.

    python bench/vectors.py --base STAGE [--quick] [--rounds N] [--functions a,b] [--configurations avx2,base]
                            [--output DIR] [--note TEXT]

Every function of harness.CALLS is timed at 1 MB of both series ("ucs2",
"ucs4") under several configurations, each in a worker process of its own:
the build on the path (this tree's) with each implementation of its vector
passes that the processor runs (APP_PLANNING_TEXT_VECTORS), and the build
staged at STAGE (a worktree of the commit to compare with, built with
tools/dev_build.sh) with its default passes and, where it has them, its
16-byte ones (APT_SCAN_NARROW_VECTORS, which the builds before simd/
read).  The configurations take turns: each round times every function on
each series once in every worker, the order of the workers rotating from
one round to the next, so that a drift of the machine's speed reaches all
of them alike; a time is the median over the rounds of each round's fastest
of a few calls.  All workers run on one processor core.

Quick mode: four rounds.  Writes bench/results/vectors.md and vectors.json
(quick: bench/results/quick/; or into --output).
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

SIZE = 1_000_000
CALLS_PER_SAMPLE = 3
# The threshold a function of this tree may be slower than the one compared
# with, at 1 MB.
ALLOWED_SLOWDOWN = 0.03


def worker(texts_path: str) -> None:
    """Answers {"function", "series"} lines with the fastest of
    CALLS_PER_SAMPLE calls, in seconds."""
    module = harness.import_library()
    import measure

    with open(texts_path, encoding="utf-8", errors="surrogatepass") as handle:
        texts = json.load(handle)
    prepared: dict[tuple[str, str], tuple] = {}
    vectors = getattr(type(module._key), "_vectors", None)
    print(json.dumps({"vectors": vectors() if vectors else None}), flush=True)
    for line in sys.stdin:
        request = json.loads(line)
        call = harness.CALLS[request["function"]]
        key = (call.name, request["series"])
        if key not in prepared:
            prepared[key] = call.prepare(module, texts[request["series"]])
        args = prepared[key]
        samples = measure.sample(
            lambda call=call, args=args: call.run(module, args),
            measure.Repeats(CALLS_PER_SAMPLE, CALLS_PER_SAMPLE, 0.0),
        )
        print(json.dumps({"seconds": min(samples)}), flush=True)


class Worker:
    def __init__(self, label: str, stage: str, env: dict[str, str], texts_path: str, core: int) -> None:
        self.label = label
        environment = {
            key: value
            for key, value in os.environ.items()
            if key not in ("APP_PLANNING_TEXT_VECTORS", "APT_SCAN_NARROW_VECTORS")
        }
        environment.update(env)
        environment["PYTHONPATH"] = os.pathsep.join([stage, os.environ.get("PYTHONPATH", "")]).rstrip(
            os.pathsep
        )
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--worker", texts_path],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            env=environment,
            preexec_fn=lambda: os.sched_setaffinity(0, {core}),
        )
        self.vectors = self._answer()["vectors"]

    def _answer(self) -> dict:
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"worker {self.label} ended")
        return json.loads(line)

    def time(self, function: str, series: str) -> float:
        self.process.stdin.write(json.dumps({"function": function, "series": series}) + "\n")
        self.process.stdin.flush()
        return self._answer()["seconds"]

    def close(self) -> None:
        self.process.stdin.close()
        self.process.wait(timeout=60)


def this_stage() -> str:
    module = harness.import_library()
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(module.__file__))))


def implementations(stage: str) -> list[str]:
    """The implementations of the vector passes the build at `stage` runs
    here, the default first."""
    probe = (
        "import app.planning._text_unicode as p, app.planning.text as t;"
        "print(' '.join(p.vector_implementations()))"
    )
    env = dict(os.environ, PYTHONPATH=stage)
    env.pop("APP_PLANNING_TEXT_VECTORS", None)
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, env=env, check=True)
    return done.stdout.split()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker")
    parser.add_argument("--base", help="the stage folder of the build to compare with")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--functions", default="")
    parser.add_argument(
        "--configurations",
        default="",
        help="only these configurations (comma-separated labels), e.g. avx2,base",
    )
    parser.add_argument("--output")
    parser.add_argument("--note", default="", help="a line on the builds compared, for the results")
    options = parser.parse_args()
    if options.worker:
        worker(options.worker)
        return
    if options.rounds is None:
        options.rounds = 4 if options.quick else 15
    functions = harness.select(options.functions, list(harness.CALLS))
    stage = this_stage()
    core = max(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as folder:
        texts_path = os.path.join(folder, "texts.json")
        with open(texts_path, "w", encoding="utf-8", errors="surrogatepass") as handle:
            json.dump(
                {series: harness.script(SIZE, series) for series in harness.SERIES},
                handle,
                ensure_ascii=False,
            )
        configurations = [
            (name, stage, {"APP_PLANNING_TEXT_VECTORS": name}) for name in implementations(stage)
        ]
        if options.base:
            configurations += [
                ("base", options.base, {}),
                ("base 16-byte", options.base, {"APT_SCAN_NARROW_VECTORS": "1"}),
            ]
        if options.configurations:
            wanted = options.configurations.split(",")
            unknown = sorted(set(wanted) - {label for label, _, _ in configurations})
            if unknown:
                parser.error(f"no configuration {', '.join(unknown)} here")
            configurations = [c for c in configurations if c[0] in wanted]
        workers = [Worker(label, where, env, texts_path, core) for label, where, env in configurations]
        info = harness.meta(harness.import_library())
        samples: dict[str, dict[str, dict[str, list[float]]]] = {
            w.label: {f: {s: [] for s in harness.SERIES} for f in functions} for w in workers
        }
        try:
            for round_index in range(options.rounds):
                harness.log(f"round {round_index + 1} of {options.rounds}")
                turn = workers[round_index % len(workers) :] + workers[: round_index % len(workers)]
                for function in functions:
                    for series in harness.SERIES:
                        for w in turn:
                            samples[w.label][function][series].append(w.time(function, series))
        finally:
            for w in workers:
                w.close()
    medians = {
        label: {
            f: {s: statistics.median(v) for s, v in by_series.items()} for f, by_series in by_function.items()
        }
        for label, by_function in samples.items()
    }
    write(options, info, functions, workers, medians, samples)


def write(options, info, functions, workers, medians, samples) -> None:
    labels = [w.label for w in workers]
    default = labels[0]
    lines = ["# The vector implementations, and this build against another", ""]
    lines += harness.meta_lines(info)
    lines += [
        "",
        f"Base: `{options.base}`." if options.base else "No base build given.",
        *([options.note] if options.note else []),
        "",
        f"Every function at {SIZE:,} code points of each series; each configuration in a worker process of its "
        "own, all on one processor core, taking turns call by call (the order rotating each round); a time is "
        f"the median over {options.rounds} rounds of each round's fastest of {CALLS_PER_SAMPLE} calls, in ms. "
        f"Configurations: {', '.join(f'`{w.label}`' for w in workers)} (the first ones this tree's build with "
        "APP_PLANNING_TEXT_VECTORS set to each implementation the processor runs; `base` the build compared "
        "with, with its default passes and with APT_SCAN_NARROW_VECTORS=1, its 16-byte ones). Round by round: "
        "the median of each round's ratio of the two, which a drift of the machine's speed between rounds "
        "leaves alone.",
        "",
    ]
    header = ["function", "series", *[f"`{label}` ms" for label in labels]]
    if "base" in labels:
        header += [f"`{default}` / `base`", "round by round", "within 3 %"]
    if "base 16-byte" in labels and "sse2" in labels:
        header += ["`sse2` / `base 16-byte`"]
    if "scalar" in labels:
        header += [f"`scalar` / `{default}`"]
    rows = []
    for function in functions:
        public = harness.CALLS[function].public
        for series in harness.SERIES:
            times = {label: medians[label][function][series] for label in labels}
            row = [f"`{function}`" + ("" if public else " (private)"), series]
            row += [f"{times[label] * 1e3:,.2f}" for label in labels]
            if "base" in labels:
                ratio = times[default] / times["base"]
                paired = statistics.median(
                    mine / theirs
                    for mine, theirs in zip(
                        samples[default][function][series], samples["base"][function][series], strict=True
                    )
                )
                row += [f"{ratio:.3f}", f"{paired:.3f}", "yes" if ratio <= 1 + ALLOWED_SLOWDOWN else "**no**"]
            if "base 16-byte" in labels and "sse2" in labels:
                row += [f"{times['sse2'] / times['base 16-byte']:.3f}"]
            if "scalar" in labels:
                row += [f"{times['scalar'] / times[default]:.2f}"]
            rows.append(row)
    lines += harness.table(header, rows)
    lines += [
        "",
        "NEON: its passes are the SSE2 ones' shape over the same lane operations; their speed cannot be "
        "measured under the emulation that runs the AArch64 build here, so no figure is given for it.",
    ]
    folder = harness.output_dir(options.quick, options.output)
    harness.write(
        folder,
        "vectors",
        {
            "meta": info,
            "base": options.base,
            "rounds": options.rounds,
            "vectors": {w.label: w.vectors for w in workers},
            "medians": medians,
            "samples": samples,
        },
        lines,
    )


if __name__ == "__main__":
    main()
