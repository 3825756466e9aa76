"""Many scripts in one run: worker processes plan them, results leave in input order.

Each script is planned by `plan_entry` in a worker process.  A worker holds
at most two scripts, the one it plans and the next, and answers in the order
it was given them.  The pool keeps every script it sent on the worker that
holds it until the answer arrives, and watches each busy worker's pipe and
process together (one wait, no time-out, no polling loop).  A worker that
dies (killed, out of memory) or hangs up is replaced; what it answered before
it died is kept, and each script it still held is planned once more on a
fresh worker.  A script whose second worker dies too gets an error line
naming how, so every input gets exactly one line whatever dies when.  Results
are written as soon as every earlier script's result is written, and no
script more than `WINDOW_PER_JOB` × jobs places ahead of the oldest unwritten
one is sent out, so the memory of a run does not grow with the number of
scripts.  Each line is written with one write and flushed with the interrupt
signal held back, so an interrupted run leaves only whole lines.  Workers
ignore the interrupt signal; the parent stops them.
"""

from __future__ import annotations

import collections
import contextlib
import importlib
import multiprocessing
import os
import pickle
import signal
import sys
import threading
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from decimal import Decimal
from multiprocessing.connection import Connection, wait
from typing import Any, TextIO

from app.editing.models import VoiceStyle
from app.planning.textplan import recording
from app.planning.textplan.core import (
    PROGRAM,
    count_text,
    duration_text,
    failure_message,
    join_items,
    plan_document_for,
    seconds_text,
)
from app.planning.textplan.files import Input, json_line, read_input, shown_text, write_output
from app.projects.models import ScriptRevisionPermission

WINDOW_PER_JOB = 4
QUEUED_PER_WORKER = 2
# How many times a script is sent again after the worker holding it died.
RETRIES = 1
STOP_SECONDS = 1.0


@dataclass(frozen=True)
class BatchOptions:
    style: VoiceStyle
    max_section_chars: int
    permission: ScriptRevisionPermission
    json_lines: bool
    # Align each script to the recording beside it, where there is one, with this model and as
    # many torch threads a worker.
    recordings: bool = False
    asr_model: str = recording.DEFAULT_ASR_MODEL
    align_threads: int | None = None


@dataclass(frozen=True)
class Outcome:
    """One script's output line (UTF-8 bytes, newline included) and its tallies."""

    line: bytes
    sections: int
    seconds: str
    failed: bool


def plan_entry(item: Input, text: str | None, options: BatchOptions) -> Outcome:
    """Plan the script `item` (or the given text of standard input) into its output line."""
    try:
        if text is None:
            text = read_input(item)
        source = "standard input" if item.path == "-" else item.path
        audio = recording.recording_beside(item.path) if options.recordings and item.path != "-" else None
        if audio is None:
            document = plan_document_for(
                text,
                style=options.style,
                max_section_chars=options.max_section_chars,
                permission=options.permission,
                source=source,
            )
        else:
            document = recording.recorded_document_for(
                text,
                audio,
                style=options.style,
                max_section_chars=options.max_section_chars,
                permission=options.permission,
                source=source,
                model_name=options.asr_model,
                threads=options.align_threads,
            )
    except Exception as error:  # one script's failure is a line of its own
        return failed_outcome(item.path, failure_message(error), options)
    del text
    seconds = seconds_text(document["totalSeconds"])
    count = len(document["sections"])
    if options.json_lines:
        data = json_line({"path": item.path, **document})
    else:
        lost = join_items(document["lostTokens"]) if document["lostTokens"] else "nothing"
        recorded = f", {recording.summary(document)}" if "recording" in document else ""
        data = _text_line(
            f"{item.path}: {count_text(count, 'section')}, {seconds} s, lost: {lost}, "
            f"search terms: {join_items(document['searchTerms'])}{recorded}"
        )
    return Outcome(data, count, seconds, failed=False)


def _text_line(line: str) -> bytes:
    """A line of text output: a name or message holding a control character stays one line."""
    return (shown_text(line) + "\n").encode("utf-8")


def failed_outcome(path: str, message: str, options: BatchOptions) -> Outcome:
    if options.json_lines:
        data = json_line({"path": path, "error": message})
    else:
        data = _text_line(f"{path}: error: {message}")
    return Outcome(data, 0, "0", failed=True)


def _death(exitcode: int | None) -> str:
    """How a worker ended, after "the worker process planning it"."""
    if exitcode is not None and exitcode < 0:
        try:
            name = signal.Signals(-exitcode).name
        except ValueError:
            name = f"signal {-exitcode}"
        hint = ", perhaps for lack of memory" if exitcode == -signal.SIGKILL else ""
        return f"was killed by {name}{hint}"
    if exitcode is None:
        return "stopped answering"
    return f"stopped (exit status {exitcode})"


def death_message(exitcode: int | None) -> str:
    """The error line of a script whose every worker died planning it."""
    tries = "" if RETRIES == 0 else f" (it was tried on {RETRIES + 1} workers)"
    return f"the worker process planning it {_death(exitcode)}{tries}"


@contextlib.contextmanager
def _interrupts_held() -> Iterator[None]:
    """Hold back SIGINT (it is delivered, as KeyboardInterrupt, on leaving)."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def _worker_main(conn: Connection, options: BatchOptions, inherited: Sequence[Connection]) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    # A forked worker holds copies of the parent's ends of every pipe; close
    # them, so that each worker sees the end of its pipe when the parent goes.
    for other in inherited:
        other.close()
    while True:
        try:
            task = conn.recv()
        except (EOFError, OSError):
            return
        if task is None:
            return
        index, item, text = task
        outcome = plan_entry(item, text, options)
        try:
            conn.send((index, outcome))
        except OSError:
            return


@dataclass
class _Task:
    """A script sent to a worker: its place in the input, what to plan, and how many of the
    workers that held it died."""

    index: int
    item: Input
    text: str | None
    deaths: int = 0


class _Worker:
    def __init__(self, context: Any, options: BatchOptions, others: Sequence[_Worker]) -> None:
        ours, theirs = context.Pipe()
        inherited = [w.conn for w in others] + [ours] if context.get_start_method() == "fork" else []
        self.process = context.Process(
            target=_worker_main, args=(theirs, options, inherited), daemon=True, name="plan-script worker"
        )
        for stream in (sys.stdout, sys.stderr):
            # A forked child must not inherit unwritten output.
            with contextlib.suppress(Exception):
                if stream is not None:
                    stream.flush()
        with _interrupts_held():
            self.process.start()
        theirs.close()
        self.conn: Connection = ours
        # The scripts sent and not answered, oldest first: the first is the one being planned.
        self.tasks: collections.deque[_Task] = collections.deque()

    def stop(self) -> None:
        self.conn.close()
        if self.process.is_alive():
            self.process.terminate()


class _Pool:
    """The workers, the scripts each holds, the scripts to send again and the results not yet
    taken.  Every script sent is in exactly one of these until its result is taken."""

    def __init__(self, size: int, options: BatchOptions, start_method: str | None) -> None:
        self.context = multiprocessing.get_context(start_method)
        self.options = options
        self.workers: list[_Worker] = []
        self.again: collections.deque[_Task] = collections.deque()
        self.results: list[tuple[int, Outcome]] = []
        for _ in range(size):
            self.workers.append(_Worker(self.context, options, self.workers))

    def busy(self) -> bool:
        return any(w.tasks for w in self.workers)

    def idle(self, text: str | None, again: bool = False) -> _Worker | None:
        """The least busy worker that can take one more script now.

        Each worker holds up to `QUEUED_PER_WORKER` scripts, so that it starts
        the next while its last result travels; a script given as text (which
        may be larger than the pipe holds) goes only to a worker with nothing
        to answer, so that neither side can block the other.  A script sent
        `again` goes to a worker with nothing else and is left alone there, so
        that a script that kills its workers fails by itself.
        """
        free = [w for w in self.workers if not (w.tasks and w.tasks[0].deaths)]
        if not free:
            return None
        worker = min(free, key=lambda w: len(w.tasks))
        limit = 1 if text is not None or again else QUEUED_PER_WORKER
        return worker if len(worker.tasks) < limit else None

    def send(self, worker: _Worker, task: _Task) -> None:
        if not worker.tasks and worker.process.exitcode is not None:
            worker = self._died(worker)  # it died idle: no script of its to account for
        worker.tasks.append(task)
        try:
            worker.conn.send((task.index, task.item, task.text))
        except OSError:
            self._died(worker)

    def collect(self) -> None:
        """Wait for at least one busy worker to answer or die, and take what it gives."""
        busy = [w for w in self.workers if w.tasks]
        ready = set(wait([w.conn for w in busy] + [w.process.sentinel for w in busy]))
        for worker in busy:
            ended = worker.process.sentinel in ready
            if worker.conn in ready and not self._receive(worker):
                ended = True
            if ended:
                self._died(worker)

    def take(self) -> list[tuple[int, Outcome]]:
        taken, self.results = self.results, []
        return taken

    def _receive(self, worker: _Worker) -> bool:
        """Take the results waiting in the worker's pipe; False once it has hung up."""
        try:
            while worker.tasks and worker.conn.poll():
                index, outcome = worker.conn.recv()
                if index != worker.tasks[0].index:
                    raise RuntimeError(f"a worker answered script {index} out of turn")
                worker.tasks.popleft()
                self.results.append((index, outcome))
        except (EOFError, OSError, pickle.UnpicklingError):  # a dying worker's last words
            return False
        return True

    def _died(self, worker: _Worker) -> _Worker:
        """Replace a dead worker: keep what it answered; each script it still held is sent
        again, or fails if a worker already died holding it.  The new worker."""
        self._receive(worker)
        worker.stop()
        worker.process.join(STOP_SECONDS)
        if worker.process.is_alive():
            worker.process.kill()
            worker.process.join(STOP_SECONDS)
        exitcode = worker.process.exitcode
        for task in worker.tasks:
            task.deaths += 1
            if task.deaths > RETRIES:
                message = death_message(exitcode)
                self.results.append((task.index, failed_outcome(task.item.path, message, self.options)))
            else:
                self.again.append(task)
        worker.tasks.clear()
        self.again = collections.deque(sorted(self.again, key=lambda task: task.index))
        position = self.workers.index(worker)
        others = self.workers[:position] + self.workers[position + 1 :]
        fresh = _Worker(self.context, self.options, others)
        self.workers[position] = fresh
        return fresh

    def close(self, *, promptly: bool) -> None:
        if not promptly:
            for worker in self.workers:
                with contextlib.suppress(OSError):
                    worker.conn.send(None)
        for worker in self.workers:
            if promptly:
                worker.stop()
        deadline = STOP_SECONDS if promptly else 10 * STOP_SECONDS
        for worker in self.workers:
            worker.process.join(deadline / len(self.workers))
            if worker.process.is_alive():
                worker.process.kill()
                worker.process.join(STOP_SECONDS)
            worker.conn.close()


def _progress_bar(total: int) -> Any:
    try:
        tqdm = importlib.import_module("tqdm").tqdm
    except ImportError:
        return None
    tqdm.monitor_interval = 0  # no monitor thread: workers may be forked later
    try:
        sized = os.get_terminal_size(sys.stderr.fileno()).columns > 0
    except (OSError, ValueError):
        sized = False
    # A terminal that reports no size gets a bar of 80 columns on a screen of 24 rows.
    return tqdm(
        total=total,
        unit="script",
        file=sys.stderr,
        mininterval=0.1,
        dynamic_ncols=sized,
        ncols=None if sized else 80,
        nrows=None if sized else 24,
    )


class _Lines:
    def __init__(self, out: TextIO, bar: Any) -> None:
        self.out = out
        self.bar = bar
        try:
            self.shared_terminal = bar is not None and out.isatty()
        except (ValueError, OSError):
            self.shared_terminal = False

    def write(self, data: bytes) -> None:
        with _interrupts_held():
            if self.shared_terminal:
                with self.bar.external_write_mode(file=sys.stdout):
                    write_output(self.out, data)
            else:
                write_output(self.out, data)


def run_batch(
    inputs: Sequence[Input],
    options: BatchOptions,
    *,
    out: TextIO,
    jobs: int,
    stdin_text: str | None = None,
    progress: bool = False,
    start_method: str | None = None,
) -> int:
    """Plan every input, write one line per script in input order; 0 if all were planned, else 1.

    `stdin_text` is the script of the "-" inputs; `start_method` chooses the
    multiprocessing start method (default: fork where there is one).
    """
    if start_method is None and "fork" in multiprocessing.get_all_start_methods():
        start_method = "fork"
    total = len(inputs)
    plannable = sum(1 for item in inputs if item.error is None)
    window = WINDOW_PER_JOB * jobs
    pending: dict[int, Outcome] = {}
    sent = written = failed = sections = 0
    seconds = Decimal(0)
    pool = _Pool(min(jobs, plannable), options, start_method) if plannable else None
    bar = _progress_bar(total) if progress else None
    lines = _Lines(out, bar)
    finished = False
    try:
        while written < total:
            while pool is not None and pool.again:
                worker = pool.idle(pool.again[0].text, again=True)
                if worker is None:
                    break
                pool.send(worker, pool.again.popleft())
            while sent < total and sent < written + window:
                item = inputs[sent]
                listing = item.listing_error()
                if listing is not None:
                    pending[sent] = failed_outcome(item.path, failure_message(listing), options)
                else:
                    assert pool is not None
                    text = stdin_text if item.path == "-" else None
                    worker = pool.idle(text)
                    if worker is None:
                        break
                    pool.send(worker, _Task(sent, item, text))
                sent += 1
            if pool is not None:
                pending.update(pool.take())
            while written in pending:
                outcome = pending.pop(written)
                lines.write(outcome.line)
                written += 1
                failed += outcome.failed
                sections += outcome.sections
                seconds += Decimal(outcome.seconds)
                if bar is not None:
                    bar.update(1)
            if pool is not None and pool.busy():
                pool.collect()
                pending.update(pool.take())
            elif written < total and written not in pending and not (pool is not None and pool.again):
                if sent == total or sent >= written + window:
                    raise RuntimeError(f"script {written} was lost track of")
        finished = True
    finally:
        if pool is not None:
            pool.close(promptly=not finished)
        if bar is not None:
            bar.close()
    if not options.json_lines:
        lines.write(
            _text_line(
                f"Total: {count_text(total, 'script')}, {total - failed} planned, {failed} failed; "
                f"{count_text(sections, 'section')}, {duration_text(seconds)}"
            )
        )
    elif failed:
        with contextlib.suppress(OSError, ValueError, AttributeError):
            sys.stderr.write(f"{PROGRAM}: {failed} of {count_text(total, 'script')} could not be planned\n")
            sys.stderr.flush()
    return 1 if failed else 0
