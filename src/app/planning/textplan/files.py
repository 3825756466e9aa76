"""Reading scripts and naming outputs: the rules every input and output file of the command follows.

`check_output_path` is the one check for a file the command writes (the
timeline picture, a report): it must carry one of the accepted suffixes, must
not be a directory, must sit in an existing directory and must not be one of
the input scripts (by resolved path, and by device and inode when both exist,
so neither a symbolic nor a hard link gets past it).

Reading follows one rule for every script: `read_script_file` opens without
blocking, looks at what it opened (not at the name, which may change under
it), refuses anything but a regular file (or, for a path given by name, a
named pipe, read like standard input) and reads at most `MAX_SCRIPT_BYTES`;
standard input has the same limit.  `expand_inputs` turns the command's
arguments into the scripts of a run, and `read_input` reads one of them as
the command does, so a task queue or a cluster can use both unchanged.
`shown_text` is how a name appears in a line of text output.
"""

from __future__ import annotations

import errno
import json
import os
import stat
from collections.abc import Iterable
from dataclasses import dataclass
from pathlib import Path
from typing import BinaryIO, Protocol

from app.planning.textplan.core import UsageError, decode_script

# The formats matplotlib writes without extra packages.
TIMELINE_SUFFIXES = (".png", ".svg", ".pdf")
SCRIPT_SUFFIX = ".txt"
# The largest script the command reads, from a file or standard input.
MAX_SCRIPT_MIB = 128
MAX_SCRIPT_BYTES = MAX_SCRIPT_MIB << 20
_READ_CHUNK = 1 << 20
_OPEN_FLAGS = os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC
_KINDS = (
    (stat.S_ISDIR, "a directory"),
    (stat.S_ISFIFO, "a named pipe"),
    (stat.S_ISSOCK, "a socket"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
)


class _Stream(Protocol):
    def fileno(self) -> int: ...

    def read(self) -> str: ...


def _same_file(name: str, other: str | None) -> bool:
    """Whether the output `name` is the input `other` ("-": standard input)."""
    try:
        if other == "-":
            mine, theirs = os.stat(name), os.fstat(0)
            return (mine.st_dev, mine.st_ino) == (theirs.st_dev, theirs.st_ino) and stat.S_ISREG(
                theirs.st_mode
            )
        if other is None:
            return False
        if os.path.realpath(name) == os.path.realpath(other):
            return True
        return os.path.exists(name) and os.path.exists(other) and os.path.samefile(name, other)
    except (OSError, ValueError):
        return False


def check_output_path(
    path: str | os.PathLike[str],
    inputs: Iterable[str | os.PathLike[str] | None] = (),
    suffixes: Iterable[str] = TIMELINE_SUFFIXES,
) -> Path:
    """The output file `path`, checked before anything is planned or written.

    `inputs` are the script paths the command reads ("-" for standard input,
    None for none); `suffixes` the accepted endings (".png", ...), compared
    without regard to case.  Raises UsageError naming the path.
    """
    name = os.fspath(path)
    allowed = tuple(s.lower() for s in suffixes)
    if not name:
        raise UsageError("the output file name is empty")
    if name.endswith(os.sep) or (os.altsep is not None and name.endswith(os.altsep)) or os.path.isdir(name):
        raise UsageError(f"cannot write {name}: it is a directory")
    target = Path(name)
    if target.suffix.lower() not in allowed:
        raise UsageError(f"cannot write {name}: the file name must end in {' or '.join(allowed)}")
    if not target.parent.is_dir():
        raise UsageError(f"cannot write {name}: there is no directory {target.parent}")
    for script in inputs:
        other = None if script is None else os.fspath(script)
        if _same_file(name, other):
            shown = "standard input" if other == "-" else other
            raise UsageError(f"cannot write {name}: it is the input script ({shown})")
    return target


def too_large(source: str) -> str:
    """The message for a script over the size limit."""
    return f"cannot read {source}: it holds more than {MAX_SCRIPT_MIB} MiB, the most a script may hold"


def _kind(mode: int) -> str:
    return next((kind for test, kind in _KINDS if test(mode)), "not a regular file")


def _refusal(path: str, mode: int, pipes: bool) -> str | None:
    """Why the file of `mode` is not read, or None to read it."""
    if stat.S_ISREG(mode) or (pipes and stat.S_ISFIFO(mode)):
        return None
    return f"cannot read {path}: it is {_kind(mode)}, not a regular file"


def _read_limited(fd: int, source: str) -> bytearray:
    """At most `MAX_SCRIPT_BYTES` bytes from `fd` to its end; more is a UsageError (nothing past
    the limit is read)."""
    data = bytearray()
    while True:
        try:
            chunk = os.read(fd, min(_READ_CHUNK, MAX_SCRIPT_BYTES + 1 - len(data)))
        except BlockingIOError:
            raise UsageError(
                _DRY if source == "standard input" else f"cannot read {source}: no data ready"
            ) from None
        except OSError as error:
            raise UsageError(f"cannot read {source}: {error.strerror or error}") from None
        if not chunk:
            return data
        data += chunk
        if len(data) > MAX_SCRIPT_BYTES:
            raise UsageError(too_large(source))


def read_script_file(path: str, *, pipes: bool = True) -> str:
    """The text of the script file `path` (strict UTF-8, no byte-order mark).

    Only a regular file is read, or with `pipes` (a path the user named) a
    named pipe too, read to its end like standard input.  A file is opened
    without blocking and checked by its open descriptor, so a name swapped for
    a pipe or a device between listing and reading is refused all the same;
    more than `MAX_SCRIPT_BYTES` is refused without reading past the limit.
    """
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError) as error:
        raise UsageError(f"cannot read {path}: {getattr(error, 'strerror', None) or error}") from None
    refused = _refusal(path, mode, pipes)
    if refused is not None:  # not even opened: opening some devices does something
        raise UsageError(refused)
    # A named pipe given by name waits for its writer, as standard input does; anything
    # else is opened without blocking.
    waits = stat.S_ISFIFO(mode)
    try:
        fd = os.open(path, _OPEN_FLAGS & ~os.O_NONBLOCK if waits else _OPEN_FLAGS)
    except OSError as error:
        if error.errno == errno.ENXIO:  # a socket put in its place
            raise UsageError(f"cannot read {path}: it is a socket, not a regular file") from None
        raise UsageError(f"cannot read {path}: {error.strerror or error}") from None
    try:
        info = os.fstat(fd)
        refused = _refusal(path, info.st_mode, pipes)
        if refused is not None:
            raise UsageError(refused)
        if stat.S_ISREG(info.st_mode) and info.st_size > MAX_SCRIPT_BYTES:
            raise UsageError(too_large(path))
        if stat.S_ISFIFO(info.st_mode) and not waits:
            raise UsageError(f"cannot read {path}: it became a named pipe while it was opened")
        data = _read_limited(fd, path)
    finally:
        os.close(fd)
    return decode_script(data, path)


def read_standard_input(stream: _Stream | None) -> str:
    """The whole of standard input as script text.

    Read as bytes to the end of the stream, at most `MAX_SCRIPT_BYTES`; a
    closed stream, or a non-blocking one that runs dry before its end, is an
    error rather than a shorter script.
    """
    if stream is None:
        raise UsageError("cannot read standard input: it is closed")
    try:
        fd: int | None = stream.fileno()
    except (OSError, ValueError, AttributeError):
        fd = None
    if fd is None:
        buffer: BinaryIO | None = getattr(stream, "buffer", None)
        data = buffer.read(MAX_SCRIPT_BYTES + 1) if buffer is not None else stream.read().encode("utf-8")
        if data is None:
            raise UsageError(_DRY)
        if len(data) > MAX_SCRIPT_BYTES:
            raise UsageError(too_large("standard input"))
        return decode_script(data, "standard input")
    return decode_script(_read_limited(fd, "standard input"), "standard input")


_DRY = (
    "cannot read standard input: it is non-blocking and had no data ready before its end "
    "(nothing was planned; give the script as a file or through a blocking pipe)"
)


@dataclass(frozen=True)
class Input:
    """One script of a run: its path as given or found, or "-" for standard input.

    `error` is set for a folder that could not be listed; `listed` for a
    script found in a folder, which is read only if it is a regular file.
    """

    path: str
    error: str | None = None
    listed: bool = False


def expand_inputs(arguments: Iterable[str]) -> list[Input]:
    """The scripts the arguments name, in their order; a folder gives every
    file under it whose name ends in ``.txt`` in any case, recursively, sorted
    by path (a folder named so is looked into, not read)."""
    found: list[Input] = []
    for argument in arguments:
        if argument != "-" and os.path.isdir(argument):
            found.extend(_folder(argument))
        else:
            found.append(Input(argument))
    return found


def is_script_name(name: str) -> bool:
    return name[-len(SCRIPT_SUFFIX) :].lower() == SCRIPT_SUFFIX


def read_input(item: Input) -> str:
    """The text of one script of `expand_inputs` (not "-"), read as the command reads it;
    UsageError, with the command's message, when it cannot be."""
    if item.error is not None:
        raise UsageError(item.error)
    return read_script_file(item.path, pipes=not item.listed)


def _folder(top: str) -> list[Input]:
    keyed: list[tuple[tuple[str, ...], Input]] = []

    def parts(path: str) -> tuple[str, ...]:
        relative = Path(os.path.relpath(path, top)).parts
        return () if relative == (".",) else relative

    def failed(error: OSError) -> None:
        where = error.filename if isinstance(error.filename, str) else top
        keyed.append((parts(where), Input(where, f"cannot list {where}: {error.strerror or error}")))

    for folder, _folders, names in os.walk(top, onerror=failed):
        base = parts(folder)
        for name in names:
            if is_script_name(name):
                keyed.append(((*base, name), Input(os.path.join(folder, name), listed=True)))
    keyed.sort(key=lambda pair: pair[0])
    return [item for _key, item in keyed]


# Code points a line of text output shows as escapes: the C0 and C1 controls and DEL, the
# line and paragraph separators, the bidirectional controls, and lone surrogates (the
# bytes of a name that are not UTF-8).
_ESCAPED = frozenset(
    [*range(0x20), *range(0x7F, 0xA0), 0x061C, 0x200E, 0x200F, 0x2028, 0x2029]
    + [*range(0x202A, 0x202F), *range(0x2066, 0x206A), *range(0xD800, 0xE000)]
)
_SHORT = {"\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def shown_text(text: str) -> str:
    """`text` on one line, every control character escaped as JSON escapes it (``\\n``,
    ``\\u202e``, backslash doubled); printable characters, any script's, as they are."""
    if not any(ord(c) in _ESCAPED or c == "\\" for c in text):
        return text
    return "".join(_SHORT.get(c) or (f"\\u{ord(c):04x}" if ord(c) in _ESCAPED else c) for c in text)


# What str.splitlines() ends a line at beyond the controls JSON escapes.
_LINE_SEPARATORS = ("\x85", "\u2028", "\u2029")


def json_line(record: dict[str, object]) -> bytes:
    """One JSON Lines record as UTF-8 bytes, newline included: non-ASCII kept, but the
    line separators that some readers split lines at escaped, and lone surrogates (from
    names that are not UTF-8) written as their escapes."""
    text = json.dumps(record, ensure_ascii=False)
    for separator in _LINE_SEPARATORS:
        text = text.replace(separator, f"\\u{ord(separator):04x}")
    return (text + "\n").encode("utf-8", "backslashreplace")


class _Output(Protocol):
    def write(self, text: str, /) -> int: ...

    def flush(self) -> None: ...

    def fileno(self) -> int: ...


def write_output(out: _Output, data: bytes) -> None:
    """Write `data` (UTF-8 bytes) to the command's output in one write and flush it.

    A binary layer is written directly, whatever the text layer's encoding.
    A reader that went away raises BrokenPipeError; any other failure (a full
    disk, a closed stream) is a UsageError, and the stream is pointed at the
    null device so that the interpreter's final flush stays quiet.
    """
    buffer: BinaryIO | None = getattr(out, "buffer", None)
    try:
        if buffer is None:
            out.write(data.decode("utf-8", "surrogateescape"))
            out.flush()
        else:
            out.flush()
            buffer.write(data)
            buffer.flush()
    except BrokenPipeError:
        raise
    except (OSError, ValueError) as error:
        discard_output(out)
        reason = error.strerror if isinstance(error, OSError) and error.strerror else "it is closed"
        raise UsageError(f"cannot write to standard output: {reason}") from None


def discard_output(out: _Output | None) -> None:
    """Point the stream's descriptor at the null device (nothing more can reach its reader)."""
    if out is None:
        return
    try:
        fd = out.fileno()
        devnull = os.open(os.devnull, os.O_WRONLY)
    except (OSError, ValueError, AttributeError):
        return
    try:
        os.dup2(devnull, fd)
    except OSError:
        pass
    finally:
        os.close(devnull)
