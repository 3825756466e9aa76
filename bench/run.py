"""Benchmark suite of app.planning.text.

    python bench/run.py [--quick]

Measures every public function (and `_tokens`, `_protected_literal_mask`,
`_literal_spans`) on generated narration scripts of 1 KB to 10 MB, on the
Vietnamese Debian New Maintainers' Guide and on adversarial inputs, next to
other tools for the same tasks, and writes bench/results/results.md,
results.json and PNG plots.  Functions that are not built yet (they raise
NotImplementedError) are recorded as "not built"; re-running later measures
whatever exists.  See bench/README.md.
"""

from __future__ import annotations

import argparse
import datetime
import gc
import json
import math
import os
import platform
import subprocess
import sys
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
for folder in (HERE, TOOLS):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import adversarial  # noqa: E402
import cases as case_table  # noqa: E402
import corpus  # noqa: E402
import measure  # noqa: E402
import narration  # noqa: E402
import peers as peer_table  # noqa: E402
from measure import Repeats  # noqa: E402


@dataclass(frozen=True)
class Mode:
    name: str
    sizes: tuple[int, ...]
    repeats: Repeats
    slow_call: float  # a first call this slow is the only sample
    adversarial_size: int
    adversarial_cap: float  # seconds a single adversarial call may be predicted to take
    host_size: int
    peer_sizes: tuple[int, ...]
    peer_repeats: Repeats
    peer_cap: float  # seconds a peer call may be predicted to take
    size_cap: float  # seconds a call on a generated script may be predicted to take
    scaling_from: int = 10_000


MODES = {
    "quick": Mode(
        name="quick",
        sizes=(1_000, 10_000, 100_000, 1_000_000),
        repeats=Repeats(3, 30, 0.15),
        slow_call=2.0,
        adversarial_size=100_000,
        adversarial_cap=3.0,
        host_size=10_000,
        peer_sizes=(),
        peer_repeats=Repeats(3, 30, 0.5),
        peer_cap=20.0,
        size_cap=20.0,
    ),
    "full": Mode(
        name="full",
        sizes=(1_000, 10_000, 100_000, 1_000_000, 10_000_000),
        repeats=Repeats(5, 200, 1.0),
        slow_call=10.0,
        adversarial_size=1_000_000,
        adversarial_cap=30.0,
        host_size=100_000,
        peer_sizes=(1_000_000,),
        peer_repeats=Repeats(5, 50, 2.0),
        peer_cap=90.0,
        size_cap=120.0,
    ),
}

SIZE_NAMES = {1_000: "1 KB", 10_000: "10 KB", 100_000: "100 KB", 1_000_000: "1 MB", 10_000_000: "10 MB"}


def size_name(size: int) -> str:
    return SIZE_NAMES.get(size, f"{size:,} cp")


@dataclass
class Run:
    mode: Mode
    lib: case_table.Library
    selected: list[case_table.Case]
    seed: int = narration.DEFAULT_SEED
    section_limit: int = 0
    series: str = "ucs2"
    results: dict = field(default_factory=dict)

    def log(self, message: str) -> None:
        stamp = time.strftime("%H:%M:%S")
        print(f"[{stamp}] {message}", flush=True)


def _describe(error: BaseException) -> str:
    text = str(error).replace("\n", " ")
    if len(text) > 200:
        text = text[:197] + "..."
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


def _repeats_for(
    mode: Mode, first: float, repeats: Repeats | None = None, slow: float | None = None
) -> Repeats:
    repeats = repeats or mode.repeats
    slow = mode.slow_call if slow is None else slow
    if first >= slow:
        return Repeats(1, 1, 0.0)
    return repeats


def measure_case(run: Run, case: case_table.Case, text: str) -> dict:
    """Time one case on one text, with its floor."""
    lib = run.lib
    entry: dict = {"code_points": len(text), "utf8_bytes": len(text.encode("utf-8", "surrogatepass"))}
    try:
        inputs = case.prepare(lib, text)
        result, first = measure.timed_once(lambda: case.call(lib, inputs))
    except NotImplementedError:
        entry["status"] = "not built"
        return entry
    except Exception as error:  # noqa: BLE001 - the failure is the measurement
        entry["status"] = "error: " + _describe(error)
        return entry
    if isinstance(result, (list, tuple)):
        entry["items"] = len(result)
    try:
        fields = case.fields(lib, inputs, result)
    except Exception as error:  # noqa: BLE001
        fields = None
        entry["floor_error"] = _describe(error)
    del result
    repeats = _repeats_for(run.mode, first)
    entry["samples"] = measure.sample(lambda: case.call(lib, inputs), repeats, first)
    entry["median"] = measure.median(entry["samples"])
    if fields is not None:
        floor_first = measure.timed_once(lambda: case.floor(lib, fields))[1]
        entry["floor_samples"] = measure.sample(
            lambda: case.floor(lib, fields), _repeats_for(run.mode, floor_first), floor_first
        )
        entry["floor_median"] = measure.median(entry["floor_samples"])
        if entry["floor_median"] > 0:
            entry["floor_ratio"] = entry["median"] / entry["floor_median"]
    entry["status"] = "ok"
    return entry


def memory_of_call(lib: case_table.Library, case: case_table.Case, text: str) -> dict:
    """RSS growth and tracemalloc peak of one call, after a small warm-up call."""
    case.call(lib, case.prepare(lib, text[:1000]))
    inputs = case.prepare(lib, text)
    memory: dict = {"code_points": len(text)}
    try:
        growth, how = measure.rss_growth(lambda: case.call(lib, inputs))
        memory["rss_growth"] = growth
        memory["rss_method"] = how
        memory["traced_peak"] = measure.traced_peak(lambda: case.call(lib, inputs))
    except Exception as error:  # noqa: BLE001
        memory["error"] = _describe(error)
        return memory
    if growth is not None:
        memory["rss_per_code_point"] = growth / len(text)
    memory["traced_per_code_point"] = memory["traced_peak"] / len(text)
    return memory


def measure_memory(run: Run, case: case_table.Case, size: int) -> dict:
    """Memory of one call, measured in a fresh process so that memory freed
    by earlier calls and kept by the allocators does not hide the growth."""
    command = [
        sys.executable,
        os.path.abspath(__file__),
        "--memory-child",
        case.key,
        "--memory-size",
        str(size),
        "--seed",
        str(run.seed),
        "--section-limit",
        str(run.section_limit),
        "--series",
        run.series,
    ]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=900)
    except (OSError, subprocess.SubprocessError) as error:
        return {"error": _describe(error)}
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        return {"error": (done.stderr.strip().splitlines() or ["no output"])[-1]}
    return json.loads(lines[-1])


def measure_host(run: Run, case: case_table.Case, text: str, native_median: float | None) -> dict:
    """The same call through the library's Python bodies: the host path."""
    lib = run.lib
    host: dict = {"code_points": len(text)}
    inputs = case.prepare(lib, text)
    probe = narration.narration_script(300)
    probe_inputs = case.prepare(lib, probe)
    small_inputs = case.prepare(lib, text[: len(text) // 10])
    try:
        host["native_host_calls"] = measure.python_body_calls(lambda: case.call(lib, probe_inputs))
        with measure.python_bodies():
            host["host_host_calls"] = measure.python_body_calls(lambda: case.call(lib, probe_inputs))
            _, small = measure.timed_once(lambda: case.call(lib, small_inputs))
            if small * 20 > run.mode.size_cap:
                host["error"] = f"stopped: {small * 20:.0f} s predicted from the 10x smaller text"
                return host
            _, first = measure.timed_once(lambda: case.call(lib, inputs))
            repeats = Repeats(1, 5, 1.0) if first < 2 else Repeats(1, 1, 0.0)
            samples = measure.sample(lambda: case.call(lib, inputs), repeats, first)
    except Exception as error:  # noqa: BLE001
        host["error"] = _describe(error)
        return host
    host["samples"] = samples
    host["median"] = measure.median(samples)
    if native_median:
        host["speedup"] = host["median"] / native_median
    return host


def _predicted(record: dict, size: int) -> float | None:
    """Time of a call at `size` extrapolated from the two largest sizes
    measured so far (never assuming better than linear)."""
    done = sorted(
        (int(known), entry["median"])
        for known, entry in record["sizes"].items()
        if entry.get("status") == "ok"
    )
    if not done:
        return None
    last_size, last_time = done[-1]
    exponent = 1.0
    if len(done) >= 2 and done[-2][1] > 0:
        previous_size, previous_time = done[-2]
        exponent = max(1.0, math.log(last_time / previous_time) / math.log(last_size / previous_size))
    return last_time * (size / last_size) ** exponent


def run_generated(run: Run, master: str) -> None:
    mode = run.mode
    largest = max(mode.sizes)
    for size in mode.sizes:
        text = master[:size]
        for case in run.selected:
            record = run.results["cases"][case.key]
            if record["status"] == "not built":
                continue
            predicted = _predicted(record, size)
            if predicted is not None and predicted > mode.size_cap:
                record["sizes"][str(size)] = {
                    "status": f"stopped: {predicted:.0f} s predicted from the smaller sizes",
                    "code_points": size,
                }
                run.log(f"{case.label} @ {size_name(size)}: stopped, {predicted:.0f} s predicted")
                continue
            entry = measure_case(run, case, text)
            record["sizes"][str(size)] = entry
            if entry["status"] == "not built":
                record["status"] = "not built"
                run.log(f"{case.label}: not built")
                continue
            if entry["status"] != "ok":
                run.log(f"{case.label} @ {size_name(size)}: {entry['status']}")
                continue
            record["status"] = "ok"
            run.log(
                f"{case.label} @ {size_name(size)}: {entry['median'] * 1e3:.3f} ms"
                + (f" (floor x{entry['floor_ratio']:.1f})" if "floor_ratio" in entry else "")
            )
            if size == mode.host_size:
                record["host"] = measure_host(run, case, text, entry["median"])
                if "speedup" in record["host"]:
                    run.log(f"  host path: x{record['host']['speedup']:.1f} slower")
            if size == largest:
                record["memory"] = measure_memory(run, case, size)
            gc.collect()
    for case in run.selected:
        record = run.results["cases"][case.key]
        if record["status"] == "unknown":
            failures = [entry["status"] for entry in record["sizes"].values() if entry.get("status")]
            record["status"] = failures[0] if failures else "not measured"
        points = [
            (int(size), entry["median"])
            for size, entry in record["sizes"].items()
            if entry.get("status") == "ok" and int(size) >= mode.scaling_from
        ]
        record["exponent"] = measure.slope(points)
        record["exponent_range"] = [
            min((p[0] for p in points), default=None),
            max((p[0] for p in points), default=None),
        ]


def run_guide(run: Run, guide: str | None) -> None:
    if guide is None:
        return
    for case in run.selected:
        record = run.results["cases"][case.key]
        if record["status"] == "not built":
            continue
        entry = measure_case(run, case, guide)
        record["guide"] = entry
        if entry["status"] == "ok":
            run.log(f"{case.label} @ guide: {entry['median'] * 1e3:.3f} ms")
        else:
            run.log(f"{case.label} @ guide: {entry['status']}")


def run_adversarial(run: Run) -> None:
    mode = run.mode
    size = mode.adversarial_size
    ladder = (size // 100, size // 10)
    needs_sections = {"estimate_vietnamese_duration/sections", "assign_section_roles"}
    for name, (build, _aim) in adversarial.INPUTS.items():
        text = build(size)
        segment_skipped = False
        for case in run.selected:
            record = run.results["cases"][case.key]
            if record["status"] != "ok":
                continue
            entry: dict = {"code_points": size}
            record["adversarial"][name] = entry
            if case.key in needs_sections and segment_skipped:
                entry["status"] = "skipped: its sections need segment_vietnamese_text, too slow on this input"
                continue
            try:
                times = []
                for small in ladder:
                    piece = build(small)
                    inputs = case.prepare(run.lib, piece)
                    best = measure.timed_once(lambda inputs=inputs, case=case: case.call(run.lib, inputs))[1]
                    for _ in range(2 if best < 0.5 else 0):
                        again = measure.timed_once(
                            lambda inputs=inputs, case=case: case.call(run.lib, inputs)
                        )[1]
                        best = min(best, again)
                    times.append(best)
                ratio = times[1] / times[0] if times[0] > 0 else 10.0
                local = max(1.0, math.log10(ratio)) if ratio > 0 else 1.0
                predicted = times[1] * 10**local
                entry["ladder"] = {str(small): seconds for small, seconds in zip(ladder, times, strict=True)}
                if predicted > mode.adversarial_cap:
                    entry["status"] = "stopped"
                    entry["predicted"] = predicted
                    entry["measured_size"] = ladder[1]
                    entry["per_code_point"] = times[1] / ladder[1]
                    if case.key == "segment_vietnamese_text":
                        segment_skipped = True
                    run.log(
                        f"{case.label} on {name}: stopped, {predicted:.1f} s predicted at {size_name(size)}"
                    )
                    continue
                inputs = case.prepare(run.lib, text)
                _, first = measure.timed_once(lambda inputs=inputs, case=case: case.call(run.lib, inputs))
                repeats = _repeats_for(mode, first, Repeats(3, 20, mode.repeats.target / 2), slow=2.0)
                samples = measure.sample(
                    lambda inputs=inputs, case=case: case.call(run.lib, inputs), repeats, first
                )
            except NotImplementedError:
                entry["status"] = "not built"
                continue
            except Exception as error:  # noqa: BLE001
                entry["status"] = "error: " + _describe(error)
                run.log(f"{case.label} on {name}: {entry['status']}")
                continue
            entry["status"] = "ok"
            entry["samples"] = samples
            entry["median"] = measure.median(samples)
            entry["measured_size"] = size
            entry["per_code_point"] = entry["median"] / size
            points = [(small, seconds) for small, seconds in zip(ladder, times, strict=True)]
            points.append((size, entry["median"]))
            entry["exponent"] = measure.slope(points[1:])
        gc.collect()
        run.log(f"adversarial {name}: done")
    # Ratios to the generated script of the same size.
    for case in run.selected:
        record = run.results["cases"][case.key]
        typical = record["sizes"].get(str(size), {})
        if typical.get("status") != "ok":
            continue
        typical_per_cp = typical["median"] / size
        worst = None
        for name, entry in record["adversarial"].items():
            if "per_code_point" not in entry:
                continue
            entry["ratio"] = entry["per_code_point"] / typical_per_cp
            if worst is None or entry["ratio"] > record["adversarial"][worst]["ratio"]:
                worst = name
        record["worst_adversarial"] = worst
        slopes = [
            (entry["exponent"], name)
            for name, entry in record["adversarial"].items()
            if entry.get("exponent")
        ]
        record["steepest_adversarial"] = max(slopes)[1] if slopes else None


def run_peers(run: Run, texts: dict[str, str]) -> None:
    mode = run.mode
    results = run.results["peers"]
    for peer in peer_table.PEERS:
        item: dict = {
            "task": peer.task,
            "package": peer.package,
            "version": peer_table.version_of(peer.package),
            "note": peer.note,
            "texts": {},
        }
        results[peer.name] = item
        function, status = peer_table.load(peer, run.lib)
        item["status"] = status
        if function is None:
            run.log(f"peer {peer.name}: {status}")
            continue
        predicted_per_byte = None
        for label, text in texts.items():
            size = len(text.encode("utf-8"))
            entry: dict = {"code_points": len(text), "utf8_bytes": size}
            item["texts"][label] = entry
            if predicted_per_byte is not None and predicted_per_byte * size > mode.peer_cap:
                entry["status"] = "skipped"
                entry["predicted"] = predicted_per_byte * size
                run.log(f"peer {peer.name} @ {label}: skipped, {entry['predicted']:.0f} s predicted")
                continue
            try:
                result, first = measure.timed_once(lambda text=text, function=function: function(text))
                entry["found"] = len(peer.pieces(result))
                del result
                repeats = _repeats_for(mode, first, mode.peer_repeats, slow=2.0)
                samples = measure.sample(lambda text=text, function=function: function(text), repeats, first)
            except NotImplementedError:
                entry["status"] = "not built"
                item["status"] = "not built"
                run.log(f"peer {peer.name}: not built")
                break
            except Exception as error:  # noqa: BLE001
                entry["status"] = "error: " + _describe(error)
                run.log(f"peer {peer.name} @ {label}: {entry['status']}")
                continue
            entry["status"] = "ok"
            entry["samples"] = samples
            entry["median"] = measure.median(samples)
            entry["seconds_per_mb"] = entry["median"] / (size / 1e6)
            predicted_per_byte = max(predicted_per_byte or 0.0, entry["median"] / size)
            run.log(f"peer {peer.name} @ {label}: {entry['seconds_per_mb'] * 1e3:.1f} ms/MB")
    # Qualitative probes of the splitters.
    probes = run.results["probes"]
    for peer in peer_table.PEERS:
        if peer.task != "sentences":
            continue
        function, status = peer_table.load(peer, run.lib)
        row: dict = {}
        probes[peer.name] = row
        for label, probe in peer_table.PROBES:
            if function is None:
                row[label] = None
                continue
            try:
                row[label] = peer.pieces(function(probe))
            except NotImplementedError:
                row[label] = "not built"
            except Exception as error:  # noqa: BLE001
                row[label] = "error: " + _describe(error)


def _git_commit() -> str | None:
    """The commit checked out, with its time."""
    try:
        done = subprocess.run(
            ["git", "-C", HERE, "log", "-1", "--format=%h %cI"], capture_output=True, text=True, timeout=10
        )
        return done.stdout.strip() or None
    except (OSError, subprocess.SubprocessError):
        return None


def _built_at(path: str | None) -> str | None:
    if not path or not os.path.exists(path):
        return None
    stamp = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.UTC)
    return stamp.strftime("%Y-%m-%dT%H:%M:%S+00:00")


def _changed_sources() -> list[str] | None:
    """Library sources that differ from the commit (a shared work tree)."""
    try:
        done = subprocess.run(
            ["git", "-C", HERE, "status", "--porcelain", "--", "../src", "../contracts"],
            capture_output=True,
            text=True,
            timeout=10,
        )
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    return [line[3:] for line in done.stdout.splitlines() if line.strip()]


def _cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as handle:
            for line in handle:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def import_library(section_limit: int):
    """Import the library; with a section limit, raise the contract's
    MAX_SECTION_COUNT first so that scripts of 10 MB can be segmented."""
    from app.planning import contracts

    contract_limit = contracts.MAX_SECTION_COUNT
    if section_limit:
        contracts.MAX_SECTION_COUNT = section_limit
    import app.planning.text as module

    return module, contract_limit


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Benchmarks of app.planning.text")
    parser.add_argument(
        "--quick", action="store_true", help="sizes up to 1 MB, fewer repeats (a few minutes)"
    )
    parser.add_argument(
        "--output",
        default=None,
        help="results folder (default bench/results, bench/results/quick with --quick)",
    )
    parser.add_argument(
        "--seed", type=int, default=narration.DEFAULT_SEED, help="seed of the script generator"
    )
    parser.add_argument(
        "--section-limit",
        type=int,
        default=10_000_000,
        help="MAX_SECTION_COUNT the library is imported with (0: keep the contract's value)",
    )
    parser.add_argument(
        "--series",
        default="ucs2",
        choices=("ucs2", "ucs4"),
        help="generated scripts stored at two bytes per code point (default) or four (astral pictographs added)",
    )
    parser.add_argument("--cases", default="", help="comma-separated case keys to measure (default: all)")
    parser.add_argument("--skip-adversarial", action="store_true")
    parser.add_argument("--skip-peers", action="store_true")
    parser.add_argument(
        "--check-peers",
        action="store_true",
        help="ask pip (--dry-run) what installing each peer would bring, and flag deep-learning frameworks",
    )
    parser.add_argument("--memory-child", default="", help=argparse.SUPPRESS)
    parser.add_argument("--memory-size", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.memory_child:
        module, _limit = import_library(args.section_limit)
        lib = case_table.Library(module)
        case = next(case for case in case_table.CASES if case.key == args.memory_child)
        text = narration.narration_script(args.memory_size, args.seed, astral=args.series == "ucs4")
        print(json.dumps(memory_of_call(lib, case, text)))
        return 0
    mode = MODES["quick" if args.quick else "full"]
    if args.output is None:
        args.output = os.path.join(HERE, "results", "quick") if args.quick else os.path.join(HERE, "results")
    started = time.time()

    module, contract_limit = import_library(args.section_limit)
    lib = case_table.Library(module)
    wanted = {key for key in args.cases.split(",") if key}
    selected = [case for case in case_table.CASES if not wanted or case.key in wanted]
    run = Run(
        mode=mode,
        lib=lib,
        selected=selected,
        seed=args.seed,
        section_limit=args.section_limit,
        series=args.series,
    )
    run.results = {
        "meta": {
            "mode": mode.name,
            "started": datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M UTC"),
            "python": sys.version.split()[0],
            "platform": platform.platform(),
            "cpu": _cpu_model(),
            "cpu_count": os.cpu_count(),
            "load_at_start": [round(value, 2) for value in os.getloadavg()],
            "library_file": getattr(module, "__file__", None),
            "library_built": _built_at(getattr(module, "__file__", None)),
            "commit": _git_commit(),
            "changed_sources": _changed_sources(),
            "seed": args.seed,
            "series": args.series,
            "section_limit": args.section_limit or contract_limit,
            "contract_section_limit": contract_limit,
            "normalising_permission": str(lib.normalising_permission) if lib.normalising_permission else None,
            "sizes": list(mode.sizes),
            "adversarial_size": mode.adversarial_size,
            "host_size": mode.host_size,
        },
        "inputs": {},
        "cases": {
            case.key: {
                "label": case.label,
                "function": case.function,
                "floor_note": case.floor_note,
                "extra": case.extra,
                "status": "unknown",
                "sizes": {},
                "adversarial": {},
            }
            for case in selected
        },
        "peers": {},
        "probes": {},
        "peer_dependencies": None,
    }
    run.log(f"mode {mode.name}; library {run.results['meta']['library_file']}")

    master = narration.narration_script(max(mode.sizes), args.seed, astral=args.series == "ucs4")
    run.results["inputs"]["generated"] = [
        {"size": size, "code_points": size, "utf8_bytes": len(master[:size].encode("utf-8"))}
        for size in mode.sizes
    ]
    guide, guide_note = corpus.load_guide()
    run.results["inputs"]["guide"] = {
        "note": guide_note,
        "code_points": len(guide) if guide else None,
        "utf8_bytes": len(guide.encode("utf-8")) if guide else None,
    }
    run.results["inputs"]["adversarial"] = {name: aim for name, (_b, aim) in adversarial.INPUTS.items()}
    run.log(guide_note)

    run_generated(run, master)
    for note_key, note in lib.input_notes.items():
        run.results["meta"][f"inputs_{note_key}"] = note
    run_guide(run, guide)
    if not args.skip_adversarial:
        run_adversarial(run)
    if not args.skip_peers:
        texts = {}
        if guide is not None:
            texts["guide"] = guide
        for size in mode.peer_sizes:
            texts[f"generated {size_name(size)}"] = master[:size]
        if not texts:
            texts[f"generated {size_name(mode.sizes[-2])}"] = master[: mode.sizes[-2]]
        run_peers(run, texts)
    if args.check_peers:
        packages = sorted({peer.package for peer in peer_table.PEERS if peer.package})
        run.results["peer_dependencies"] = peer_table.check_dependencies(packages)
    run.results["meta"]["seconds"] = round(time.time() - started, 1)
    run.results["meta"]["load_at_end"] = [round(value, 2) for value in os.getloadavg()]

    import report

    os.makedirs(args.output, exist_ok=True)
    with open(os.path.join(args.output, "results.json"), "w", encoding="utf-8") as handle:
        json.dump(run.results, handle, ensure_ascii=False, indent=1, default=str)
    report.write(run.results, args.output)
    run.log(f"done in {run.results['meta']['seconds']:.0f} s; results in {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
