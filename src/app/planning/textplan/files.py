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
standard input has the same limit.  A script found in a folder is reached from
that folder one name at a time, none of them followed if it is a symbolic link
(a link there, to a file inside the folder or out of it, is refused, since
the folder's content may be someone else's upload); a path given by name may
go through links.  `expand_inputs` turns the command's
arguments into the scripts of a run, and `read_input` reads one of them as
the command does, so a task queue or a cluster can use both unchanged.
`shown_text` is how a name appears in a line of text output.
"""

from __future__ import annotations

import errno
import json
import os
import stat
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import BinaryIO, Protocol

from app.planning.textplan.core import InputError, UsageError, decode_script
from app.planning.textplan.core import shown_text as shown_text  # how a line shows a name

# The formats matplotlib writes without extra packages.
TIMELINE_SUFFIXES = (".png", ".svg", ".pdf")
SCRIPT_SUFFIX = ".txt"
# The largest script the command reads, from a file or standard input.
MAX_SCRIPT_MIB = 128
MAX_SCRIPT_BYTES = MAX_SCRIPT_MIB << 20
_READ_CHUNK = 1 << 20
_OPEN_FLAGS = os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC
# A folder on the way to a script found in it, opened without following a link.
_STEP_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
_KINDS = (
    (stat.S_ISLNK, "a symbolic link"),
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


def too_large(source: str) -> InputError:
    """The error for a script over the size limit."""
    return InputError("read", source, f"it holds more than {MAX_SCRIPT_MIB} MiB, the most a script may hold")


def _cannot_read(source: str, error: OSError | ValueError) -> InputError:
    return InputError("read", source, getattr(error, "strerror", None) or str(error))


def _kind(mode: int) -> str:
    return next((kind for test, kind in _KINDS if test(mode)), "not a regular file")


def _refusal(path: str, mode: int, pipes: bool) -> InputError | None:
    """Why the file of `mode` is not read, or None to read it."""
    if stat.S_ISREG(mode) or (pipes and stat.S_ISFIFO(mode)):
        return None
    return InputError("read", path, f"it is {_kind(mode)}, not a regular file")


def _read_limited(fd: int, source: str) -> bytearray:
    """At most `MAX_SCRIPT_BYTES` bytes from `fd` to its end; more is a UsageError (nothing past
    the limit is read)."""
    data = bytearray()
    while True:
        try:
            chunk = os.read(fd, min(_READ_CHUNK, MAX_SCRIPT_BYTES + 1 - len(data)))
        except BlockingIOError:
            raise (
                UsageError(_DRY)
                if source == "standard input"
                else InputError("read", source, "no data ready")
            ) from None
        except OSError as error:
            raise _cannot_read(source, error) from None
        if not chunk:
            return data
        data += chunk
        if len(data) > MAX_SCRIPT_BYTES:
            raise too_large(source)


def read_script_file(
    path: str, *, pipes: bool = True, folder: str | None = None, parts: Sequence[str] = ()
) -> str:
    """The text of the script file `path` (strict UTF-8, no byte-order mark).

    Only a regular file is read, or with `pipes` (a path the user named) a
    named pipe too, read to its end like standard input.  A file is opened
    without blocking and checked by its open descriptor, so a name swapped for
    a pipe or a device between listing and reading is refused all the same;
    more than `MAX_SCRIPT_BYTES` is refused without reading past the limit.
    With `folder`, the file is `parts` under it (`path` names it in messages),
    reached a name at a time without following any symbolic link, so a link
    put anywhere on the way is refused, also one swapped in after listing.
    """
    try:
        if folder is None:
            where, name = None, path
        else:
            where, name = _open_folder(folder, parts[:-1], path), parts[-1]
    except (OSError, ValueError) as error:
        raise _cannot_read(path, error) from None
    try:
        return _read_file(path, name, where, pipes)
    finally:
        if where is not None:
            os.close(where)


def _open_folder(top: str, steps: Sequence[str], path: str) -> int:
    """A descriptor of the folder `steps` under `top`, each step taken without following a link."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for step in steps:
            try:
                inner = os.open(step, _STEP_FLAGS, dir_fd=fd)
            except OSError:
                if stat.S_ISLNK(os.stat(step, dir_fd=fd, follow_symlinks=False).st_mode):
                    raise InputError(
                        "read", path, f"the folder {step} on its way is {_kind(stat.S_IFLNK)}"
                    ) from None
                raise
            os.close(fd)
            fd = inner
    except BaseException:
        os.close(fd)
        raise
    return fd


def _read_file(path: str, name: str, folder: int | None, pipes: bool) -> str:
    """The script `name` (in the folder open as `folder`, never through a link, or as named)."""
    listed = folder is not None
    try:
        mode = os.stat(name, dir_fd=folder, follow_symlinks=not listed).st_mode
    except (OSError, ValueError) as error:
        raise _cannot_read(path, error) from None
    refused = _refusal(path, mode, pipes)
    if refused is not None:  # not even opened: opening some devices does something
        raise refused
    # A named pipe given by name waits for its writer, as standard input does; anything
    # else is opened without blocking.
    waits = stat.S_ISFIFO(mode)
    flags = _OPEN_FLAGS & ~os.O_NONBLOCK if waits else _OPEN_FLAGS
    try:
        fd = os.open(name, flags | os.O_NOFOLLOW if listed else flags, dir_fd=folder)
    except OSError as error:
        if error.errno == errno.ENXIO:  # a socket put in its place
            raise InputError("read", path, "it is a socket, not a regular file") from None
        if listed and error.errno in (errno.ELOOP, errno.EMLINK):  # a link put in its place
            raise InputError("read", path, f"it is {_kind(stat.S_IFLNK)}, not a regular file") from None
        raise _cannot_read(path, error) from None
    try:
        info = os.fstat(fd)
        refused = _refusal(path, info.st_mode, pipes)
        if refused is not None:
            raise refused
        if stat.S_ISREG(info.st_mode) and info.st_size > MAX_SCRIPT_BYTES:
            raise too_large(path)
        if stat.S_ISFIFO(info.st_mode) and not waits:
            raise InputError("read", path, "it became a named pipe while it was opened")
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
            raise too_large("standard input")
        return decode_script(data, "standard input")
    return decode_script(_read_limited(fd, "standard input"), "standard input")


_DRY = (
    "cannot read standard input: it is non-blocking and had no data ready before its end "
    "(nothing was planned; give the script as a file or through a blocking pipe)"
)


@dataclass(frozen=True)
class Input:
    """One script of a run: its path as given or found, or "-" for standard input.

    `error` is set for a folder that could not be listed: why (the system's
    reason).  A script found in a folder has `folder`, the folder as given,
    and `parts`, its names under it; it is read only if it is a regular file
    reached from there without a symbolic link.
    """

    path: str
    error: str | None = None
    folder: str | None = None
    parts: tuple[str, ...] = ()

    @property
    def listed(self) -> bool:
        return self.folder is not None

    def listing_error(self) -> InputError | None:
        """The error of a folder that could not be listed, or None."""
        return None if self.error is None else InputError("list", self.path, self.error)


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
    failure = item.listing_error()
    if failure is not None:
        raise failure
    return read_script_file(item.path, pipes=not item.listed, folder=item.folder, parts=item.parts)


def _folder(top: str) -> list[Input]:
    keyed: list[tuple[tuple[str, ...], Input]] = []

    def parts(path: str) -> tuple[str, ...]:
        relative = Path(os.path.relpath(path, top)).parts
        return () if relative == (".",) else relative

    def failed(error: OSError) -> None:
        where = error.filename if isinstance(error.filename, str) else top
        keyed.append((parts(where), Input(where, error.strerror or str(error))))

    for folder, _folders, names in os.walk(top, onerror=failed):
        base = parts(folder)
        for name in names:
            if is_script_name(name):
                found = (*base, name)
                keyed.append((found, Input(os.path.join(folder, name), folder=top, parts=found)))
    keyed.sort(key=lambda pair: pair[0])
    return [item for _key, item in keyed]


# What str.splitlines() ends a line at beyond the controls JSON escapes.
_LINE_SEPARATORS = ("\x85", "\u2028", "\u2029")


def json_line(record: dict[str, object]) -> bytes:
    """One JSON Lines record as UTF-8 bytes, newline included: non-ASCII kept, but the
    line separators that some readers split lines at escaped, and lone surrogates (from
    names that are not UTF-8) written as their escapes."""
    return json_document(record, indent=None)


def json_document(document: dict[str, object], indent: int | None = 2) -> bytes:
    """A JSON document as valid UTF-8 bytes, newline included, escaped as `json_line` escapes it."""
    text = json.dumps(document, ensure_ascii=False, indent=indent)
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
