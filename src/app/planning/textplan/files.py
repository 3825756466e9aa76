"""Reading scripts and naming outputs: the rules every input and output file of the command follows.

`check_output_path` is the one check for a file the command writes (the
timeline picture, a report): it must carry one of the accepted suffixes, must
not be a directory, must sit in an existing directory and must not be one of
the input scripts (by resolved path, and by device and inode when both exist,
so neither a symbolic nor a hard link gets past it).
"""

from __future__ import annotations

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
_READ_CHUNK = 1 << 20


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


def read_script_file(path: str) -> str:
    """The text of the script file `path` (strict UTF-8, no byte-order mark)."""
    try:
        data = Path(path).read_bytes()
    except OSError as error:
        raise UsageError(f"cannot read {path}: {error.strerror or error}") from None
    return decode_script(data, path)


def read_standard_input(stream: _Stream | None) -> str:
    """The whole of standard input as script text.

    Read as bytes to the end of the stream; a closed stream, or a non-blocking
    one that runs dry before its end, is an error rather than a shorter script.
    """
    if stream is None:
        raise UsageError("cannot read standard input: it is closed")
    try:
        fd: int | None = stream.fileno()
    except (OSError, ValueError, AttributeError):
        fd = None
    if fd is None:
        buffer: BinaryIO | None = getattr(stream, "buffer", None)
        data = buffer.read() if buffer is not None else stream.read().encode("utf-8")
        if data is None:
            raise UsageError(_DRY)
        return decode_script(data, "standard input")
    chunks: list[bytes] = []
    while True:
        try:
            chunk = os.read(fd, _READ_CHUNK)
        except BlockingIOError:
            raise UsageError(_DRY) from None
        except OSError as error:
            raise UsageError(f"cannot read standard input: {error.strerror or error}") from None
        if not chunk:
            return decode_script(b"".join(chunks), "standard input")
        chunks.append(chunk)


_DRY = (
    "cannot read standard input: it is non-blocking and had no data ready before its end "
    "(nothing was planned; give the script as a file or through a blocking pipe)"
)


@dataclass(frozen=True)
class Input:
    """One script of a batch: its path as found, or "-" for standard input.

    `error` is set for a folder that could not be listed.
    """

    path: str
    error: str | None = None


def expand_inputs(arguments: Iterable[str]) -> list[Input]:
    """The scripts the arguments name, in their order; a folder gives every
    ``*.txt`` under it, recursively, sorted by path."""
    found: list[Input] = []
    for argument in arguments:
        if argument != "-" and os.path.isdir(argument):
            found.extend(_folder(argument))
        else:
            found.append(Input(argument))
    return found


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
            if name.lower().endswith(SCRIPT_SUFFIX):
                keyed.append(((*base, name), Input(os.path.join(folder, name))))
    keyed.sort(key=lambda pair: pair[0])
    return [item for _key, item in keyed]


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
