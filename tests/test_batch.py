"""Many scripts in one run: the same plans as one at a time, in input order, failures as lines,
interrupts, dying workers, progress on a terminal, and the batch unit on a cluster."""

from __future__ import annotations

import io
import json
import os
import pickle
import random
import re
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest
import support

from app.editing.models import VoiceStyle
from app.planning.textplan import cli, core, files, plan_document_for
from app.projects.models import ScriptRevisionPermission

SENTENCES = (
    "Bạn có biết vì sao sông Hồng lại có màu đỏ nặng phù sa ?",
    "Hôm nay chúng ta cùng đi tìm câu trả lời.",
    "Theo số liệu ngày 12 tháng 5 năm 2024, lượng phù sa giảm 12,5 %.",
    "Ông N. V. An, kỹ sư tại TP.HCM., cho biết chi phí là 1.200 tỷ đồng.",
    "Thế nhưng, bước ngoặt lớn nhất lại đến từ các hồ chứa thủy điện",
    "Tóm lại, màu đỏ của sông là dấu vết của đất trời...",
    "Hãy theo dõi kênh, hoặc viết thư cho lienhe@kenh-song.vn nhé!",
    "Xem thêm tại https://kenh-song.vn/song-hong",
)
COMMAND = [sys.executable, "-m", "app.planning.textplan"]


def _script(seed: int) -> str:
    rng = random.Random(seed)
    parts = []
    for _ in range(rng.randint(1, 40)):
        parts.append(rng.choice(SENTENCES))
        parts.append(rng.choice((" ", " ", "\n", "\n\n", "  ")))
    return "".join(parts)


def _folder(root: Path, count: int = 9) -> Path:
    """Scripts in a folder and a sub-folder, an empty one, one that is not UTF-8, and a file
    that is not a script."""
    top = root / "scripts"
    (top / "day 2").mkdir(parents=True)
    for number in range(count):
        where = top if number % 3 else top / "day 2"
        (where / f"s{number:02d}.txt").write_text(_script(number), encoding="utf-8")
    (top / "empty.txt").write_bytes(b"")
    (top / "day 2" / "latin1.txt").write_bytes("Sông".encode("latin-1"))
    (top / "notes.md").write_text("not a script", encoding="utf-8")
    return top


def _main(argv: list[str]) -> tuple[int, str]:
    out = io.StringIO()
    return cli.main(argv, stdout=out), out.getvalue()


def test_a_batch_plans_each_script_as_one_run_would(tmp_path, capsys):
    top = _folder(tmp_path)
    extra = tmp_path / "first.txt"
    extra.write_text(_script(99), encoding="utf-8")
    options = ["--style", "news", "--max-section-chars", "150"]
    code, out = _main([str(extra), str(top), "--json", "--jobs", "3", *options])
    assert code == 1
    assert capsys.readouterr().err == "plan-script: 2 of 12 scripts could not be planned\n"
    lines = out.splitlines()
    found = [json.loads(line)["path"] for line in lines]
    under = sorted((p for p in top.rglob("*.txt")), key=lambda p: p.relative_to(top).parts)
    assert found == [str(extra)] + [str(p) for p in under]
    assert found.index(str(top / "day 2" / "latin1.txt")) < found.index(str(top / "empty.txt"))
    for line in lines:
        document = json.loads(line)
        path = document.pop("path")
        one_code, one = _main([path, "--json", *options])
        one_err = capsys.readouterr().err
        if "error" in document:
            assert one_code == 2 and one == ""
            assert document == {"error": one_err.removeprefix("plan-script: error: ").rstrip("\n")}
            assert document["error"] in (
                "the script is not UTF-8 text: byte 0xf4 at offset 1 cannot be decoded",
                "the script is empty: there is nothing to plan",
            )
        else:
            assert one_code == 0 and document == json.loads(one)
    # The same run one process at a time writes the same bytes.
    assert _main([str(extra), str(top), "--json", "--jobs", "1", *options]) == (code, out)


def test_summary_lines_and_total(tmp_path, capsys):
    top = _folder(tmp_path, count=3)
    missing = str(tmp_path / "missing.txt")
    code, out = _main([str(top / "s01.txt"), missing, str(top)])
    assert code == 1 and capsys.readouterr().err == ""
    lines = out.splitlines()
    plans = [cli.plan_script(_script(n)) for n in (1, 0, 1, 2)]
    expected = [
        f"{top / 's01.txt'}: {len(plans[0].sections)} sections, {plans[0].total_seconds:.2f} s, "
        f"lost: {', '.join(plans[0].lost_tokens) or 'nothing'}, search terms: {', '.join(plans[0].search_terms)}",
        f"{missing}: error: cannot read it: No such file or directory",
    ]
    assert lines[:2] == expected
    assert [line.split(":")[0] for line in lines[2:-1]] == [
        str(top / "day 2" / "latin1.txt"),
        str(top / "day 2" / "s00.txt"),
        str(top / "empty.txt"),
        str(top / "s01.txt"),
        str(top / "s02.txt"),
    ]
    assert lines[2].endswith("is not UTF-8 text: byte 0xf4 at offset 1 cannot be decoded")
    assert lines[4] == f"{top / 'empty.txt'}: error: the script is empty: there is nothing to plan"
    sections = sum(len(p.sections) for p in plans)
    seconds = sum(p.total_seconds for p in plans)
    assert (
        lines[-1]
        == f"Total: 7 scripts, 4 planned, 3 failed; {sections} sections, {core.duration_text(seconds)}"
    )


def test_standard_input_and_files_keep_the_order_given(tmp_path):
    one = tmp_path / "one.txt"
    one.write_text(_script(1), encoding="utf-8")
    done = subprocess.run(
        [*COMMAND, str(one), "-", str(one), "--json"],
        input=_script(2).encode(),
        capture_output=True,
        check=False,
        timeout=60,
    )
    assert done.returncode == 0 and done.stderr == b""
    documents = [json.loads(line) for line in done.stdout.splitlines()]
    assert [(d["path"], d["source"]) for d in documents] == [
        (str(one), str(one)),
        ("-", "standard input"),
        (str(one), str(one)),
    ]
    assert (
        documents[1]["revision"]["revisedScript"]
        == plan_document_for(_script(2))["revision"]["revisedScript"]
    )


def test_the_batch_unit_is_plain_and_pickles():
    text = _script(5)
    document = plan_document_for(text, style="storytelling", permission="preserveExactly", source="x")
    assert pickle.loads(pickle.dumps(document)) == document
    assert pickle.loads(pickle.dumps(plan_document_for)) is plan_document_for
    assert json.loads(json.dumps(document)) == document
    plan = cli.plan_script(
        text,
        source="x",
        style=VoiceStyle.storytelling,
        permission=ScriptRevisionPermission.preserve_exactly,
    )
    assert document == cli.plan_document(plan)
    assert document["revision"]["revisedScript"] == text


# -- interrupts, dying workers, closed pipes ---------------------------------------------------

needs_proc = pytest.mark.skipif(not Path("/proc/self/fd").is_dir(), reason="needs /proc")


def _held_scripts(root: Path, before: int, after: int) -> tuple[Path, list[Path]]:
    """Scripts, then a named pipe (given by name, so read like standard input) that holds
    whichever worker opens it, then more scripts."""
    top = root / "held"
    top.mkdir()
    paths = [top / f"s{number:02d}.txt" for number in range(before + 1 + after)]
    fifo = paths[before]
    for number, path in enumerate(paths):
        if path != fifo:
            path.write_text(_script(number), encoding="utf-8")
    os.mkfifo(fifo)
    return fifo, paths


def _open_writer(fifo: Path, seconds: float = 30) -> int:
    """Open the pipe for writing once a worker has opened it for reading."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)


def _end(process: subprocess.Popen[bytes]) -> None:
    """Stop a command that outlived its test, and its workers."""
    if process.poll() is None:
        for pid in _children(process.pid):
            os.kill(pid, signal.SIGKILL)
        process.kill()
        process.wait()


def _children(parent: int) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if (
                entry.name.isdigit()
                and int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1]) == parent
            ):
                found.append(int(entry.name))
        except (OSError, ValueError):
            continue
    return found


def _holder(parent: int, fifo: Path, seconds: float = 30, other_than: int | None = None) -> int:
    """The child of `parent` (not `other_than`) that has `fifo` open."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for pid in _children(parent):
            try:
                if pid != other_than and any(
                    os.readlink(fd) == str(fifo) for fd in Path(f"/proc/{pid}/fd").iterdir()
                ):
                    return pid
            except OSError:
                continue
        time.sleep(0.02)
    raise AssertionError("no worker holds the pipe")


@needs_proc
def test_a_script_whose_workers_are_killed_fails_alone(tmp_path):
    # The held script comes first: the other worker runs ahead to the end of the window of
    # pending results, which all leave at once when the held one fails.  Its first worker is
    # killed, a fresh one takes it again and is killed too.
    fifo, paths = _held_scripts(tmp_path, before=0, after=11)
    process = subprocess.Popen(
        [*COMMAND, *map(str, paths), "--json", "--jobs", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    writer = _open_writer(fifo)
    try:
        time.sleep(0.5)  # (not needed for the outcome) let the other worker fill the window
        first = _holder(process.pid, fifo)
        os.kill(first, signal.SIGKILL)
        os.kill(_holder(process.pid, fifo, other_than=first), signal.SIGKILL)
        out, err = process.communicate(timeout=60)
    finally:
        os.close(writer)
        _end(process)
    assert process.returncode == 1, err
    assert err == b"plan-script: 1 of 12 scripts could not be planned\n"
    documents = [json.loads(line) for line in out.splitlines()]
    assert [d["path"] for d in documents] == [str(p) for p in paths]
    assert documents[0] == {
        "path": str(fifo),
        "error": "the worker process planning it was killed by SIGKILL, perhaps for lack of memory "
        "(it was tried on 2 workers)",
    }
    assert all("sections" in d for d in documents[1:])


@needs_proc
def test_interrupt_stops_the_workers_and_leaves_whole_lines(tmp_path):
    fifo, paths = _held_scripts(tmp_path, before=2, after=2)
    process = subprocess.Popen(
        [*COMMAND, *map(str, paths), "--json", "--jobs", "3"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,  # its own process group, as a terminal's Ctrl-C reaches it
    )
    writer = _open_writer(fifo)
    try:
        assert process.stdout is not None
        first = [process.stdout.readline(), process.stdout.readline()]
        os.killpg(process.pid, signal.SIGINT)
        rest, err = process.communicate(timeout=20)
    finally:
        os.close(writer)
        _end(process)
    assert process.returncode == 130
    assert err == b"plan-script: interrupted\n"
    assert rest == b""
    assert [json.loads(line)["path"] for line in first] == [str(paths[0]), str(paths[1])]
    deadline = time.monotonic() + 10
    while True:  # and no worker outlives it
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            break
        assert time.monotonic() < deadline, "workers still running"
        time.sleep(0.05)


def test_a_closed_output_pipe_ends_quietly(tmp_path):
    top = _folder(tmp_path, count=30)
    done = subprocess.run(
        ["sh", "-c", '"$@" | head -c 1 >/dev/null', "sh", *COMMAND, str(top), "--json", "--jobs", "2"],
        capture_output=True,
        check=False,
        timeout=60,
    )
    assert done.returncode == 0 and done.stderr == b""


# -- worker deaths at each step of the pool ---------------------------------------------------

# Runs the command with SIGKILL aimed at the pool's workers at one step; `none` runs it as is.
_KILLER = r"""
import os, random, signal, sys
from app.planning.textplan import batch, cli

step, argv = sys.argv[1], sys.argv[2:]
seen = {"send": 0, "collect": 0, "workers": 0, "killed": 0}
send, collect, start, plan = batch._Pool.send, batch._Pool.collect, batch._Worker.__init__, batch.plan_entry
jobs = int(argv[argv.index("--jobs") + 1])
rng = random.Random(7)

def kill(worker):
    seen["killed"] += 1
    try:
        os.kill(worker.process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # a random pick may be a worker that died and was reaped already

def patched_send(pool, worker, task):
    seen["send"] += 1
    if step == "first send" and seen["send"] == 1:
        kill(worker)
    if step == "later send" and worker.tasks and not seen["killed"]:
        kill(worker)  # it holds a script and is about to get the next
        worker.process.join()  # gone before the send
    if step == "random" and rng.random() < 0.1:
        kill(rng.choice(pool.workers))
    send(pool, worker, task)

def patched_collect(pool):
    seen["collect"] += 1
    busy = [w for w in pool.workers if w.tasks]
    if step in ("collecting", "replacement") and seen["collect"] == 2:
        kill(busy[0])
    if step == "random" and rng.random() < 0.1:
        kill(rng.choice(busy))
    collect(pool)

def patched_start(worker, *args):
    start(worker, *args)
    seen["workers"] += 1
    if step == "replacement" and seen["workers"] == jobs + 1:
        kill(worker)  # the first replacement, as it starts

def patched_plan(item, text, options):
    if step == "every script" or (step == "poison" and item.path.endswith("s05.txt")):
        os.kill(os.getpid(), signal.SIGKILL)
    return plan(item, text, options)

batch._Pool.send, batch._Pool.collect = patched_send, patched_collect
batch._Worker.__init__, batch.plan_entry = patched_start, patched_plan
sys.exit(cli.main(argv))
"""
KILLED = "the worker process planning it was killed by SIGKILL, perhaps for lack of memory (it was tried on 2 workers)"


def _killing(step: str, argv: list[str]) -> tuple[int, list[dict[str, object]]]:
    done = subprocess.run(
        [sys.executable, "-c", _KILLER, step, *argv], capture_output=True, check=False, timeout=120
    )
    assert done.returncode in (0, 1), done.stderr
    return done.returncode, [json.loads(line) for line in done.stdout.splitlines()]


@pytest.mark.parametrize(
    ("step", "most_failed"),
    [
        ("first send", 0),
        ("later send", 0),
        ("collecting", 0),
        ("replacement", 2),  # two deaths: a script held by both fails
        ("random", None),
        ("poison", 1),  # one script kills each worker that plans it
        ("every script", None),
    ],
)
def test_every_script_gets_one_line_whatever_worker_dies_when(tmp_path, step, most_failed):
    top = tmp_path / "many"
    top.mkdir()
    for number in range(24):
        (top / f"s{number:02d}.txt").write_text(_script(number), encoding="utf-8")
    argv = [str(top), "--json", "--jobs", "3"]
    _, calm = _killing("none", argv)
    code, lines = _killing(step, argv)
    assert [line["path"] for line in lines] == [line["path"] for line in calm]
    failed = [line for line, same in zip(lines, calm, strict=True) if line != same]
    assert all(line == {"path": line["path"], "error": KILLED} for line in failed), failed
    assert code == (1 if failed else 0)
    if step == "poison":
        assert [line["path"] for line in failed] == [str(top / "s05.txt")]
    elif step == "every script":
        assert len(failed) == len(lines)
    elif most_failed is not None:
        assert len(failed) <= most_failed


# -- what a folder holds, what is named, and how much is read --------------------------------


def _socket(path: Path) -> None:
    import socket

    with socket.socket(socket.AF_UNIX) as server:
        server.bind(str(path))


def _device(path: Path) -> None:
    try:
        os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 5))  # as /dev/zero
    except PermissionError:
        os.symlink("/dev/zero", path)


def _link(target: str):
    return lambda path: os.symlink(target, path)


SECRET = "SECRET_TOKEN=hunter2abc"
NOT_READ = [
    # entry, how it is made, what it is said to be
    ("fifo.txt", os.mkfifo, "a named pipe"),
    ("socket.txt", _socket, "a socket"),
    ("device.txt", _device, "a character device"),
    # A link in a folder is never followed, wherever it leads (the folder may be someone's upload).
    ("zero.txt", _link("/dev/zero"), "a symbolic link"),
    ("null.TXT", _link("/dev/null"), "a symbolic link"),
    ("environ.txt", _link("/proc/self/environ"), "a symbolic link"),
    ("passwd.txt", _link("/etc/passwd"), "a symbolic link"),
    ("outside.txt", _link("../secret.txt"), "a symbolic link"),
    ("inside.txt", _link("UPPER.TXT"), "a symbolic link"),
]


def test_a_folder_reads_regular_files_only_and_never_blocks(tmp_path):
    top = tmp_path / "mixed"
    top.mkdir()
    (tmp_path / "secret.txt").write_text(SECRET, encoding="utf-8")
    for name, make, _kind in NOT_READ:
        make(top / name)
    (top / "UPPER.TXT").write_text("Xin chào.", encoding="utf-8")
    (top / "folder.txt").mkdir()  # looked into, not read
    (top / "folder.txt" / "inner.Txt").write_text("Hôm nay trời đẹp.", encoding="utf-8")
    (top / "linked").symlink_to(top / "folder.txt")  # not looked into
    (top / "notes.md").write_text("not a script", encoding="utf-8")
    env = {**os.environ, "SECRET_TOKEN": "hunter2abc"}
    done = subprocess.run(
        [*COMMAND, str(top), "--json"], capture_output=True, check=False, timeout=60, env=env
    )
    assert done.returncode == 1 and b"hunter2abc" not in done.stdout
    lines = {line["path"]: line for line in map(json.loads, done.stdout.splitlines())}
    planned = ["UPPER.TXT", "folder.txt/inner.Txt"]
    assert sorted(lines) == sorted(str(top / name) for name in [*planned, *(n for n, _m, _k in NOT_READ)])
    for name, _make, kind in NOT_READ:
        path = str(top / name)
        kind = "a symbolic link" if os.path.islink(path) else kind  # a device needs mknod's privilege
        assert lines[path] == {"path": path, "error": f"cannot read it: it is {kind}, not a regular file"}
    assert all("sections" in lines[str(top / name)] for name in planned)
    # A path named on the command line may go through a link.
    assert cli.main([str(top / "inside.txt")], stdout=io.StringIO()) == 0


def test_a_link_put_on_the_way_after_listing_is_not_followed(tmp_path):
    top = tmp_path / "top"
    (top / "day").mkdir(parents=True)
    (top / "day" / "a.txt").write_text("Xin chào.", encoding="utf-8")
    (found,) = files.expand_inputs([str(top)])
    assert files.read_input(found) == "Xin chào."
    (top / "day").rename(top / "moved")
    (top / "day").symlink_to(tmp_path / "elsewhere")
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "elsewhere" / "a.txt").write_text(SECRET, encoding="utf-8")
    with pytest.raises(core.InputError) as refused:
        files.read_input(found)
    assert str(refused.value) == f"cannot read {found.path}: the folder day on its way is a symbolic link"
    (top / "day").unlink()
    (top / "day").symlink_to(top / "moved" / "a.txt")  # the file itself, swapped for a link
    (top / "moved" / "b.txt").write_text("x", encoding="utf-8")
    (one,) = [i for i in files.expand_inputs([str(top)]) if i.path.endswith("b.txt")]
    (top / "moved" / "b.txt").unlink()
    (top / "moved" / "b.txt").symlink_to(tmp_path / "secret.txt")
    with pytest.raises(core.InputError, match="it is a symbolic link, not a regular file"):
        files.read_input(one)


def test_a_named_pipe_given_by_name_is_read_like_standard_input(tmp_path):
    fifo = tmp_path / "live.txt"
    os.mkfifo(fifo)
    other = tmp_path / "other.txt"
    other.write_text(_script(3), encoding="utf-8")
    process = subprocess.Popen([*COMMAND, str(fifo), str(other), "--json"], stdout=subprocess.PIPE)
    with open(fifo, "w", encoding="utf-8") as writer:  # waits for the command to open it
        writer.write(_script(4))
    out, _ = process.communicate(timeout=60)
    assert process.returncode == 0
    documents = [json.loads(line) for line in out.splitlines()]
    assert (
        documents[0]["revision"]["revisedScript"]
        == plan_document_for(_script(4))["revision"]["revisedScript"]
    )


LIMIT = "it holds more than 128 MiB, the most a script may hold"


@pytest.mark.parametrize(
    ("argv", "stdin", "error"),
    [
        (["/dev/zero"], None, "cannot read /dev/zero: it is a character device, not a regular file"),
        (["-"], "/dev/zero", f"cannot read standard input: {LIMIT}"),
        (["endless.txt"], "/dev/zero", f"cannot read endless.txt: {LIMIT}"),
        (["big.txt"], None, f"cannot read big.txt: {LIMIT}"),
    ],
    ids=["device by name", "endless standard input", "endless named pipe", "sparse file"],
)
def test_nothing_is_read_past_the_limit(tmp_path, argv, stdin, error):
    with open(tmp_path / "big.txt", "wb") as big:
        big.truncate((128 << 20) + 1)  # no disk space taken
    feeder = None
    if argv == ["endless.txt"]:
        os.mkfifo(tmp_path / "endless.txt")
        feeder = subprocess.Popen(
            ["sh", "-c", 'exec cat /dev/zero >"$1"', "sh", "endless.txt"],
            cwd=tmp_path,
            stderr=subprocess.DEVNULL,
        )
        stdin = None
    with open(stdin or os.devnull, "rb") as source:
        done = subprocess.run(
            [*COMMAND, *argv], stdin=source, capture_output=True, check=False, timeout=60, cwd=tmp_path
        )
    if feeder is not None:
        assert feeder.wait(timeout=30) != 0  # the reader went away at the limit
    assert (done.returncode, done.stdout, done.stderr.decode()) == (2, b"", f"plan-script: error: {error}\n")


@pytest.mark.parametrize("extra", [-1, 0, 1])
@pytest.mark.parametrize("source", ["file", "pipe by name", "standard input"])
def test_the_limit_is_exact(tmp_path, monkeypatch, source, extra):
    monkeypatch.setattr(files, "MAX_SCRIPT_BYTES", 64)
    data = b"x" * (64 + extra)
    path = tmp_path / "s.txt"
    if source == "pipe by name":
        os.mkfifo(path)
        writer = subprocess.Popen(["sh", "-c", 'exec cat >"$1"', "sh", str(path)], stdin=subprocess.PIPE)
        assert writer.stdin is not None
        writer.stdin.write(data)
        writer.stdin.close()
    else:
        path.write_bytes(data)

    def read() -> str:
        if source == "standard input":
            with open(path, "rb") as stream:
                return files.read_standard_input(io.TextIOWrapper(stream))
        return files.read_script_file(str(path))

    if extra <= 0:
        assert read() == data.decode()
    else:
        with pytest.raises(cli.UsageError, match="more than 128 MiB"):
            read()
    if source == "pipe by name":
        writer.wait(timeout=30)


# Names as a line of text shows them: one script, one line, escaped as JSON escapes.
NAMES = [
    ("new\nline.txt", "new\\nline.txt"),
    ("tab\tand\rreturn.txt", "tab\\tand\\rreturn.txt"),
    ("\x1b[31mred.txt", "\\u001b[31mred.txt"),
    ("evil\u202etxt.exe.txt", "evil\\u202etxt.exe.txt"),
    ("para\u2029graph.txt", "para\\u2029graph.txt"),
    ("next\x85line.txt", "next\\u0085line.txt"),
    ("back\\slash.txt", "back\\\\slash.txt"),
    ("tiếng Việt.txt", "tiếng Việt.txt"),
    (os.fsdecode(b"latin\xe9.txt"), "latin\\udce9.txt"),
    # Characters drawn as nothing: escaped here as the HTML report marks them.
    ("zw\u200bx\ufeffy\ufff9.txt", "zw\\u200bx\\ufeffy\\ufff9.txt"),
    ("tag\U000e0001\u3164\x7f.txt", "tag\\udb40\\udc01\\u3164\\u007f.txt"),
]


def test_a_name_with_control_characters_is_one_line(tmp_path):
    top = tmp_path / "names"
    top.mkdir()
    for name, _shown in NAMES:
        (top / name).write_text("Xin chào.", encoding="utf-8")
    text = subprocess.run([*COMMAND, str(top)], capture_output=True, check=False, timeout=60)
    lines = text.stdout.decode("utf-8").splitlines()  # strict: the output is UTF-8
    assert text.returncode == 0 and len(lines) == len(NAMES) + 1
    shown = sorted(
        f"{top}/{escaped}: 1 section, 1.05 s, lost: nothing, search terms: Xin, chào" for _n, escaped in NAMES
    )
    assert sorted(lines[:-1]) == shown
    documents = subprocess.run([*COMMAND, str(top), "--json"], capture_output=True, check=False, timeout=60)
    records = [json.loads(line) for line in documents.stdout.decode("utf-8").splitlines()]
    assert sorted(record["path"] for record in records) == sorted(str(top / name) for name, _s in NAMES)


def test_an_error_naming_one_script_is_one_line(tmp_path):
    missing = tmp_path / "gone\nplan-script: error: forged.txt"
    done = subprocess.run([*COMMAND, str(missing)], capture_output=True, check=False, timeout=60)
    assert (done.returncode, done.stdout) == (2, b"")
    shown = f"{tmp_path}/gone\\nplan-script: error: forged.txt"
    assert done.stderr.decode() == f"plan-script: error: cannot read {shown}: No such file or directory\n"


# -- progress -------------------------------------------------------------------------------


def test_progress_bar_on_a_terminal_only(tmp_path):
    pytest.importorskip("tqdm")
    top = _folder(tmp_path, count=4)
    code, out, shown = support.stderr_through_terminal([*COMMAND, str(top), "--json", "--jobs", "2"])
    assert code == 1 and len(out.splitlines()) == 6
    text = shown.decode("utf-8", "replace")
    assert "6/6" in text and "script/s" in text and "100%" in text, text
    assert "<00:00" in text  # time left
    assert text.rstrip().endswith("plan-script: 2 of 6 scripts could not be planned")
    code, out_quiet, shown = support.stderr_through_terminal([*COMMAND, str(top), "--json", "--quiet"])
    assert (code, out_quiet) == (1, out)
    assert shown.decode() == "plan-script: 2 of 6 scripts could not be planned\r\n"
    piped = subprocess.run([*COMMAND, str(top), "--json"], capture_output=True, check=False, timeout=60)
    assert piped.stdout == out and piped.stderr == b"plan-script: 2 of 6 scripts could not be planned\n"


def test_the_readme_batch_example_is_real(tmp_path, monkeypatch):
    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    shown = re.search(r"```text\n\$ plan-script scripts/\n(.*?)\$ echo \$\?\n(\d+)\n```", readme, flags=re.S)
    assert shown
    day2 = tmp_path / "scripts" / "day2"
    day2.mkdir(parents=True)
    (tmp_path / "scripts" / "day1.txt").write_text(cli.sample_script(), encoding="utf-8")
    (day2 / "chao.txt").write_text("Xin chào các bạn. Hôm nay trời đẹp!", encoding="utf-8")
    (day2 / "cu.txt").write_bytes("Sông".encode("latin-1"))
    monkeypatch.chdir(tmp_path)
    assert _main(["scripts/"]) == (int(shown.group(2)), shown.group(1))


# -- beyond one machine (last: the cluster's client leaves threads behind in this process, and the
# in-process batches above fork their workers) ------------------------------------------------


def test_a_batch_on_a_dask_cluster_gives_the_serial_plans():
    distributed = pytest.importorskip("distributed")
    texts = [_script(seed) for seed in range(24)]
    options = {"style": "news", "max_section_chars": 200}
    serial = [plan_document_for(text, **options) for text in texts]
    with (
        distributed.LocalCluster(
            processes=True, n_workers=2, threads_per_worker=1, dashboard_address=":0"
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        futures = client.map(plan_document_for, texts, pure=False, **options)
        remote = client.gather(futures)
    assert remote == serial
