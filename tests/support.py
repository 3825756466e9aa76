"""The test kit the test files and the fuzz harnesses share (imported as
`support`: the tests' folder is on the path pytest gives them; the fuzz
harnesses and the interpreters some tests start put it there themselves).

- `outcome`: what one call gave, its result or its exception (type,
  message, args, `details`), compared field by field and with the types of
  its values (`form`), never through a class's own `__eq__`; `returned`: the
  outcome of an expected answer; `both`: a call's outcome natively and
  through the Python bodies.
- `HostStr`, `NFD`, `NFC`: a str the native bodies hand to the Python
  bodies, and the decomposed and composed forms of a text.
- `reduced_contract_outcomes`: a fresh interpreter installs contract
  enumerations lacking members before it first imports the module, makes a
  list of calls natively and through the Python bodies, and reports both
  outcomes of each.  `IMPORT_KIT` gives such an interpreter `outcome`.
- `interrupt_each`: a fresh interpreter makes long calls again and again
  while another process sends it SIGINT, as a terminal does; each must end
  with KeyboardInterrupt at the call, after which a small call must give its
  usual answer.
- `rebind_while_calling`: one thread flips a module name between two
  objects while others call; every answer must be that of one binding or
  the other.
- `answers`: the answers of a list of calls, all served natively or all by
  the Python bodies (each checked).
- `threads_disagree`: threads make a table of calls over and over in
  shuffled orders; every outcome must be the single-threaded one.
- `unbound`: a block with a module name unbound, after which the name is
  bound again in its place (the namespace keeps its order).
- `stderr_through_terminal`: a command run with its stderr on a terminal (a
  pseudo-terminal of 24 x 100), as a person sees its progress bar.
"""

from __future__ import annotations

import contextlib
import dataclasses
import decimal
import enum
import fcntl
import json
import os
import random
import select
import struct
import subprocess
import sys
import termios
import textwrap
import threading
import time
import unicodedata
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Any

# -- outcomes ----------------------------------------------------------------------


class HostStr(str):
    """A str the native bodies do not take: the call runs on the host path.  The
    kit compares it as a str (a Python body may hand its argument back)."""


def NFD(text: str) -> str:
    return unicodedata.normalize("NFD", text)


def NFC(text: str) -> str:
    return unicodedata.normalize("NFC", text)


def form(value: Any) -> Any:
    """What a value is, in plain tuples that compare by content: each object
    as its type and its contents, records (pydantic models, dataclasses such
    as `_Token` and the planning command's sections) field by field from
    their instance dictionary, enumeration members by name, Decimals and
    floats by their digits (exponent, sign and NaN included), never through
    a caller's `__eq__`, `__len__` or properties.  An object of another kind
    is itself only (by identity)."""

    def of(value: Any) -> Any:
        kind = type(value)
        if value is None or kind in (bool, int, str, bytes):
            return (kind, value)
        if isinstance(value, enum.Enum):
            return (kind, value._name_)
        if isinstance(value, int):
            return (kind, int.__int__(value))
        if isinstance(value, str):
            return (str if kind is HostStr else kind, str.__str__(value))
        if isinstance(value, float):
            return (kind, float.__repr__(value))
        if isinstance(value, decimal.Decimal):
            return (kind, decimal.Decimal.__str__(value))
        if isinstance(value, bytes | bytearray | memoryview):
            return (kind, bytes(value))
        if isinstance(value, list | tuple):
            return (kind, tuple(map(of, value)))
        if isinstance(value, dict):
            return (kind, tuple((of(key), of(item)) for key, item in dict.items(value)))
        if isinstance(value, set | frozenset):
            return (kind, tuple(sorted(map(of, value), key=repr)))
        if _is_record(kind):
            fields = tuple((name, of(item)) for name, item in _fields(value).items())
            if hasattr(kind, "__pydantic_fields__"):
                fields_set = object.__getattribute__(value, "__pydantic_fields_set__")
                extra = object.__getattribute__(value, "__pydantic_extra__")
                return (kind, fields, tuple(sorted(fields_set)), of(extra))
            return (kind, fields)
        return ("object", kind, id(value))

    return of(value)


def _is_record(kind: type) -> bool:
    return dataclasses.is_dataclass(kind) or hasattr(kind, "__pydantic_fields__")


def _fields(record: Any) -> dict[str, Any]:
    return object.__getattribute__(record, "__dict__")


class Outcome(tuple):
    """What one call gave: ("value", result) or ("raise", exception type,
    message, args, details).  Outcomes compare (and hash) by `form`: the
    result's form, or the exception's type, message, args, `details` and
    other attributes, each as `form()` reads it."""

    form: tuple
    attributes: tuple  # the exception's other attributes, (name, value) by name

    def __new__(cls, items: tuple, attributes: tuple = ()) -> Outcome:
        self = super().__new__(cls, items)
        self.attributes = attributes
        if self[0] == "value":
            self.form = ("value", form(self[1]))
        else:
            _, kind, message, args, details = self
            named = tuple((name, form(value)) for name, value in attributes)
            self.form = ("raise", kind, message, form(args), form(details), named)
        return self

    @property
    def raised(self) -> bool:
        return self[0] == "raise"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Outcome):
            return NotImplemented
        return self.form == other.form

    def __ne__(self, other: object) -> bool:
        if not isinstance(other, Outcome):
            return NotImplemented
        return self.form != other.form

    def __hash__(self) -> int:
        return hash(self.form)

    def __repr__(self) -> str:
        return f"Outcome{self.form!r}"

    @property
    def shown(self) -> str:
        """One line for an interpreter that reports outcomes as text: "value
        <form>" or "raise <exception type's name> <form>"."""
        head = f"raise {self[1].__name__}" if self.raised else "value"
        return f"{head} {self.form!r}"


def outcome(call: Callable[..., Any], *args: Any, **kwargs: Any) -> Outcome:
    """The outcome of `call(*args, **kwargs)`: its result, or the exception it
    raised (any `Exception`; others, KeyboardInterrupt say, pass)."""
    try:
        value = call(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - the exception is the outcome
        details = getattr(error, "details", None)
        attributes = tuple(sorted((name, item) for name, item in vars(error).items() if name != "details"))
        return Outcome(("raise", type(error), str(error), error.args, details), attributes)
    return Outcome(("value", value))


def returned(value: Any) -> Outcome:
    """The outcome of a call that returned `value` (an expected answer)."""
    return outcome(lambda: value)


# The first lines of a script run by a fresh interpreter that reports outcomes:
# this kit on its path, `outcome` imported.
IMPORT_KIT = "\n".join(
    [
        "import sys",
        f"sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})",
        "from support import outcome",
        "",
    ]
)


def both(call: Callable[[], Any]) -> tuple[Outcome, Outcome]:
    """The outcome of `call()` as called, and through the Python bodies."""
    import app.planning._text_testing as testing

    native = outcome(call)
    with testing.python_bodies(check=False):
        return native, outcome(call)


# -- answers of one path ---------------------------------------------------------


def threads_disagree(
    calls: list[tuple],
    expected: Callable[[int], list[Any]],
    *,
    outcome: Callable[..., Any] = outcome,
    threads: int,
    rounds: int,
    context: Callable[[int], contextlib.AbstractContextManager[Any]] = lambda number: (
        contextlib.nullcontext()
    ),
) -> list[tuple]:
    """`threads` threads, started together, each make every call of `calls`
    (function, *args) `rounds` times, each round in a new shuffled order;
    thread n runs inside `context(n)` and compares `outcome(function, *args)`
    with `expected(n)[i]`.  Returns the mismatches (thread, function name,
    arguments, outcome, expected) and any error of the harness itself."""
    barrier = threading.Barrier(threads)
    mismatches: list[tuple] = []

    def worker(number: int) -> None:
        table = expected(number)
        order = list(range(len(calls)))
        shuffle = random.Random(number).shuffle
        try:
            with context(number):
                barrier.wait()
                for _ in range(rounds):
                    shuffle(order)
                    for i in order:
                        function, *args = calls[i]
                        got = outcome(function, *args)
                        if got != table[i]:
                            mismatches.append((number, function.__name__, args, got, table[i]))
        except BaseException as error:  # noqa: BLE001 - a failure of the harness itself
            mismatches.append((number, "worker", error))

    workers = [threading.Thread(target=worker, args=(n,)) for n in range(threads)]
    for thread in workers:
        thread.start()
    for thread in workers:
        thread.join()
    return mismatches


def answers(calls: list[Callable[[], Any]], *, python: bool) -> list[Any]:
    import app.planning._text_testing as testing

    with testing.python_bodies() if python else testing.native_bodies():
        return [call() for call in calls]


# -- a name unbound for a block ------------------------------------------------


@contextmanager
def unbound(module: Any, name: str) -> Iterator[None]:
    namespace = vars(module)
    saved = list(namespace.items())
    del namespace[name]
    try:
        yield
    finally:
        names = [key for key, _ in saved]
        for key, value in saved[names.index(name) :]:
            namespace.pop(key, None)
            namespace[key] = value


# -- contract enumerations lacking members -------------------------------------

_REDUCING = """
import contextlib, enum, json, sys, types
import app.editing.models, app.planning.contracts, app.projects.models

_MODULES = {"editing": "app.editing.models", "contracts": "app.planning.contracts",
            "projects": "app.projects.models"}
reductions = json.loads(sys.argv[1])


def install_reductions():
    # Each (module, enumeration, members kept) replaces the module in
    # sys.modules by a copy whose enumeration has only those members.
    for short, name, members in reductions:
        current = sys.modules[_MODULES[short]]
        fake = types.ModuleType(current.__name__)
        fake.__dict__.update(vars(current))
        original = getattr(current, name)
        fake.__dict__[name] = enum.StrEnum(name, {m: getattr(original, m).value for m in members})
        sys.modules[current.__name__] = fake
"""

_COMPARING = """
for name, call in calls:
    with testing.native_bodies() if NATIVE else contextlib.nullcontext():
        native = outcome(call)
    with testing.python_bodies():
        host = outcome(call)
    print(json.dumps([name, native.shown, host.shown, native == host]))
"""


def reduced_contract_outcomes(
    reductions: list[tuple[str, str, list[str]]], calls: str, *, before: str = "", native: bool = False
) -> list[tuple[str, str, str, bool]]:
    """(name, native outcome, Python-body outcome, whether they are equal) of
    each call.

    `reductions` lists (module, enumeration, members kept), the module one of
    "editing", "contracts", "projects".  `before` is code run while the
    enumerations are still complete (records made with them, say); `calls`
    is code run after the module is imported (as `text`, with the testing
    aids as `testing` and the reductions as `reductions`) that defines
    `calls`, a list of (name, thunk).  With `native`, no native call may hand
    over to a Python body.  An outcome is as `Outcome.shown` writes it; the
    two are compared in that interpreter, as outcomes."""
    script = "\n".join(
        [
            IMPORT_KIT,
            textwrap.dedent(_REDUCING),
            textwrap.dedent(before),
            "install_reductions()",
            "import app.planning.text as text",
            "import app.planning._text_testing as testing",
            f"NATIVE = {native!r}",
            textwrap.dedent(calls),
            textwrap.dedent(_COMPARING),
        ]
    )
    process = subprocess.run(
        [sys.executable, "-c", script, json.dumps(reductions)], capture_output=True, text=True, timeout=300
    )
    assert process.returncode == 0, process.stderr
    return [tuple(json.loads(line)) for line in process.stdout.splitlines()]


# -- Ctrl-C during long calls ------------------------------------------------------

_INTERRUPTING = """
import os, signal, subprocess, time

# The handler notes whether it ran at the long call (and not somewhere in
# the loop around it).
inside = False
seen = []


def _handler(signum, frame):
    seen.append(inside)
    raise KeyboardInterrupt


signal.signal(signal.SIGINT, _handler)
for name, (long_call, small_call, *tenth) in calls.items():
    expected = small_call()
    predicted = None
    if tenth:
        # The time of a whole call, predicted from a tenth of its input.
        started = time.perf_counter()
        tenth[0]()
        predicted = 10 * (time.perf_counter() - started)
    # A signal that lands after a call has returned (while its result is
    # freed, say) is seen outside it; a few attempts, each sending it a little
    # later, make that chance negligible.
    for attempt in range(5):
        seen.clear()
        delay = 0.3 + 0.15 * attempt
        # From another process, as a terminal sends it: a thread of this one
        # would need the interpreter lock, which a call may hold.
        sender = subprocess.Popen(["sh", "-c", f"sleep {delay}; kill -INT {os.getpid()}"])
        interrupted = False
        started = time.perf_counter()
        try:
            for _ in range(1000):
                inside = True
                result = long_call()
                inside = False
                # (The result goes only now, outside the marked stretch.)
                result = None
        except KeyboardInterrupt:
            interrupted = True
        elapsed = time.perf_counter() - started
        inside = False
        result = None
        sender.wait()
        assert interrupted, name
        if seen == [True]:
            break
    assert seen == [True], (name, seen)
    # The signal comes `delay` seconds into the first call: a call that takes
    # well over that (2 s or more) must have stopped long before it was
    # through (at most half its time, less the first 0.3 s, after the signal).
    late = elapsed - delay
    assert predicted is None or predicted < 2.0 or late < predicted / 2 - 0.3, (name, predicted, delay, elapsed)
    assert small_call() == expected, name
    print(name, flush=True)
"""


def interrupt_each(setup: str) -> list[str]:
    """Runs `setup` in a fresh interpreter, then interrupts each of its calls.

    `setup` defines `calls`, a dict of name -> (long call, small call) or
    (long call, small call, the long call on a tenth of its input); the
    third makes the check that the long call stopped well before it would
    have ended.  Returns the names of the calls that passed, in order."""
    script = textwrap.dedent(setup) + "\n" + textwrap.dedent(_INTERRUPTING)
    process = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert process.returncode == 0, process.stderr
    return process.stdout.splitlines()


# -- rebinding while other threads call -----------------------------------------------


@dataclass
class Rebinding:
    old: list[Any]  # the answers with the name as bound
    new: list[Any]  # the answers with the replacement bound
    wrong: list[tuple[int, Any]] = field(default_factory=list)  # (call, answer) of neither
    seen: set[str] = field(default_factory=set)  # "old", "new": the answers the callers got


def rebind_while_calling(
    module: Any,
    name: str,
    replacement: Any,
    calls: list[Callable[[], Any]],
    *,
    callers: int,
    rounds: int,
    patience: float = 10.0,
) -> Rebinding:
    """`callers` threads make `calls` again and again while one thread binds
    `module.name` to `replacement` and back, `rounds` times and then on until
    the callers have seen both answers (at most `patience` seconds more).
    The name is bound to its original object again at the end."""
    original = getattr(module, name)
    old = [call() for call in calls]
    setattr(module, name, replacement)
    try:
        new = [call() for call in calls]
    finally:
        setattr(module, name, original)
    outcome = Rebinding(old, new)
    done = threading.Event()

    def caller() -> None:
        while not done.is_set():
            for index, call in enumerate(calls):
                got = call()
                if got == old[index]:
                    outcome.seen.add("old")
                elif got == new[index]:
                    outcome.seen.add("new")
                else:
                    outcome.wrong.append((index, got))

    def rebinder() -> None:
        try:
            flips = 0
            deadline = time.monotonic() + patience
            while flips < rounds or (len(outcome.seen) < 2 and time.monotonic() < deadline):
                for value in (replacement, original):
                    setattr(module, name, value)
                    time.sleep(0)
                flips += 1
        finally:
            setattr(module, name, original)
            done.set()

    threads = [threading.Thread(target=caller) for _ in range(callers)] + [threading.Thread(target=rebinder)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return outcome


def stderr_through_terminal(argv: list[str], timeout: float = 30) -> tuple[int, bytes, bytes]:
    """Run `argv` with its stderr on a pseudo-terminal: its status, stdout and what the terminal
    showed."""
    main, terminal = os.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=terminal, stdin=subprocess.DEVNULL)
    os.close(terminal)
    shown = b""
    while True:
        ready, _, _ = select.select([main], [], [], timeout)
        assert ready, "no end of the terminal output"
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the terminal's other side is gone
            break
        if not chunk:
            break
        shown += chunk
    os.close(main)
    out, _ = process.communicate(timeout=timeout)
    return process.returncode, out, shown
