"""The --captions file, read back with the caption library: the cues hold the sections' text in
order, within two lines of 42 characters and 7 seconds, never cut inside a protected token, timed
by the estimate so that they fill each section's time and end at the total; WebVTT notes carry the
search terms."""

from __future__ import annotations

import builtins
import io
import re
from decimal import Decimal
from itertools import pairwise
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from app.editing.models import VoiceStyle
from app.planning import text as planning
from app.planning.textplan import captions, cli
from app.planning.textplan.core import plan_script, role_words, sample_script

webvtt = pytest.importorskip("webvtt")

_WORDS = "sông hồng phù sa dòng nước chảy qua núi rừng tây bắc về đồng bằng mùa lũ hằng năm".split()
# Protected tokens with spaces inside, and words longer than a line.
_TOKENS = ["ngày 12 tháng 5 năm 2024", "1.200 USD", "3,5 %", "$ 40", "12 tháng 10 năm 2023"]
_LONG = [
    "https://kenh-song.vn/tu-lieu/song-hong/phu-sa-va-thuy-dien-2024",
    "lienhe.bientap.kenh-song@kenh-song.vn",
]
_MARKS = [",", ";", ":", " —", "…"]


def _script(sentences: int, seed: int = 3) -> str:
    """Sentences of 1 to 60 words, with clause marks, spaced tokens and long literals here and there."""
    parts = []
    state = seed
    for i in range(sentences):
        words = []
        for k in range(1 + (i * 7 + seed) % 60):
            state = (state * 1103515245 + 12345) % 2**31
            pick = state % 41
            if pick == 0:
                words.append(_TOKENS[state // 41 % len(_TOKENS)])
            elif pick == 1 and k:
                words.append(_LONG[state // 41 % len(_LONG)])
            else:
                words.append(
                    _WORDS[state // 41 % len(_WORDS)] + (_MARKS[state % 5] if pick in (2, 3, 4) else "")
                )
        parts.append(" ".join(words).capitalize() + "." + ("\n" if i % 7 == 6 else " "))
    return "".join(parts)


def _pieces_of(line: str) -> int:
    return len(captions.pieces(line))


def _milliseconds(value: Decimal) -> int:
    return int(value * 1000)


def _read(path: Path):
    return webvtt.read(path) if path.suffix == ".vtt" else webvtt.from_srt(path)


def _write(tmp_path: Path, script: str, suffix: str, *options: str):
    source = tmp_path / "script.txt"
    source.write_text(script, encoding="utf-8")
    target = tmp_path / f"captions{suffix}"
    out = io.StringIO()
    assert cli.main([str(source), "--captions", str(target), *options], stdout=out) == 0
    assert f"Captions: {target}\n" in out.getvalue()
    return target


CASES = [
    pytest.param(sample_script(), (), id="sample"),
    pytest.param(_script(120), (), id="120-sentences"),
    pytest.param(
        _script(40, seed=8), ("--style", "storytelling", "--max-section-chars", "2000"), id="long-slow"
    ),
    pytest.param(_script(40, seed=5), ("--style", "news", "--max-section-chars", "120"), id="short-fast"),
]


@pytest.mark.parametrize("suffix", captions.CAPTION_SUFFIXES)
@pytest.mark.parametrize(("script", "options"), CASES)
def test_cues_read_back_hold_the_sections_in_order_within_their_limits(script, options, suffix, tmp_path):
    target = _write(tmp_path, script, suffix, *options)
    style = VoiceStyle(options[options.index("--style") + 1]) if "--style" in options else VoiceStyle.natural
    size = int(options[options.index("--max-section-chars") + 1]) if "--max-section-chars" in options else 600
    plan = plan_script(script, style=style, max_section_chars=size)
    cues = list(_read(target))
    assert cues

    # Times rise without a gap, and the last cue ends at the plan's total.
    assert cues[0].start_in_milliseconds == 0
    for before, after in pairwise(cues):
        assert before.end_in_milliseconds == after.start_in_milliseconds
    for cue in cues:
        assert cue.end_in_milliseconds > cue.start_in_milliseconds
    assert cues[-1].end_in_milliseconds == _milliseconds(plan.total_seconds)

    # Each section's cues lie within its time and hold its text, white space as single spaces.
    index = 0
    for section in plan.sections:
        mine = []
        while index < len(cues) and cues[index].end_in_milliseconds <= _milliseconds(section.end_seconds):
            assert cues[index].start_in_milliseconds >= _milliseconds(section.start_seconds)
            mine.append(cues[index])
            index += 1
        assert mine and mine[-1].end_in_milliseconds == _milliseconds(section.end_seconds)
        assert " ".join(c.text.replace("\n", " ") for c in mine) == " ".join(section.span.text.split())
    assert index == len(cues)

    for cue in cues:
        lines = cue.text.split("\n")
        assert 1 <= len(lines) <= captions.CUE_LINES
        for line in lines:
            # Longer than a line only for one word or protected token alone on its line.
            assert captions.display_width(line) <= captions.LINE_CHARS or _pieces_of(line) == 1, line
        seconds = (cue.end_in_milliseconds - cue.start_in_milliseconds) / 1000
        assert seconds <= captions.CUE_SECONDS or _pieces_of(cue.text.replace("\n", " ")) == 1

    text = target.read_text(encoding="utf-8")
    if suffix == ".srt":
        assert "NOTE" not in text
    else:
        vtt = webvtt.read(target)
        # The reader takes the note before the first cue for the header's.
        notes = vtt.header_comments + [note for cue in vtt.captions[1:] for note in cue.comments]
        assert notes[0] == f"Search terms of the whole script: {', '.join(plan.search_terms)}"
        assert len(notes) == len(plan.sections) + 1
        for section, note in zip(plan.sections, notes[1:], strict=True):
            assert note.startswith(f"Section {section.number} ({role_words(section.role)}, ")
            assert note.endswith(f"search terms: {', '.join(section.search_terms) or 'none'}")


def test_a_sections_time_is_shared_by_the_estimate_of_each_cue():
    plan = plan_script(_script(30, seed=11), max_section_chars=2000)
    split = 0
    for section in plan.sections:
        cues = captions.section_cues(section, plan.style)
        assert cues[0].start == section.start_seconds and cues[-1].end == section.end_seconds
        own = [Decimal(str(planning.estimate_vietnamese_duration(c.text, plan.style).seconds)) for c in cues]
        span = section.end_seconds - section.start_seconds
        done = Decimal(0)
        for cue, seconds in zip(cues, own, strict=True):
            done += seconds
            assert abs(cue.end - (section.start_seconds + span * done / sum(own))) <= Decimal("0.0005")
        split += len(cues) > 1
    assert split >= 5


@pytest.mark.parametrize(
    ("text", "lines"),
    [
        # Cues and lines end at clause marks where the limits allow.
        (
            "Sông Hồng bắt nguồn từ Vân Nam, chảy qua Lào Cai, Yên Bái rồi về tới Thành phố Hà Nội.",
            [
                ("Sông Hồng bắt nguồn từ Vân Nam,", "chảy qua Lào Cai,"),
                ("Yên Bái rồi về tới Thành phố Hà Nội.",),
            ],
        ),
        # A date written with spaces stays on one line.
        (
            "Theo số liệu công bố ngày 12 tháng 5 năm 2024 lưu lượng đạt khoảng ba nghìn.",
            [("Theo số liệu công bố", "ngày 12 tháng 5 năm 2024"), ("lưu lượng đạt khoảng ba nghìn.",)],
        ),
        # A word longer than a line stands alone on its line.
        (
            "Xem https://kenh-song.vn/tu-lieu/song-hong/phu-sa-va-thuy-dien-2024 nhé.",
            [("Xem", "https://kenh-song.vn/tu-lieu/song-hong/phu-sa-va-thuy-dien-2024"), ("nhé.",)],
        ),
    ],
)
def test_cuts(text, lines):
    (section,) = plan_script(text, max_section_chars=2000).sections
    assert [cue.lines for cue in captions.section_cues(section, VoiceStyle.natural)] == lines


@pytest.mark.parametrize(
    ("text", "pieces"),
    [
        ("Giá 1.200  USD, rẻ", [("Giá", False), ("1.200 USD,", True), ("rẻ", False)]),
        ("“Phù sa”, nhé", [("“Phù", False), ("sa”,", True), ("nhé", False)]),
        ("a ” b — c… d", [("a", False), ("”", False), ("b", False), ("—", True), ("c…", True), ("d", False)]),
        ("Dr. Minh: 10:30", [("Dr.", False), ("Minh:", True), ("10:30", False)]),
    ],
)
def test_pieces_keep_spaced_tokens_whole_and_mark_clause_ends(text, pieces):
    assert [(p.text, p.clause_after) for p in captions.pieces(text)] == pieces


_vocabulary = st.sampled_from([*_WORDS, *_TOKENS, *_LONG, "Ừ,", "—", "a;", "…", "“Phù", "sa”,"])


@settings(max_examples=150, deadline=None)
@given(
    words=st.lists(_vocabulary, min_size=1, max_size=160),
    style=st.sampled_from(list(VoiceStyle)),
    size=st.sampled_from([120, 600, 2000]),
)
def test_cues_fill_the_sections_and_keep_every_limit(words, style, size):
    plan = plan_script(" ".join(words) + ".", style=style, max_section_chars=size)
    cues = captions.plan_cues(plan)
    assert cues[-1].end == plan.total_seconds
    at = Decimal(0)
    for cue in cues:
        assert cue.start == at < cue.end
        at = cue.end
        assert cue.end - cue.start <= captions.CUE_SECONDS or _pieces_of(cue.text) == 1
        assert all(
            captions.display_width(line) <= captions.LINE_CHARS or _pieces_of(line) == 1 for line in cue.lines
        )
    for section in plan.sections:
        lines = [line for cue in cues if cue.section == section.number for line in cue.lines]
        for token in planning.extract_protected_tokens(section.span.text):
            if re.search(r"\s", token):
                assert any(" ".join(token.split()) in line for line in lines), (token, lines)


def test_names_the_file_needs_and_refuses(tmp_path, capsys):
    source = tmp_path / "script.txt"
    source.write_text(sample_script(), encoding="utf-8")
    for argv, message in [
        ([str(source), "--captions", str(tmp_path / "c.txt")], "must end in .vtt or .srt"),
        ([str(source), "--captions", str(tmp_path)], "it is a directory"),
        ([str(source), str(source), "--captions", str(tmp_path / "c.vtt")], "--captions takes one script"),
    ]:
        assert cli.main(argv, stdout=io.StringIO()) == 2
        assert message in capsys.readouterr().err
    link = tmp_path / "same.srt"
    link.symlink_to(source)
    assert cli.main([str(link), "--captions", str(link)], stdout=io.StringIO()) == 2
    assert "it is the input script" in capsys.readouterr().err
    assert source.read_text(encoding="utf-8") == sample_script()


def test_without_the_library_one_line_and_nothing_written(tmp_path, monkeypatch, capsys):
    real_import = builtins.__import__

    def blocked(name, *args, **kwargs):
        if name == "webvtt" or name.startswith("webvtt."):
            raise ImportError(name)
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", blocked)
    target = tmp_path / "c.vtt"
    out = io.StringIO()
    assert cli.main(["--captions", str(target)], stdout=out) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and err.startswith("plan-script: error: --captions needs webvtt-py")
    assert "[captions]" in err
    assert not target.exists() and out.getvalue() == ""


def test_help_says_subrip_has_no_notes(capsys):
    with pytest.raises(SystemExit):
        cli.main(["--help"])
    assert "SubRip has no notes" in " ".join(capsys.readouterr().out.split())


def test_the_readme_example_is_what_the_command_writes(tmp_path, monkeypatch):
    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    shown = re.search(
        r"`(plan-script --captions plan\.vtt)` writes a file that\s+begins:\n\n```vtt\n(.*?)```", readme, re.S
    )
    assert shown
    monkeypatch.chdir(tmp_path)
    assert cli.main(shown.group(1).split()[1:], stdout=io.StringIO()) == 0
    assert (tmp_path / "plan.vtt").read_text(encoding="utf-8").startswith(shown.group(2))
