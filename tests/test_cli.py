"""The planning command: the road it runs, its outputs and its one-line errors."""

from __future__ import annotations

import io
import json
import subprocess
import sys
from decimal import Decimal

import pytest

from app.editing.models import VoiceStyle
from app.planning.textplan import cli
from app.projects.models import ScriptRevisionPermission

SCRIPT = (
    "Bạn có biết vì sao sông Hồng đỏ ?Hôm nay ta cùng tìm hiểu.\n\n"
    "Ngày 12 tháng 5 năm 2024, ông N. V. An ở TP.HCM. chi 1.200 tỷ đồng.\n"
    "Tóm lại, hãy viết cho a@b.vn hoặc xem https://x.vn/a nhé!"
)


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
        i for i, line in enumerate(lines) if line.split()[:4] == ["#", "role", "seconds", "boundary"]
    )
    rows = lines[header + 2 : header + 2 + len(plan.sections)]
    for row, section in zip(rows, plan.sections, strict=True):
        number, role, seconds, boundary, start = row.split(maxsplit=4)
        assert (int(number), role, boundary) == (
            section.number,
            section.role.value,
            section.span.boundary_after.value,
        )
        assert Decimal(seconds) == Decimal(str(section.duration.seconds))
        assert section.span.text.startswith(start.rstrip("…"))
    assert f"Total duration: {plan.total_seconds:.2f} s in {len(plan.sections)} sections" in out
    assert "Protected tokens: " + ", ".join(plan.protected_tokens) in out
    assert "Search terms: " + ", ".join(plan.search_terms) in out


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
        (["{dir}"], b"", "cannot read {dir}: Is a directory"),
        (["--style", "fast"], b"", "unknown voice style 'fast'"),
        (["--permission", "rewrite"], b"", "unknown permission 'rewrite'"),
        (["--max-section-chars", "119"], b"", "119 is out of range: sections hold 120 to 2000"),
        (["--max-section-chars", "2001"], b"", "2001 is out of range"),
        (["--max-section-chars", "1e3"], b"", "needs a whole number from 120 to 2000, not '1e3'"),
        (["-"], b"ok \xff\xfe", "standard input is not UTF-8 text: byte 0xff at offset 3"),
        (
            ["-", "--max-section-chars", "120"],
            b"a. " * 5001,
            "PLANNER_SECTION_LIMIT_EXCEEDED, more than 5000",
        ),
        (["--bogus"], b"", "unrecognized arguments: --bogus"),
        (["a", "b"], b"", "unrecognized arguments: b"),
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
