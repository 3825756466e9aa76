"""The planning command: the road it runs, its outputs and its one-line errors."""

from __future__ import annotations

import dataclasses
import io
import json
import os
import resource
import signal
import subprocess
import sys
import time
import tomllib
import unicodedata
from decimal import Decimal
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from app.editing.models import VoiceStyle
from app.planning.textplan import cli, core, files
from app.projects.models import ScriptRevisionPermission

SCRIPT = (
    "Bạn có biết vì sao sông Hồng đỏ ?Hôm nay ta cùng tìm hiểu.\n\n"
    "Ngày 12 tháng 5 năm 2024, ông N. V. An ở TP.HCM. chi 1.200 tỷ đồng.\n"
    "Tóm lại, hãy viết cho a@b.vn hoặc xem https://x.vn/a nhé!"
)


RESPACED, LOST = core.RESPACED, core.LOST
UTF16 = "the script looks like UTF-16 text, not UTF-8; convert it first"


class _Stdin(io.StringIO):
    """A text stdin whose bytes are given."""

    def __init__(self, data: bytes) -> None:
        super().__init__()
        self.buffer = io.BytesIO(data)


def run(argv, stdin_bytes=b""):
    out = io.StringIO()
    code = cli.main(argv, stdin=_Stdin(stdin_bytes), stdout=out)
    return code, out.getvalue()


def test_plan_follows_the_road(mod):
    plan = cli.plan_script(SCRIPT, style=VoiceStyle.news, max_section_chars=150)
    revised = mod.revise_script(SCRIPT, ScriptRevisionPermission.normalize_only).revised_script
    spans = mod.segment_vietnamese_text(revised, 150)
    durations = [mod.estimate_vietnamese_duration(span, VoiceStyle.news) for span in spans]
    assert plan.revision.revised_script == revised
    assert [s.span for s in plan.sections] == spans
    assert [s.duration for s in plan.sections] == durations
    assert [s.role for s in plan.sections] == mod.assign_section_roles(spans, durations)
    assert plan.protected_tokens == mod.extract_protected_tokens(revised)
    assert plan.lost_tokens == mod.find_missing_protected_tokens(SCRIPT, revised)
    assert plan.search_terms == mod.extract_search_terms(revised)
    assert plan.total_seconds == sum(Decimal(str(d.seconds)) for d in durations)


def test_table_output(tmp_path):
    path = tmp_path / "script.txt"
    path.write_text(SCRIPT, encoding="utf-8")
    code, out = run([str(path), "--max-section-chars", "150"])
    assert code == 0
    plan = cli.plan_script(SCRIPT, max_section_chars=150)
    lines = out.splitlines()
    header = next(
        i
        for i, line in enumerate(lines)
        if line.split()[:5] == ["#", "role", "start–end", "seconds", "boundary"]
    )
    rows = lines[header + 2 : header + 2 + len(plan.sections)]
    for row, section in zip(rows, plan.sections, strict=True):
        number, role, times, seconds, boundary, start = row.split(maxsplit=5)
        assert (int(number), role, boundary) == (
            section.number,
            section.role.value,
            section.span.boundary_after.value,
        )
        assert times == f"{core.clock_text(section.start_seconds)}–{core.clock_text(section.end_seconds)}"
        assert Decimal(seconds) == Decimal(str(section.duration.seconds))
        assert section.span.text.startswith(start.rstrip("…"))
        assert len(row) <= cli.LINE_WIDTH
    total = f"Total duration: {plan.total_seconds:.2f} s ({core.hms_text(plan.total_seconds)})"
    assert f"{total} in {len(plan.sections)} sections" in out
    assert "Protected tokens: " + ", ".join(plan.protected_tokens) in out
    assert "Search terms: " + ", ".join(plan.search_terms) in out
    terms = lines[lines.index("Search terms by section:") + 1 :]
    assert [line.split(maxsplit=1) for line in terms] == [
        [str(s.number), ", ".join(s.search_terms)] for s in plan.sections
    ]


@pytest.mark.parametrize(
    "losses, shown",
    [
        ([], "nothing"),
        ([("12,5 %", RESPACED, "12,5%")], "nothing; respaced: 12,5 % → 12,5%"),
        ([("12 USD", LOST, None)], "12 USD"),
        (
            [
                ("5 %", RESPACED, "5%"),
                ("12 USD", LOST, None),
                ("3.500", LOST, None),
                ("1\xa0%", RESPACED, "1%"),
            ],
            "12 USD, 3.500; respaced: 5 % → 5%, 1\\u00a0% → 1%",
        ),
    ],
)
def test_the_table_tells_respaced_tokens_from_lost_ones(losses, shown):
    plan = cli.plan_script("Một câu.")
    token_losses = [core.TokenLoss(*loss) for loss in losses]
    plan = dataclasses.replace(
        plan, lost_tokens=[loss.token for loss in token_losses], token_losses=token_losses
    )
    out = io.StringIO()
    cli.render_table(plan, out)
    assert f"\nLost by the revision: {shown}\n" in out.getvalue()
    assert "Total duration: 1.05 s (0:00:01) in 1 section (natural voice)" in out.getvalue()


# A script whose text would drive a terminal (colours, clearing the screen, reordering), and names
# that would forge lines or hide characters, as the table shows them.
HOSTILE_SCRIPT = "Xin chào \x1b[31mĐỎ\x1b[0m \u202eabc https://kenh.vn/\u202e\x1b[2Jx nhé.\n"
HOSTILE_NAMES = [
    ("a\nTotal duration: 99 s.txt", "a\\nTotal duration: 99 s.txt"),
    ("\x1b[2Jred\u202e\x7f.txt", "\\u001b[2Jred\\u202e\\u007f.txt"),
    (os.fsdecode(b"bad\xff\xfe.txt"), "bad\\udcff\\udcfe.txt"),
    ("zw\u200bx\ufeff\u3164\U000e0001.txt", "zw\\u200bx\\ufeff\\u3164\\udb40\\udc01.txt"),
    ("back\\slash\u2028.txt", "back\\\\slash\\u2028.txt"),
]


def _shows_nothing_hidden(text: str) -> bool:
    return not any(
        c != "\n" and (core.is_hidden(c) or unicodedata.category(c) in ("Zl", "Zp", "Cs")) for c in text
    )


@settings(max_examples=300, deadline=None)
@given(st.text(), st.booleans(), st.booleans())
def test_a_line_shows_any_text_on_one_line_and_loses_nothing(text, running, spacing):
    shown = files.shown_text(text, running=running, spacing=spacing)
    kept = "".join(c for c in shown if not (running and core.in_ranges(ord(c), core.SHAPING_RANGES)))
    assert "\n" not in shown and _shows_nothing_hidden(kept)  # running text keeps its joiners
    assert json.loads('"' + shown.replace('"', '\\"') + '"') == text  # the escapes are JSON's


@pytest.mark.parametrize("name, shown", HOSTILE_NAMES)
def test_the_table_shows_names_and_text_as_lines_show_them(name, shown, tmp_path):
    path = tmp_path / name
    path.write_text(HOSTILE_SCRIPT, encoding="utf-8")
    code, out = run([str(path)])
    assert code == 0 and _shows_nothing_hidden(out)
    lines = out.splitlines()
    assert lines[0] == f"Script: {tmp_path}/{shown}"
    assert sum(line.startswith("Total duration: ") for line in lines) == 1
    assert "  Xin chào \\u001b[31mĐỎ\\u001b[0m \\u202eabc https://k…" in out
    assert "\nProtected tokens: https://kenh.vn/\\u202e\\u001b[2Jx\n" in out
    # The library's answers are as they were: only the table escapes them.
    assert cli.plan_script(HOSTILE_SCRIPT).protected_tokens == ["https://kenh.vn/\u202e\x1b[2Jx"]


@pytest.mark.parametrize("name", [os.fsdecode(b"bad\xff\xfe.txt"), "line\u2028para\u2029next\x85.txt"])
def test_one_json_document_is_utf8_whatever_the_name(name, tmp_path):
    path = tmp_path / name
    path.write_text("Xin chào thế giới.", encoding="utf-8")
    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8")
    assert cli.main(["--json", str(path)], stdout=out) == 0
    text = out.buffer.getvalue().decode("utf-8")  # strict
    assert not {"\u2028", "\u2029", "\x85"} & set(text)
    assert json.loads(text) == cli.plan_document(cli.plan_script("Xin chào thế giới.", source=str(path)))


@pytest.mark.parametrize(
    "argv, stdin",
    [
        ([], b""),
        (["-"], SCRIPT.encode()),
        (["-", "--style", "storytelling", "--permission", "preserveExactly"], SCRIPT.encode()),
    ],
)
def test_json_document(argv, stdin):
    code, out = run([*argv, "--json"], stdin)
    assert code == 0
    document = json.loads(out)
    script = stdin.decode() if argv else cli.sample_script()
    revised = document["revision"]["revisedScript"]
    assert document["source"] == ("standard input" if argv else "bundled sample (sample_script.txt)")
    assert document["revision"]["mode"] == (argv[-1] if "--permission" in argv else "normalizeOnly")
    if "preserveExactly" in argv:
        assert revised == script
    sections = document["sections"]
    assert [s["number"] for s in sections] == list(range(1, len(sections) + 1))
    assert all(revised[s["start"] : s["end"]] == s["text"] for s in sections)
    assert sections[-1]["boundaryAfter"] == "end"
    assert document["totalSeconds"] == pytest.approx(sum(s["seconds"] for s in sections))
    assert document["style"] == (argv[2] if "--style" in argv else "natural")


@pytest.mark.parametrize(
    "argv, stdin",
    [
        ([], b""),
        (["-", "--style", "news", "--max-section-chars", "150"], SCRIPT.encode()),
        (["-"], "Một câu.".encode()),
    ],
)
def test_sections_carry_their_place_on_the_time_line_and_their_own_terms(argv, stdin, mod):
    document = json.loads(run([*argv, "--json"], stdin)[1])
    sections = document["sections"]
    starts = [s["startSeconds"] for s in sections]
    ends = [s["endSeconds"] for s in sections]
    assert starts[0] == 0 and ends[-1] == document["totalSeconds"]
    assert starts[1:] == ends[:-1]
    assert all(a < b for a, b in zip(starts, ends, strict=True))
    for section in sections:
        exact = Decimal(str(section["endSeconds"])) - Decimal(str(section["startSeconds"]))
        assert exact == Decimal(str(section["seconds"]))
        assert section["searchTerms"] == mod.extract_search_terms(section["text"])
    assert document["searchTerms"] == mod.extract_search_terms(document["revision"]["revisedScript"])


@pytest.mark.parametrize(
    "seconds, clock, hms",
    [
        ("0", "0:00.0", "0:00:00"),
        ("4.8", "0:04.8", "0:00:05"),
        ("4.44", "0:04.4", "0:00:04"),
        ("4.45", "0:04.5", "0:00:04"),
        ("4.5", "0:04.5", "0:00:05"),
        ("59.96", "1:00.0", "0:01:00"),
        ("82.09", "1:22.1", "0:01:22"),
        ("599.99", "10:00.0", "0:10:00"),
        ("3599.5", "59:59.5", "1:00:00"),
        ("3599.96", "1:00:00.0", "1:00:00"),
        ("3723.44", "1:02:03.4", "1:02:03"),
        ("208564.12", "57:56:04.1", "57:56:04"),
    ],
)
def test_clock_and_length_texts(seconds, clock, hms):
    assert (core.clock_text(Decimal(seconds)), core.hms_text(Decimal(seconds))) == (clock, hms)


@pytest.mark.parametrize(
    "original, revised, losses",
    [
        ("tăng 12,5 % so với", "tăng 12,5% so với", [("12,5 %", RESPACED, "12,5%")]),
        ("a 5 % b 12 USD c", "a 5% b c", [("5 %", RESPACED, "5%"), ("12 USD", LOST, None)]),
        ("giá 12 USD.", "giá 12USD.", [("12 USD", RESPACED, "12USD")]),
        ("giá 12USD.", "giá 12\n  USD.", [("12USD", RESPACED, "12\n  USD")]),
        ("đạt 3.500 m³", "đạt 3.600 m³", [("3.500", LOST, None)]),
        ("đạt 3.500 m³", "đạt 3 500 m³", [("3.500", LOST, None)]),
        ("12 USD và 12 usd", "12 usd và 12 usd", [("12 USD", LOST, None)]),
        # The respaced form elsewhere is another token's, not this one's.
        ("5% và 5 %", "5% và", [("5 %", LOST, None)]),
        ("5 % và 5 %", "5 % và", [("5 %", LOST, None)]),
        ("5 % và 5 %", "5% và 5 %", [("5 %", RESPACED, "5%")]),
        ("5 %  x  5 %", "5 % x 5%", [("5 %", RESPACED, "5%")]),
        # White space and composition before the token do not move it.
        ("a\n\n\n   b 1 %", "a\nb 1%", [("1 %", RESPACED, "1%")]),
        ("Vie\u0302\u0323t 1 %", "Việt 1%", [("1 %", RESPACED, "1%")]),
        ("x 1 % y", "1% x y", [("1 %", LOST, None)]),
    ],
)
def test_respaced_tokens_are_told_from_lost_ones(original, revised, losses, mod):
    lost = mod.find_missing_protected_tokens(original, revised)
    found = core.classify_losses(original, revised, lost)
    assert [loss.token for loss in found] == lost
    assert [(loss.token, loss.kind, loss.revised) for loss in found] == losses


_PIECES = st.sampled_from(["5", "12,5", "%", "USD", "đồng", "Việt", "ngày", "tháng", "a", ".", ","])


@settings(max_examples=200, deadline=None)
@given(
    pieces=st.lists(st.tuples(_PIECES, st.sampled_from(["", " ", "  ", "\n", "\n\n", "\t "])), max_size=30),
    rng=st.randoms(use_true_random=False),
)
def test_a_revision_that_changes_only_white_space_loses_nothing_for_real(pieces, rng, mod):
    original = "".join(piece + space for piece, space in pieces)
    revised = "".join(piece + rng.choice(["", " ", "\n"]) for piece, _space in pieces)
    found = core.classify_losses(original, revised, mod.find_missing_protected_tokens(original, revised))
    assert all(loss.kind == RESPACED for loss in found), found
    assert all("".join(loss.revised.split()) == "".join(loss.token.split()) for loss in found)


def test_the_sample_respaces_a_token_and_loses_none(mod):
    plan = cli.plan_script(cli.sample_script())
    assert plan.lost_tokens == ["12,5 %"]
    assert plan.token_losses == [core.TokenLoss("12,5 %", RESPACED, "12,5%")]
    assert (plan.respaced_tokens, plan.really_lost_tokens) == (plan.token_losses, [])
    document = json.loads(run(["--json"])[1])
    assert document["lostTokens"] == ["12,5 %"]
    assert document["tokenLosses"] == [{"token": "12,5 %", "kind": "respaced", "revised": "12,5%"}]


def test_bundled_sample_holds_every_kind_of_literal(mod):
    sample = cli.sample_script()
    tokens = mod.extract_protected_tokens(sample)
    for pattern in (mod._DATE_PATTERN, mod._CURRENCY_PATTERN, mod._NUMBER_PATTERN, mod._URI_PATTERN):
        assert any(pattern.fullmatch(t) for t in tokens), pattern
    assert any("@" in t for t in tokens)
    assert len(mod.segment_vietnamese_text(sample)) > 5


@pytest.mark.parametrize(
    "argv, stdin, problem",
    [
        (["{missing}"], b"", "cannot read {missing}: No such file or directory"),
        (["{dir}"], b"", "no *.txt script under {dir}"),
        (["--style", "fast"], b"", "unknown voice style 'fast'"),
        (["--permission", "rewrite"], b"", "unknown permission 'rewrite'"),
        (["--max-section-chars", "119"], b"", "119 is out of range: sections hold 120 to 2000"),
        (["--max-section-chars", "2001"], b"", "2001 is out of range"),
        (["--max-section-chars", "1e3"], b"", "needs a whole number from 120 to 2000, not '1e3'"),
        (["-"], b"ok \xff\xfe", "the script is not UTF-8 text: byte 0xff at offset 3 cannot be decoded"),
        (["-"], "Xin chào".encode("utf-16"), f"{UTF16}: iconv -f UTF-16 -t UTF-8 FILE | plan-script -"),
        (["-"], "Xin chào".encode("utf-16-be"), UTF16),
        (["-"], b"", "the script is empty: there is nothing to plan"),
        (["-"], b" \n\t\n", "the script is empty: it holds only white space"),
        (
            ["-", "--max-section-chars", "120"],
            b"a. " * 5001,
            "PLANNER_SECTION_LIMIT_EXCEEDED, more than 5000",
        ),
        (["--bogus"], b"", "unrecognized arguments: --bogus"),
        (["a", "b", "--timeline", "t.png"], b"", "--timeline takes one script"),
        (["--jobs", "0", "a", "b"], b"", "needs at least one process"),
    ],
)
def test_bad_input_is_one_line(argv, stdin, problem, tmp_path, capsys):
    names = {"missing": str(tmp_path / "nope.txt"), "dir": str(tmp_path)}
    argv = [arg.format(**names) for arg in argv]
    code, out = run(argv, stdin)
    err = capsys.readouterr().err
    assert code == 2 and out == ""
    assert err.count("\n") == 1 and err.startswith("plan-script: error: ")
    assert problem.format(**names) in err


BAD_SCRIPTS = {
    "latin1.txt": (
        "Sông".encode("latin-1"),
        "the script is not UTF-8 text: byte 0xf4 at offset 1 cannot be decoded",
    ),
    "utf16.txt": ("Sông Hồng.".encode("utf-16"), f"{UTF16}: iconv -f UTF-16 -t UTF-8 FILE > NEW.txt"),
    "utf16be.txt": ("Sông Hồng.".encode("utf-16-be"), f"{UTF16}: iconv -f UTF-16 -t UTF-8 FILE > NEW.txt"),
    "empty.txt": (b"", "the script is empty: there is nothing to plan"),
    "blank.txt": (b"\n \n", "the script is empty: it holds only white space"),
}


@pytest.mark.parametrize("name", BAD_SCRIPTS)
def test_a_bad_script_is_named_once(name, tmp_path, capsys):
    data, problem = BAD_SCRIPTS[name]
    path = tmp_path / name
    path.write_bytes(data)
    assert run([str(path)]) == (2, "")
    assert capsys.readouterr().err == f"plan-script: error: {problem}\n"
    good = tmp_path / "good.txt"
    good.write_text("Một câu.", encoding="utf-8")
    code, out = run([str(good), str(path), "--jobs", "1"])
    assert code == 1
    assert out.splitlines()[1] == f"{path}: error: {problem}"
    code, out = run([str(good), str(path), "--jobs", "1", "--json"])
    assert json.loads(out.splitlines()[1]) == {"path": str(path), "error": problem}


CONTRACTS_MISSING = (
    "plan-script: error: the contract modules (app.planning.contracts, app.editing.models, "
    "app.projects.models) are not installed: {name} cannot be imported; from a clone of the project: "
    "pip install ./contracts\n"
)


# A fresh interpreter in which the named modules (and everything under them) are not
# installed, then asked for the command's help.
_NOT_INSTALLED = """
import importlib.abc, sys

BLOCKED = sys.argv[1:]

class NotInstalled(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if any(name == top or name.startswith(top + ".") for top in BLOCKED):
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
        return None

sys.meta_path.insert(0, NotInstalled())
sys.argv = ["plan-script", "--help"]
from app.planning.textplan import run
run()
"""


@pytest.mark.parametrize(
    "blocked, err",
    [
        (["app.editing", "app.projects"], CONTRACTS_MISSING.format(name="app.editing")),
        (["app.projects"], CONTRACTS_MISSING.format(name="app.projects")),
        (["app.planning.contracts"], CONTRACTS_MISSING.format(name="app.planning.contracts")),
        (
            ["pydantic"],
            "plan-script: error: pydantic, which the contract modules need, is not installed; "
            "from a clone of the project: pip install ./contracts\n",
        ),
    ],
)
def test_missing_contract_modules_are_one_line_naming_the_install(blocked, err):
    done = subprocess.run([sys.executable, "-c", _NOT_INSTALLED, *blocked], capture_output=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr.decode()) == (2, b"", err)


def test_timeline_png(tmp_path):
    pytest.importorskip("matplotlib")
    target = tmp_path / "timeline.png"
    code, out = run(["--timeline", str(target)])
    assert code == 0 and f"Timeline: {target}" in out
    assert target.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    code, _ = run(["--timeline", str(tmp_path / "no" / "such" / "dir.png")])
    assert code == 2


def test_timeline_without_matplotlib(monkeypatch, capsys, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    code, out = run(["--timeline", str(tmp_path / "t.png")])
    assert code == 2 and out == ""
    assert "--timeline needs matplotlib" in capsys.readouterr().err
    assert not (tmp_path / "t.png").exists()


def test_module_entry_point_runs_without_traceback(tmp_path):
    ok = subprocess.run(
        [sys.executable, "-m", "app.planning.textplan"], capture_output=True, text=True, check=False
    )
    assert ok.returncode == 0 and "Total duration:" in ok.stdout and ok.stderr == ""
    bad = subprocess.run(
        [sys.executable, "-m", "app.planning.textplan", str(tmp_path / "x.txt")],
        capture_output=True,
        text=True,
        check=False,
    )
    assert bad.returncode == 2 and bad.stdout == "" and "Traceback" not in bad.stderr
    assert bad.stderr.count("\n") == 1


# -- files the command must not lose, streams it must survive -----------------


def _one_error_line(err: str) -> None:
    assert err.count("\n") == 1 and err.startswith("plan-script: error: "), err
    assert "Traceback" not in err and "Exception ignored" not in err


@pytest.mark.parametrize(
    "output, input_name, problem",
    [
        ("script.png", "script.png", "cannot write {output}: it is the input script (script.png)"),
        ("link.png", "script.png", "cannot write {output}: it is the input script"),
        ("hard.png", "script.png", "cannot write {output}: it is the input script"),
        ("./sub/../script.png", "script.png", "it is the input script"),
        ("plan", "script.png", "cannot write {output}: the file name must end in .png or .svg or .pdf"),
        ("plan.txt", "script.png", "cannot write {output}: the file name must end in .png"),
        ("plan.png/", "script.png", "cannot write {output}: it is a directory"),
        ("folder.png", "script.png", "cannot write {output}: it is a directory"),
        ("missing/plan.png", "script.png", "cannot write {output}: there is no directory missing"),
        ("script.png", "-", "cannot write {output}: it is the input script (standard input)"),
    ],
)
def test_an_output_never_replaces_the_script_and_is_named(output, input_name, problem, tmp_path):
    """Through the same name, a symbolic link, a hard link, a detour, or standard input
    redirected from the file: the script is refused as an output, before anything is planned."""
    script = tmp_path / "script.png"
    script.write_text(SCRIPT, encoding="utf-8")
    (tmp_path / "link.png").symlink_to(script)
    (tmp_path / "hard.png").hardlink_to(script)
    (tmp_path / "sub").mkdir()
    (tmp_path / "folder.png").mkdir()
    with open(script, "rb") as stdin:
        done = subprocess.run(
            [sys.executable, "-m", "app.planning.textplan", input_name, "--timeline", output],
            stdin=stdin,
            cwd=tmp_path,
            capture_output=True,
            text=True,
            check=False,
        )
    assert done.returncode == 2 and done.stdout == ""
    _one_error_line(done.stderr)
    assert problem.format(output=output) in done.stderr
    assert script.read_text(encoding="utf-8") == SCRIPT
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "folder.png",
        "hard.png",
        "link.png",
        "script.png",
        "sub",
    ]


def test_output_path_check_is_reusable(tmp_path):
    script = tmp_path / "a.txt"
    script.write_text("x", encoding="utf-8")
    target = tmp_path / "report.HTML"
    assert files.check_output_path(target, [str(script), None], (".html",)) == target
    with pytest.raises(cli.UsageError, match="must end in .html"):
        files.check_output_path(tmp_path / "report.png", [str(script)], (".html",))
    with pytest.raises(cli.UsageError, match="it is the input script"):
        files.check_output_path(script.with_suffix(".html").with_suffix(".txt"), [script], (".txt",))


@pytest.mark.parametrize("suffix, magic", [(".png", b"\x89PNG"), (".SVG", b"<?xml"), (".pdf", b"%PDF")])
def test_timeline_formats_are_what_the_name_says(suffix, magic, tmp_path):
    pytest.importorskip("matplotlib")
    target = tmp_path / f"plan{suffix}"
    code, out = run(["--timeline", str(target)])
    assert code == 0 and f"Timeline: {target}\n" in out
    assert target.read_bytes().startswith(magic)
    assert [p.name for p in tmp_path.iterdir()] == [target.name]


LONG = SCRIPT * 400  # its --json output is far more than a pipe holds


def _shell(command: str, *, stdin: bytes = b"", env: dict[str, str] | None = None):
    """Run `command` in sh with $PLAN the planning command."""
    environment = dict(os.environ, PLAN=f"{sys.executable} -m app.planning.textplan", **(env or {}))
    return subprocess.run(
        ["sh", "-c", command], input=stdin, capture_output=True, env=environment, check=False, timeout=60
    )


@pytest.mark.parametrize(
    "command, env, status, problem",
    [
        ("$PLAN - <&-", None, 2, "cannot read standard input: it is closed"),
        ("$PLAN >&-", None, 2, "cannot write the plan: standard output is closed"),
        ("$PLAN - --json >&- <&-", None, 2, "standard output is closed"),
        ("$PLAN >/dev/full", None, 2, "cannot write to standard output: No space left on device"),
        ("$PLAN - --json >/dev/full", None, 2, "cannot write to standard output: No space left on device"),
        ("$PLAN --help >/dev/full", None, 2, "cannot write to standard output"),
        ("$PLAN - --json | head -c 1 >/dev/null", None, 0, None),
        ("$PLAN - | head -c 1 >/dev/null", {"PYTHONIOENCODING": "ascii"}, 0, None),
        ("$PLAN - 2>&1 >/dev/full | cat", {"PYTHONIOENCODING": "ascii"}, 0, None),
    ],
)
def test_closed_and_failing_streams_end_in_one_line(command, env, status, problem):
    done = _shell(command, stdin=LONG.encode(), env=env)
    err = done.stderr.decode()
    if "2>&1" in command:  # the error line itself went through an ASCII-only stderr
        err = done.stdout.decode()
        assert err == "plan-script: error: cannot write to standard output: No space left on device\n"
        return
    assert done.returncode == status, err
    if problem is None:
        assert err == ""
    else:
        _one_error_line(err)
        assert problem in err


@pytest.mark.parametrize("json_flag", [[], ["--json"]])
def test_output_is_utf8_whatever_the_locale_says(json_flag):
    plain = _shell(f"$PLAN - {' '.join(json_flag)}", stdin=SCRIPT.encode())
    ascii_only = _shell(
        f"$PLAN - {' '.join(json_flag)}", stdin=SCRIPT.encode(), env={"PYTHONIOENCODING": "ascii"}
    )
    assert plain.returncode == ascii_only.returncode == 0
    assert ascii_only.stdout == plain.stdout and "sông" in plain.stdout.decode("utf-8")
    assert ascii_only.stderr == b""


def test_non_blocking_stdin_that_runs_dry_is_an_error_not_a_shorter_script():
    read, write = os.pipe()
    try:
        os.set_blocking(read, False)
        os.write(write, SCRIPT.encode()[:40])
        done = subprocess.run(
            [sys.executable, "-m", "app.planning.textplan", "-", "--json"],
            stdin=read,
            capture_output=True,
            text=True,
            check=False,
            timeout=60,
        )
    finally:
        os.close(read)
        os.close(write)
    assert done.returncode == 2 and done.stdout == ""
    _one_error_line(done.stderr)
    assert "cannot read standard input: it is non-blocking" in done.stderr


@pytest.mark.parametrize("where", ["file", "stdin"])
def test_a_byte_order_mark_is_not_part_of_the_script(where, tmp_path):
    marked = tmp_path / "marked.txt"
    marked.write_bytes(b"\xef\xbb\xbf" + SCRIPT.encode())
    argv = [str(marked)] if where == "file" else ["-"]
    code, out = run([*argv, "--json"], marked.read_bytes())
    plain_code, plain = run(["-", "--json"], SCRIPT.encode())
    assert code == plain_code == 0
    document, expected = json.loads(out), json.loads(plain)
    del document["source"], expected["source"]
    assert document == expected
    assert document["sections"][0]["text"].startswith("Bạn")
    # Only one mark is taken: a second one is text.
    code, out = run(["-", "--json"], b"\xef\xbb\xbf\xef\xbb\xbf" + SCRIPT.encode())
    assert json.loads(out)["revision"]["revisedScript"].startswith("\ufeff")


def test_interrupt_during_a_long_plan_is_one_line_and_status_130():
    long_script = ("Sông Hồng chảy qua Hà Nội, dài 1.149 km " * 220_000).encode()
    process = subprocess.Popen(
        [sys.executable, "-m", "app.planning.textplan", "-", "--max-section-chars", "2000", "--json"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    # Once the pipe has taken the script the command is past its imports, reading or planning.
    assert process.stdin is not None
    process.stdin.write(long_script)
    process.stdin.close()
    process.stdin = None
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=20)
    assert process.returncode == 130, err
    assert out == b"" and err == b"plan-script: interrupted\n"


@pytest.mark.parametrize("delay", [0.02, 0.05, 0.1, 0.15, 0.2, 0.3])
def test_interrupt_during_start_up_is_one_line_or_nothing(delay):
    """Ctrl-C while the command is still importing the library, pydantic and its own modules, or
    planning, or writing: never a traceback.  The delay counts from the import of the namespace
    package app.planning (its line under -X importtime): what comes before it, the interpreter's
    start-up and runpy finding the module, runs none of the command's code, and from there the
    entry point is a millisecond or so away."""
    process = subprocess.Popen(
        [sys.executable, "-X", "importtime", "-m", "app.planning.textplan"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    assert process.stderr is not None
    seen: list[bytes] = []
    for line in process.stderr:
        seen.append(line)
        if line.rstrip().endswith(b"| app.planning"):
            break
    else:
        pytest.fail(b"".join(seen).decode())
    time.sleep(delay)
    process.send_signal(signal.SIGINT)
    out, rest = process.communicate(timeout=60)
    err = b"".join(line for line in rest.splitlines(keepends=True) if not line.startswith(b"import time:"))
    assert b"Traceback" not in err and b"Exception ignored" not in err, err.decode()
    finished = b"Total duration:" in out
    if process.returncode == -signal.SIGINT:
        # After the plan was written the interpreter, finishing, has given the signal back its
        # default action.
        assert finished and err == b""
    elif process.returncode == 0:
        assert finished and err == b""
    else:
        assert process.returncode == 130, err.decode()
        assert err == b"plan-script: interrupted\n"


def test_the_package_imports_its_parts_on_first_use():
    """Importing the package loads neither the library nor pydantic (the entry point must be
    running before they are); its public names still come from it and pickle by reference."""
    probe = """
import pickle, sys
import app.planning.textplan as textplan
heavy = sorted(m for m in ("app.planning.text", "pydantic", "app.planning.textplan.cli") if m in sys.modules)
assert heavy == [], heavy
assert {"plan_document_for", "main", "run"} <= set(dir(textplan))
from app.planning.textplan import plan_document_for, main
from app.planning.textplan.core import plan_document_for as unit
from app.planning.textplan.cli import main as cli_main
assert plan_document_for is unit and main is cli_main
assert pickle.loads(pickle.dumps(plan_document_for)) is unit
try:
    textplan.no_such_name
except AttributeError:
    pass
else:
    raise AssertionError("no AttributeError")
"""
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    pyproject = Path(__file__).resolve().parent.parent / "pyproject.toml"
    if pyproject.exists():
        target = tomllib.loads(pyproject.read_text(encoding="utf-8"))["project"]["scripts"]["plan-script"]
        module, _, name = target.partition(":")
        assert (module, name) == ("app.planning.textplan", "run")


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer runtime reserves address space beyond any small cap",
)
def test_running_out_of_memory_is_one_line(tmp_path):
    """A long script under caps of the address space from "cannot even decode it" to "may reach
    the section limit": each run ends in one line and status 2, never an abort or a traceback."""
    big = tmp_path / "big.txt"
    # 75 MB with a slip in every sentence, so that the revision must copy.
    big.write_bytes("Sông Hồng  chảy qua Hà Nội ,đẹp. ".encode() * 1_800_000)
    outcomes = []
    for megabytes in (160, 240, 400):

        def limit(cap=megabytes * 2**20):
            resource.setrlimit(resource.RLIMIT_AS, (cap, resource.getrlimit(resource.RLIMIT_AS)[1]))

        done = subprocess.run(
            [sys.executable, "-m", "app.planning.textplan", str(big), "--json"],
            capture_output=True,
            text=True,
            preexec_fn=limit,
            check=False,
            timeout=120,
        )
        assert done.returncode == 2 and done.stdout == "", (megabytes, done.stderr[-2000:])
        _one_error_line(done.stderr)
        outcomes.append(done.stderr)
    assert "not enough memory to plan the script" in outcomes[0]
    assert all("not enough memory" in err or "PLANNER_SECTION_LIMIT_EXCEEDED" in err for err in outcomes)
