"""Peak memory of one call beyond its text and its result.

    python bench/memory.py [--quick] [--functions a,b] [--series ucs2,ucs4] [--size N]

For every public function and `_normalize_punctuation_spacing`, `_tokens`,
on a generated script of 20 million code points (quick mode: 4 million) in
both series (two and four bytes per code point), each call in a fresh
process: after a small warm-up call, the collector's and the C allocator's
free memory is given back (gc.collect, malloc_trim), the resident set's
high-water mark is reset (writing "5" to /proc/self/clear_refs) and the call
made; then

    extra = VmHWM after the call - VmRSS before it - deep size of the result

and the multiple is extra / sys.getsizeof(text).  The text and the other
arguments exist before the call, so they are not counted; the result is
subtracted with everything it holds (records, substrings): its size is what
tracemalloc sees kept after a second, traced call.  Where the
high-water mark cannot be reset, a sampler process reads the child's VmRSS
every 0.2 ms instead (it can miss short peaks).  Target: at most 3x.

Writes bench/results/memory.md and memory.json (quick: bench/results/quick/).
"""

from __future__ import annotations

import argparse
import concurrent.futures
import ctypes
import gc
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

TARGET = 3.0
DEFAULT_FUNCTIONS = list(harness.CALLS)
_FIELD = re.compile(r"^(VmRSS|VmHWM):\s+(\d+)\s+kB", re.MULTILINE)


def status(pid: str = "self") -> dict[str, int]:
    with open(f"/proc/{pid}/status") as handle:
        return {name: int(value) * 1024 for name, value in _FIELD.findall(handle.read())}


def reset_peak() -> bool:
    """Reset VmHWM to the current VmRSS; True when that demonstrably works."""
    try:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
    except OSError:
        return False
    block = bytearray(64 << 20)  # touch 64 MiB, free it, reset again: the peak must follow
    del block
    high = status()["VmHWM"]
    try:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
    except OSError:
        return False
    now = status()
    return now["VmHWM"] < high and now["VmHWM"] - now["VmRSS"] < (8 << 20)


def give_back() -> None:
    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


class Sampler:
    """VmRSS of this process read every 0.2 ms by another process."""

    CODE = (
        "import select, sys\n"
        "path = f'/proc/{sys.argv[1]}/statm'\n"
        "page = int(sys.argv[2])\n"
        "peak = 0\n"
        "while True:\n"
        "    try:\n"
        "        with open(path) as h: rss = int(h.read().split()[1]) * page\n"
        "    except OSError: break\n"
        "    peak = max(peak, rss)\n"
        "    if select.select([sys.stdin], [], [], 0.0002)[0]:\n"
        "        if not sys.stdin.readline(): break\n"
        "        print(peak, flush=True); peak = 0\n"
    )

    def __init__(self) -> None:
        self.process = subprocess.Popen(
            [sys.executable, "-c", self.CODE, str(os.getpid()), str(os.sysconf("SC_PAGE_SIZE"))],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        time.sleep(0.2)

    def peak(self) -> int:
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        return int(self.process.stdout.readline())

    def close(self) -> None:
        self.process.stdin.close()
        self.process.wait(timeout=5)


def load_text(path: str) -> str:
    """The script from the file the parent wrote: one large buffer read and
    decoded, whose memory goes back to the system when it is freed (making
    the text here would leave the allocator's pools full of free blocks that
    the call could reuse unseen)."""
    with open(path, "rb") as handle:
        data = handle.read()
    text = data.decode("utf-8")
    del data
    return text


def child(name: str, series: str, size: int, path: str, force_sampler: bool = False) -> dict:
    module = harness.import_library()
    call = harness.CALLS[name]
    record: dict = {"function": name, "series": series, "code_points": size}
    text = load_text(path)
    assert len(text) == size
    record["text_bytes"] = sys.getsizeof(text)
    record["width"] = harness.storage_width(text)
    started = time.perf_counter()
    args = call.prepare(module, text)
    record["prepare_seconds"] = round(time.perf_counter() - started, 2)
    warm = call.prepare(module, text[:20_000])
    call.run(module, warm)
    del warm
    give_back()
    sampler = None
    method = "VmHWM after clear_refs"
    if force_sampler or not reset_peak():
        method = "VmRSS sampled every 0.2 ms"
        sampler = Sampler()
        sampler.peak()
    give_back()
    if sampler is None:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
    before = status()["VmRSS"]
    started = time.perf_counter()
    result = call.run(module, args)
    seconds = time.perf_counter() - started
    peak = sampler.peak() if sampler else status()["VmHWM"]
    if sampler:
        sampler.close()
    after = status()["VmRSS"]
    del result
    result_bytes = result_size(call, module, args)
    extra = peak - before - result_bytes
    record.update(
        method=method,
        seconds=round(seconds, 3),
        rss_before=before,
        peak=peak,
        rss_after=after,
        growth=peak - before,
        result_bytes=result_bytes,
        extra=extra,
        multiple=extra / record["text_bytes"],
        growth_multiple=(peak - before) / record["text_bytes"],
        result_multiple=result_bytes / record["text_bytes"],
    )
    return record


def result_size(call, module, args) -> int:
    """Bytes the host allocated for the result and kept: a second call under
    tracemalloc (whose own bookkeeping would distort the resident size of
    the measured call), traced memory after it minus before it."""
    import tracemalloc

    give_back()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        result = call.run(module, args)
        kept = tracemalloc.get_traced_memory()[0] - before
        del result
    finally:
        tracemalloc.stop()
    return kept


def run_child(name: str, series: str, size: int, path: str, timeout: float) -> dict:
    command = [
        sys.executable,
        os.path.abspath(__file__),
        "--child",
        name,
        "--series",
        series,
        "--size",
        str(size),
        "--text-file",
        path,
    ]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {
            "function": name,
            "series": series,
            "code_points": size,
            "error": f"no answer in {timeout:.0f} s",
        }
    found = harness.last_json(done.stdout)
    if done.returncode != 0 or found is None:
        tail = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1]
        return {"function": name, "series": series, "code_points": size, "error": tail[:300]}
    return found


def mib(value: int) -> str:
    return f"{value / (1 << 20):,.1f}"


def report(records: list[dict], info: dict, size: int) -> list[str]:
    lines = [
        "# Peak memory beyond the text and the result",
        "",
        *harness.meta_lines(info),
        "",
        f"One call per fresh process on a generated script of {size:,} code points; the multiple is "
        "(peak resident size during the call − resident size before it − size of the result) / "
        "sys.getsizeof(text). The resident high-water mark is reset just before the call "
        "(/proc/self/clear_refs), after a warm-up call on 20,000 code points and after the collector and "
        "malloc_trim gave back free memory. Growth and result in MiB. "
        f"Target: at most {TARGET:g}×.",
        "",
    ]
    series_list = sorted({record["series"] for record in records}, key=harness.SERIES.index)
    header = ["function"]
    for series in series_list:
        header += [f"{series}: multiple", "growth", "result", "time"]
    header.append("target met")
    rows = []
    names = list(dict.fromkeys(record["function"] for record in records))
    for name in names:
        row = [f"`{name}`"]
        met = True
        for series in series_list:
            found = next((r for r in records if r["function"] == name and r["series"] == series), None)
            if found is None:
                row += ["–"] * 4
                continue
            if "error" in found:
                row += [found["error"], "–", "–", "–"]
                met = False
                continue
            row += [
                f"**{found['multiple']:.2f}×**",
                mib(found["growth"]),
                mib(found["result_bytes"]),
                f"{found['seconds']:.2f} s",
            ]
            met = met and found["multiple"] <= TARGET
        row.append("yes" if met else "**no**")
        rows.append(row)
    lines += harness.table(header, rows)
    widths = sorted({(r["series"], r.get("width"), r.get("text_bytes")) for r in records if "width" in r})
    lines += [
        "",
        "Texts: "
        + "; ".join(
            f"{series} stored at {width} bytes per code point, getsizeof {mib(b)} MiB"
            for series, width, b in widths
        )
        + ".",
        "Method: " + ", ".join(sorted({r.get("method", "?") for r in records if "method" in r})) + ".",
        "",
        "The size of a result is the host memory a second call under tracemalloc keeps allocated after it "
        "returns (every record and substring it holds); memory the allocators had already mapped and reuse "
        "does not show as growth, so a multiple can come out slightly negative.",
    ]
    return lines


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="4 million code points instead of 20 million")
    parser.add_argument("--functions", default="", help="comma-separated names (default: all)")
    parser.add_argument("--series", default="ucs2,ucs4")
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=3, help="children run at once")
    parser.add_argument("--output", default=None)
    parser.add_argument("--child", default="", help=argparse.SUPPRESS)
    parser.add_argument("--text-file", default="", help=argparse.SUPPRESS)
    parser.add_argument("--force-sampler", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        import json

        print(json.dumps(child(args.child, args.series, args.size, args.text_file, args.force_sampler)))
        return 0
    size = args.size or (4_000_000 if args.quick else 20_000_000)
    names = harness.select(args.functions, DEFAULT_FUNCTIONS)
    series_list = [s for s in args.series.split(",") if s]
    module = harness.import_library()
    info = harness.meta(module)
    info["size"] = size
    harness.log(
        f"memory: {len(names)} functions x {series_list} at {size:,} code points, {args.jobs} at once"
    )
    jobs = [(name, series) for series in series_list for name in names]
    records: list[dict] = []
    scratch = tempfile.mkdtemp(prefix="bench-memory-")
    paths = {}
    for series in series_list:
        paths[series] = os.path.join(scratch, f"{series}.txt")
        with open(paths[series], "w", encoding="utf-8") as handle:
            handle.write(harness.script(size, series))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {
            pool.submit(run_child, name, series, size, paths[series], 1800.0): (name, series)
            for name, series in jobs
        }
        for future in concurrent.futures.as_completed(futures):
            record = future.result()
            records.append(record)
            if "error" in record:
                harness.log(f"{record['function']} [{record['series']}]: {record['error']}")
            else:
                harness.log(
                    f"{record['function']} [{record['series']}]: {record['multiple']:.2f}x "
                    f"(growth {mib(record['growth'])} MiB, result {mib(record['result_bytes'])} MiB, "
                    f"{record['seconds']:.2f} s)"
                )
    shutil.rmtree(scratch, ignore_errors=True)
    order = {job: index for index, job in enumerate(jobs)}
    records.sort(key=lambda r: order[(r["function"], r["series"])])
    folder = harness.output_dir(args.quick, args.output)
    harness.write(folder, "memory", {"meta": info, "records": records}, report(records, info, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
