"""Delay between Ctrl-C (SIGINT) and the KeyboardInterrupt of a long call.

    python bench/interrupts.py [--quick] [--functions a,b] [--series ucs2] [--size N]

For every public function and `_normalize_punctuation_spacing`, `_tokens`,
on a generated script of 100 million code points (quick mode: 20 million),
each call in a fresh process: the child prepares the arguments, times the call
on a tenth of the text (to predict the whole call, linearly), says it is
about to call, and calls; the parent sends SIGINT 0.5 s later, or at 30% of
the predicted time if that is sooner (a call that finished before the
signal is repeated in a new process with the signal sent at 40% of its
measured time; a call that returns normally after the signal did not see
it).  The delay is the time from the signal (the
parent's monotonic clock, which the child shares) to the moment the
KeyboardInterrupt reaches the child's `except` clause.  Afterwards the child
calls the function on a short text and compares with the answer it got
before (the module still works), then makes the whole call once more,
undisturbed: an exception that came after 80% of that call's time is
counted as the end of a call that ran to completion, not as cut short.  A
child that shows no KeyboardInterrupt in
time is killed and reported so.  Target: at most 0.2 s.

Writes bench/results/interrupts.md and interrupts.json (quick: bench/results/quick/).
"""

from __future__ import annotations

import argparse
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

TARGET = 0.2
DEFAULT_FUNCTIONS = list(harness.CALLS)


def child(name: str, path: str) -> None:
    # A process started in the background by a shell inherits SIGINT ignored,
    # and Python then installs no handler: put back the one that raises.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    module = harness.import_library()
    call = harness.CALLS[name]
    with open(path, "rb") as handle:
        text = handle.read().decode("utf-8")
    small = harness.script(3_000)
    small_args = call.prepare(module, small)
    expected = repr(call.run(module, small_args))
    tenth = call.prepare(module, text[: len(text) // 10])
    started = time.perf_counter()
    call.run(module, tenth)
    predicted = 10 * (time.perf_counter() - started)
    del tenth
    args = call.prepare(module, text)
    record: dict = {"code_points": len(text), "width": harness.storage_width(text), "predicted": predicted}
    returned = False
    caught = None
    started = finished = None
    try:
        print(f"ready {predicted!r}", flush=True)
        started = time.perf_counter()
        result = call.run(module, args)
        returned = True
        finished = time.perf_counter()
        del result
        time.sleep(5)  # a signal sent after the call ended comes in the meantime
    except KeyboardInterrupt:
        caught = time.perf_counter()
    record.update(started=started, caught=caught, returned=returned)
    if finished is not None:
        record["finished"] = finished
        record["call_seconds"] = finished - started
    try:
        record["works_after"] = repr(call.run(module, small_args)) == expected
    except BaseException as error:  # noqa: BLE001 - the failure is the measurement
        record["works_after"] = False
        record["after_error"] = f"{type(error).__name__}: {error}"[:200]
    if caught is not None and not returned:
        begun = time.perf_counter()
        result = call.run(module, args)
        record["whole_seconds"] = time.perf_counter() - begun
        del result
    print(json.dumps(record), flush=True)


def attempt(name: str, path: str, delay: float, timeout: float) -> dict:
    command = [sys.executable, os.path.abspath(__file__), "--child", name, "--text-file", path]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    record: dict = {"function": name, "delay_planned": delay}
    try:
        line = process.stdout.readline().split()
        if not line or line[0] != "ready":
            process.wait(timeout=60)
            tail = (process.stderr.read().strip().splitlines() or [f"exit status {process.returncode}"])[-1]
            record["error"] = tail[:300]
            return record
        ready = time.perf_counter()
        # Early enough that a call that ignores the signal shows it.
        delay = min(delay, 0.3 * float(line[1]))
        time.sleep(max(0.0, delay - (time.perf_counter() - ready)))
        sent = time.perf_counter()
        process.send_signal(signal.SIGINT)
        record["sent"] = sent
        record["sent_after"] = sent - ready
        readable, _, _ = select.select([process.stdout], [], [], timeout)
        if not readable:
            process.kill()
            record["error"] = f"no KeyboardInterrupt within {timeout:.0f} s of the signal (killed)"
            return record
        output = process.stdout.read()
        process.wait(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    found = harness.last_json(output)
    if found is None:
        tail = (process.stderr.read().strip().splitlines() or [f"exit status {process.returncode}"])[-1]
        record["error"] = tail[:300]
        return record
    record.update(found)
    if found.get("caught") is not None:
        record["delay"] = found["caught"] - sent
        # A call that ignores the signal ends when it would have ended anyway.
        record["cut_short"] = not found.get("returned") and found["caught"] - found[
            "started"
        ] < 0.8 * found.get("whole_seconds", found["predicted"])
    return record


def measure(name: str, path: str, timeout: float) -> dict:
    record = attempt(name, path, 0.5, timeout)
    if record.get("returned") and record.get("finished", 0) < record.get("sent", 0):
        harness.log(
            f"{name}: the call ended ({record['call_seconds']:.3f} s) before the signal; again at 40% of its time"
        )
        first = record
        record = attempt(name, path, 0.4 * first["call_seconds"], timeout)
        record["first_attempt"] = first
    return record


def report(records: list[dict], info: dict, size: int, series: str) -> list[str]:
    lines = [
        "# Ctrl-C during a long call",
        "",
        *harness.meta_lines(info),
        "",
        f"One call per fresh process on a generated script of {size:,} code points ({series}); SIGINT "
        "from the parent 0.5 s after the child announced the call, or at 30% of the call's time predicted "
        "from a call on a tenth of the text when that is sooner; delay = time from the signal to the KeyboardInterrupt in the child's `except`. "
        "'Cut short': the exception came before 80% of the time of the same call made again undisturbed "
        "('whole call'); otherwise the call ran on to its end. "
        f"Target: at most {TARGET:g} s.",
        "",
    ]
    rows = []
    for record in records:
        name = f"`{record['function']}`"
        if "error" in record:
            rows.append([name, record["error"], "–", "–", "–", "–", "**no**"])
            continue
        delay = record.get("delay")
        if delay is None:
            lost = "no KeyboardInterrupt at all: the call returned and the signal was lost"
            rows.append(
                [name, f"**{lost}**", f"{record.get('sent_after', 0):.2f} s", "–", "**no**", "–", "**no**"]
            )
            continue
        stopped = "yes" if record.get("cut_short") else "**no**"
        works = "yes" if record.get("works_after") else "**no** " + record.get("after_error", "")
        met = delay is not None and delay <= TARGET
        rows.append(
            [
                name,
                f"**{delay:.3f} s**" if delay is not None else "–",
                f"{record.get('sent_after', 0):.2f} s",
                f"{record.get('whole_seconds', record.get('predicted', 0)):.2f} s",
                stopped,
                works,
                "yes" if met else "**no**",
            ]
        )
    lines += harness.table(
        [
            "function",
            "delay",
            "signal sent after",
            "whole call",
            "cut short",
            "works afterwards",
            "target met",
        ],
        rows,
    )
    return lines


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="20 million code points instead of 100 million")
    parser.add_argument("--functions", default="", help="comma-separated names (default: all)")
    parser.add_argument("--series", default="ucs2", choices=harness.SERIES)
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=0, help="seconds to wait for the exception")
    parser.add_argument("--output", default=None)
    parser.add_argument("--child", default="", help=argparse.SUPPRESS)
    parser.add_argument("--text-file", default="", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        child(args.child, args.text_file)
        return 0
    size = args.size or (20_000_000 if args.quick else 100_000_000)
    timeout = args.timeout or (60.0 if args.quick else 180.0)
    names = harness.select(args.functions, DEFAULT_FUNCTIONS)
    module = harness.import_library()
    info = harness.meta(module)
    info.update(size=size, series=args.series)
    scratch = tempfile.mkdtemp(prefix="bench-interrupts-")
    path = os.path.join(scratch, "script.txt")
    harness.log(f"interrupts: writing a {size:,}-code-point script ({args.series})")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(harness.big_script(size, args.series))
    records = []
    try:
        for name in names:
            record = measure(name, path, timeout)
            records.append(record)
            if "error" in record:
                harness.log(f"{name}: {record['error']}")
            elif record.get("delay") is None:
                harness.log(f"{name}: no KeyboardInterrupt at all (the signal was lost)")
            else:
                harness.log(
                    f"{name}: delay {record.get('delay', float('nan')):.3f} s"
                    + ("" if record.get("cut_short") else " (not cut short)")
                    + ("" if record.get("works_after") else "; NOT working afterwards")
                )
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    folder = harness.output_dir(args.quick, args.output)
    harness.write(
        folder, "interrupts", {"meta": info, "records": records}, report(records, info, size, args.series)
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
