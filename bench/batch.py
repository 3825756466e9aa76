"""Batch planning with plan-script: one run over many scripts against one run per script,
parallel workers against one, the start methods of the workers, and peak memory by batch size.

    PYTHONPATH=build/dev-NAME/stage python bench/batch.py [--scripts 1000] [--loop 40]

Generates `--scripts` narration scripts of 2–20 KB (tools/narration.py) into a
temporary folder and measures, each the best of `--repeat` runs:

- one batch run (`plan-script FOLDER --json`, all processors) against a loop
  of one-script runs (`plan-script FILE --json`, a fresh process each) over
  the first `--loop` scripts, scaled to all of them;
- `--jobs 4` against `--jobs 1` on the whole folder;
- the fork, forkserver and spawn start methods of the workers on 100 scripts;
- the peak memory of a run (the parent's maximum resident size plus the
  largest worker's) on 250 and on all the scripts, `--jobs 4`;
- if dask.distributed is installed: the scripts on a local cluster of 4
  worker processes (one thread each), one task per script
  (`plan_document_for` over the texts) and one task per 25 paths (the workers
  read the files and return JSON lines), against `--jobs 4`.

Writes bench/results/batch.md and batch.json (or `--output DIR`).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))

from narration import narration_script  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
COMMAND = [sys.executable, "-m", "app.planning.textplan"]
DASK_CHUNK = 25

# Runs the command in this interpreter and reports its own and its workers' peak memory.
MEASURED = """
import json, os, resource, sys
from app.planning.textplan import batch, cli
if sys.argv[2] != "default":
    start_method = sys.argv[2]
    original = batch.run_batch
    def run_batch(*args, **kwargs):
        kwargs["start_method"] = start_method
        return original(*args, **kwargs)
    batch.run_batch = run_batch
with open(os.devnull, "w", encoding="utf-8") as out:
    status = cli.main(sys.argv[3:], stdout=out)
own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
workers = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
with open(sys.argv[1], "w") as report:
    json.dump({"status": status, "parent_kib": own, "worker_kib": workers}, report)
"""


def processors() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def generate(folder: Path, count: int, seed: int) -> int:
    rng = random.Random(seed)
    total = 0
    for number in range(count):
        text = narration_script(rng.randint(2_000, 20_000), seed=seed + number)
        path = folder / f"{number // 100:02d}" / f"script{number:05d}.txt"
        path.parent.mkdir(exist_ok=True)
        path.write_text(text, encoding="utf-8")
        total += len(text.encode("utf-8"))
    return total


def measured_run(arguments: list[str], start_method: str = "default") -> dict[str, float]:
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        began = time.perf_counter()
        subprocess.run(
            [sys.executable, "-c", MEASURED, report.name, start_method, *arguments],
            check=True,
            stderr=subprocess.DEVNULL,
        )
        seconds = time.perf_counter() - began
        result = json.loads(Path(report.name).read_text())
    assert result["status"] == 0, result
    return {"seconds": seconds, **result}


def plan_files(paths: list[str]) -> list[str]:
    """One Dask task: plan the script files (read where the task runs) into JSON lines."""
    from app.planning.textplan import plan_document_for

    return [
        json.dumps(
            {"path": path, **plan_document_for(Path(path).read_text(encoding="utf-8"), source=path)},
            ensure_ascii=False,
        )
        for path in paths
    ]


def dask_throughput(folder: Path, workers: int, repeat: int) -> dict[str, float] | None:
    try:
        import distributed
    except ImportError:
        return None
    import warnings

    from app.planning.textplan import plan_document_for

    paths = [str(path.resolve()) for path in sorted(folder.rglob("*.txt"))]
    texts = [Path(path).read_text(encoding="utf-8") for path in paths]
    chunks = [paths[i : i + DASK_CHUNK] for i in range(0, len(paths), DASK_CHUNK)]
    began = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "Sending large graph": the texts themselves
        with (
            distributed.LocalCluster(
                processes=True, n_workers=workers, threads_per_worker=1, dashboard_address=":0"
            ) as cluster,
            distributed.Client(cluster) as client,
        ):
            client.wait_for_workers(workers)
            started = time.perf_counter() - began
            per_script, chunked = [], []
            for _ in range(repeat):
                began = time.perf_counter()
                documents = client.gather(client.map(plan_document_for, texts, pure=False))
                per_script.append(time.perf_counter() - began)
                assert len(documents) == len(texts)
                began = time.perf_counter()
                lines = client.gather(client.map(plan_files, chunks, pure=False))
                chunked.append(time.perf_counter() - began)
                assert sum(map(len, lines)) == len(paths)
    return {
        "workers": workers,
        "start_seconds": started,
        "seconds": min(per_script),
        "chunked_seconds": min(chunked),
        "chunk": DASK_CHUNK,
    }


def best(runs: list[dict[str, float]]) -> dict[str, float]:
    return min(runs, key=lambda run: run["seconds"])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scripts", type=int, default=1000)
    parser.add_argument("--loop", type=int, default=40, help="one-script runs timed for the loop")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--seed", type=int, default=20240512)
    parser.add_argument("--output", type=Path, default=ROOT / "bench" / "results")
    options = parser.parse_args()
    cores = processors()
    results: dict[str, object] = {"processors": cores, "scripts": options.scripts}
    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(temporary) / "scripts"
        folder.mkdir()
        size = generate(folder, options.scripts, options.seed)
        small = Path(temporary) / "small"
        small.mkdir()
        for name in sorted(folder.rglob("*.txt"))[:250]:
            (small / name.name).write_bytes(name.read_bytes())
        starts = Path(temporary) / "starts"
        starts.mkdir()
        for name in sorted(folder.rglob("*.txt"))[:100]:
            (starts / name.name).write_bytes(name.read_bytes())
        results["megabytes"] = round(size / 1e6, 2)
        print(f"{options.scripts} scripts, {size / 1e6:.1f} MB, {cores} processors available", flush=True)

        batch_runs = [measured_run([str(folder), "--json"]) for _ in range(options.repeat)]
        batch_all = best(batch_runs)
        print(f"batch, --jobs {cores}: {batch_all['seconds']:.2f} s", flush=True)

        files = sorted(folder.rglob("*.txt"))[: options.loop]
        began = time.perf_counter()
        for path in files:
            subprocess.run([*COMMAND, str(path), "--json"], check=True, stdout=subprocess.DEVNULL)
        per_script = (time.perf_counter() - began) / len(files)
        loop_seconds = per_script * options.scripts
        print(f"one-script runs: {per_script * 1000:.0f} ms each, {loop_seconds:.1f} s for all", flush=True)

        jobs = {}
        for count in (1, 4):
            run = best(
                [measured_run([str(folder), "--json", "--jobs", str(count)]) for _ in range(options.repeat)]
            )
            jobs[count] = run
            print(f"--jobs {count}: {run['seconds']:.2f} s", flush=True)

        methods = {}
        for method in ("fork", "forkserver", "spawn"):
            run = best([measured_run([str(starts), "--json"], method) for _ in range(options.repeat)])
            methods[method] = run
            print(f"{method}: {run['seconds']:.2f} s for 100 scripts", flush=True)

        memory = {}
        for name, where in (("250", small), (str(options.scripts), folder)):
            run = best([measured_run([str(where), "--json", "--jobs", "4"]) for _ in range(options.repeat)])
            memory[name] = run
            print(
                f"memory, {name} scripts: parent {run['parent_kib'] / 1024:.1f} MiB + "
                f"largest worker {run['worker_kib'] / 1024:.1f} MiB",
                flush=True,
            )

        cluster = dask_throughput(folder, workers=4, repeat=options.repeat)
        if cluster is not None:
            print(
                f"dask, 4 workers: cluster up in {cluster['start_seconds']:.2f} s, "
                f"per script {cluster['seconds']:.2f} s, chunks of {DASK_CHUNK} {cluster['chunked_seconds']:.2f} s",
                flush=True,
            )

    def peak(run: dict[str, float]) -> float:
        return (run["parent_kib"] + run["worker_kib"]) / 1024

    speedup_loop = loop_seconds / batch_all["seconds"]
    speedup_jobs = jobs[1]["seconds"] / jobs[4]["seconds"]
    growth = peak(memory[str(options.scripts)]) / peak(memory["250"])
    results.update(
        batch=batch_all,
        batch_runs=batch_runs,
        loop={"scripts_timed": len(files), "seconds_per_script": per_script, "seconds_for_all": loop_seconds},
        jobs={str(k): v for k, v in jobs.items()},
        start_methods=methods,
        memory=memory,
        speedup_over_loop=speedup_loop,
        speedup_jobs_4_over_1=speedup_jobs,
        memory_growth=growth,
        dask=cluster,
    )
    options.output.mkdir(parents=True, exist_ok=True)
    (options.output / "batch.json").write_text(json.dumps(results, indent=2) + "\n", encoding="utf-8")
    mib = f"{peak(memory['250']):.1f} MiB → {peak(memory[str(options.scripts)]):.1f} MiB"
    lines = [
        "# Batch planning",
        "",
        f"`python bench/batch.py --scripts {options.scripts} --loop {options.loop} --repeat {options.repeat}`: "
        f"{options.scripts} generated scripts of 2–20 KB ({size / 1e6:.1f} MB in all), "
        f"{cores} processors available; times are the best of {options.repeat} runs, "
        "`--json` output to /dev/null.",
        "",
        "| measure | result | target |",
        "|---|---|---|",
        f"| one batch run, `--jobs {cores}` | {batch_all['seconds']:.2f} s "
        f"({options.scripts / batch_all['seconds']:.0f} scripts/s) | |",
        f"| loop of one-script runs ({len(files)} timed, scaled) | {loop_seconds:.1f} s "
        f"({per_script * 1000:.0f} ms each) | |",
        f"| batch over loop | **{speedup_loop:.0f}×** | ≥ 20× |",
        f"| `--jobs 1` | {jobs[1]['seconds']:.2f} s | |",
        f"| `--jobs 4` | {jobs[4]['seconds']:.2f} s | |",
        f"| `--jobs 4` over `--jobs 1` | **{speedup_jobs:.2f}×** | ≥ 2.5× |",
        f"| peak memory, 250 → {options.scripts} scripts (`--jobs 4`, parent + largest worker) | {mib} | |",
        f"| memory growth | **{growth:.2f}×** | ≤ 1.25× |",
        "",
        "Start methods of the workers, 100 scripts, all processors:",
        "",
        "| start method | seconds |",
        "|---|---|",
        *(f"| {m} | {r['seconds']:.2f} |" for m, r in methods.items()),
        "",
        *(
            [
                "Dask (`distributed.LocalCluster(processes=True, n_workers=4, threads_per_worker=1)`,",
                "the results gathered to the client):",
                "",
                "| measure | seconds | scripts/s |",
                "|---|---|---|",
                f"| cluster start | {cluster['start_seconds']:.2f} | |",
                f"| one task per script: texts in, documents out | {cluster['seconds']:.2f} | "
                f"{options.scripts / cluster['seconds']:.0f} |",
                f"| one task per {DASK_CHUNK} paths: files read by the workers, JSON lines out | "
                f"{cluster['chunked_seconds']:.2f} | {options.scripts / cluster['chunked_seconds']:.0f} |",
                f"| `plan-script --jobs 4`, for comparison | {jobs[4]['seconds']:.2f} | "
                f"{options.scripts / jobs[4]['seconds']:.0f} |",
                "",
            ]
            if cluster is not None
            else ["Dask: not installed, not measured.", ""]
        ),
        "The command forks its workers where it can (after the library is imported and before any",
        "thread exists): the children share the imported modules and start at once, where",
        "forkserver and spawn start (or import into) fresh interpreters.",
        "",
    ]
    (options.output / "batch.md").write_text("\n".join(lines), encoding="utf-8")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
