"""plan-script --recording: the plan aligned to recordings whose section times are known.

Each recording is built here: every section spoken on its own by espeak-ng
(its Vietnamese voices), the clips joined with silences of chosen lengths, so
that each section's true start and end are where its clip starts and ends.
The alignment runs with whisper-tiny, the smallest model, loaded once.
These tests need the align extra and espeak-ng; CI runs them in a virtual
environment of their own (.ci/run).
"""

from __future__ import annotations

import importlib.util
import io
import json
import re
import shlex
import shutil
import subprocess
import sys
import wave
from dataclasses import dataclass
from decimal import Decimal
from pathlib import Path

import pytest
import support
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from app.planning import text as planning
from app.planning.textplan import cli
from app.planning.textplan.core import clock_text, plan_script, sample_script

TEST_MODEL = "openai/whisper-tiny"
TOLERANCE = 0.3
ESPEAK = shutil.which("espeak-ng")

# Five sections: statements, a question, numbers, a paragraph break.
SCRIPT = (
    "Hà Nội vào thu có những buổi sáng se lạnh, sương mỏng phủ trên mặt hồ Gươm.\n"
    "Người dân dậy sớm tập thể dục quanh hồ, còn những gánh hàng rong bắt đầu một ngày mới.\n\n"
    "Ở phố cổ, mỗi con phố mang tên một nghề truyền thống: hàng Bạc, hàng Đào, hàng Mã.\n"
    "Năm 2010, thành phố kỷ niệm một nghìn năm Thăng Long với nhiều lễ hội lớn.\n"
    "Bạn đã từng đến Hà Nội chưa?\n"
)
# Sections of one syllable beside one of 85, an amount and an e-mail address.
UNEVEN = (
    "Vâng.\nXin chào!\n"
    "Hôm nay là thứ hai, ngày 4 tháng 1 năm 2027, và chúng tôi muốn kể cho các bạn nghe một câu "
    "chuyện dài về những con đường nhỏ ở Hà Nội, nơi có những hàng cây xanh mát, những quán cà phê "
    "nhỏ xinh, những người bán hàng rong với đôi quang gánh trên vai, và tiếng rao quen thuộc vang "
    "lên mỗi sáng sớm khi thành phố còn chưa thức dậy hẳn, khi sương vẫn còn đọng trên những tán lá "
    "bàng già.\nỪ.\nGiá vé là 150.000 đồng; liên hệ qua ve@example.vn nhé!\nCảm ơn.\n"
)


def _missing_align() -> str | None:
    for name in ("numpy", "torch", "transformers", "av"):
        try:
            __import__(name)
        except ImportError:
            return f"the align extra is not installed ({name} is missing)"
    return None


needs_align = pytest.mark.skipif(_missing_align() is not None, reason=_missing_align() or "")
needs_espeak = pytest.mark.skipif(ESPEAK is None, reason="espeak-ng is not installed")


@dataclass(frozen=True)
class Spoken:
    path: Path
    truth: list[tuple[float, float]]
    seconds: float


def _clip(text: str, speed: int, voice: str, folder: Path) -> tuple[int, bytes]:
    target = folder / "clip.wav"
    assert ESPEAK is not None
    subprocess.run([ESPEAK, "-v", voice, "-s", str(speed), "-w", str(target), "--", text], check=True)
    with wave.open(str(target)) as clip:
        assert (clip.getnchannels(), clip.getsampwidth()) == (1, 2)
        return clip.getframerate(), clip.readframes(clip.getnframes())


def speak(
    texts: list[str],
    folder: Path,
    *,
    speed: int = 175,
    voice: str = "vi",
    pauses: list[float] | float = 0.5,
    name: str = "narration.wav",
    keep_seconds: float | None = None,
) -> Spoken:
    """Speak each text on its own and join the clips, `pauses[k]` seconds of silence after
    clip k; the truth is where each clip starts and ends."""
    gaps = pauses if isinstance(pauses, list) else [pauses] * len(texts)
    rate, frames, truth, at = 0, bytearray(), [], 0
    for text, gap in zip(texts, gaps, strict=True):
        rate, data = _clip(text, speed, voice, folder)
        truth.append((at / rate, (at + len(data) // 2) / rate))
        frames += data + bytes(2 * int(gap * rate))
        at = len(frames) // 2
    if keep_seconds is not None:
        del frames[2 * int(keep_seconds * rate) :]
    path = folder / name
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))
    return Spoken(path, truth, len(frames) / 2 / rate)


def sections_of(script: str) -> list[str]:
    return [s.span.text for s in plan_script(script).sections]


@pytest.fixture(scope="module")
def recording_module():
    if _missing_align():
        pytest.skip(_missing_align() or "")
    from app.planning.textplan import recording

    return recording


@pytest.fixture(scope="module")
def recogniser(recording_module):
    return recording_module.Recogniser.load(TEST_MODEL)


def errors(recorded, truth: list[tuple[float, float]]) -> list[tuple[float, float]]:
    return [
        (float(r.start) - a, float(r.end) - b) for r, (a, b) in zip(recorded.sections, truth, strict=True)
    ]


def assert_within(recorded, truth) -> None:
    off = errors(recorded, truth)
    worst = max(abs(e) for pair in off for e in pair)
    shown = ", ".join(f"{n}: {a:+.2f}/{b:+.2f}" for n, (a, b) in enumerate(off, 1))
    assert worst <= TOLERANCE, f"section start/end errors (s): {shown}"
    assert all(r.status == "recorded" for r in recorded.sections)


def run_command(args: list[str]) -> tuple[int, str, str]:
    """plan-script as a user runs it: its status, standard output and standard error."""
    done = subprocess.run(
        [sys.executable, "-m", "app.planning.textplan", *args], capture_output=True, text=True, timeout=600
    )
    return done.returncode, done.stdout, done.stderr


@needs_align
@needs_espeak
@pytest.mark.parametrize(
    ("script", "speed", "voice", "pauses"),
    [
        (SCRIPT, 175, "vi", 0.5),
        (SCRIPT, 130, "vi", 0.0),
        (SCRIPT, 200, "vi-vn-x-south", 1.2),
        (SCRIPT, 150, "vi-vn-x-central", [0.1, 0.9, 0.0, 0.4, 0.0]),
        (UNEVEN, 175, "vi", [0.6, 1.0, 0.0, 1.0, 0.1, 0.0]),
        (UNEVEN, 120, "vi-vn-x-south", [0.1, 2.0, 0.0, 0.1, 0.0, 0.3]),
        # tiny starts the last word of "Ừ." late, inside the pause after it.
        (UNEVEN, 140, "vi", 0.5),
    ],
    ids=[
        "175-vi",
        "130-no-pauses",
        "200-south",
        "150-central-mixed",
        "uneven-175",
        "uneven-120-south",
        "uneven-140-word-in-pause",
    ],
)
def test_every_section_within_tolerance(tmp_path, recording_module, recogniser, script, speed, voice, pauses):
    spoken = speak(sections_of(script), tmp_path, speed=speed, voice=voice, pauses=pauses)
    recorded = recording_module.align(plan_script(script), str(spoken.path), recogniser=recogniser)
    assert_within(recorded, spoken.truth)


@needs_align
@needs_espeak
@pytest.mark.parametrize(
    ("speed", "voice", "pauses"),
    [
        (175, "vi", 0.3),
        # Slow: its sixth section ends in `...”`, after which espeak pauses twice as long as
        # after a full stop (0.95 s at this speed); joins of none to two seconds.
        (120, "vi-vn-x-south", [0.0, 0.3, 2.0, 0.1, 0.0, 0.0, 0.6, 1.0, 0.0, 0.2]),
    ],
    ids=["175-vi", "120-south-mixed"],
)
def test_bundled_sample_within_tolerance(tmp_path, recording_module, recogniser, speed, voice, pauses):
    script = sample_script()
    spoken = speak(sections_of(script), tmp_path, speed=speed, voice=voice, pauses=pauses)
    recorded = recording_module.align(plan_script(script), str(spoken.path), recogniser=recogniser)
    assert_within(recorded, spoken.truth)


@pytest.mark.parametrize(
    ("text", "pauses"),
    [
        ("Hôm nay trời đẹp.", ["terminal"]),
        ("Anh hỏi: có không?!", ["terminal"]),
        ("Ông nói: “Tôi yêu sông nước...”", ["terminal", "terminal"]),
        ("(xem trang 4.)", ["terminal", "terminal"]),
        ("Ngày mai, nếu trời mưa,", ["comma"]),
        ("Tên các nghề:", ["clause"]),
        ("Ông nói “xin chào”", ["terminal"]),
        ("www.song.vn", ["terminal"]),
    ],
)
def test_tail_after_the_last_word(text, pauses):
    """A section's closing pause: what the plan times for its last marks, a sentence end's
    where there are none, one more where a quotation or bracket closes after the sentence."""
    from app.planning.textplan import recording

    assert recording.tail_weight(text) == sum(planning.PAUSE_SECONDS[k] for k in pauses)


@pytest.mark.parametrize(
    ("silences", "closing"),
    [
        # A narrator who pauses briefly: the silences after the sections shorten every close,
        # the one before a long gap too.
        ([0.2, 0.2, 1.5, 0.2, 0.2], 0.2),
        # One boundary put in a short pause leaves the others' closes at the speech's tempo.
        ([1.0, 0.05, 1.0, 1.0, 1.0], float(planning.PAUSE_SECONDS["terminal"])),
    ],
)
def test_closing_pauses_follow_the_silences(silences, closing):
    pytest.importorskip("numpy")
    from app.planning.textplan import recording

    plan = plan_script(SCRIPT)
    sections, at = [], 0.5
    for section, silence in zip(plan.sections, silences, strict=True):
        voice_end = at + 3.0
        sections.append(
            recording.RecordedSection(
                section.number, recording.RECORDED, Decimal(str(at)), None, Decimal(str(voice_end)), 1, 1
            )
        )
        at = voice_end + silence
    fit = recording.Fit(planning.STYLE_RATES[plan.style])
    closings = recording.closing_pauses(plan, fit, sections, Decimal(str(at)))
    assert [float(c) for k, c in enumerate(closings) if silences[k] > 0.1] == pytest.approx(
        [closing] * sum(s > 0.1 for s in silences), abs=0.011
    )


@needs_align
@needs_espeak
@settings(max_examples=4, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    speed=st.integers(140, 200),
    pauses=st.lists(st.sampled_from([0.0, 0.15, 0.4, 0.8, 1.5]), min_size=5, max_size=5),
)
def test_any_speed_and_pauses(tmp_path, recording_module, recogniser, speed, pauses):
    spoken = speak(sections_of(SCRIPT), tmp_path, speed=speed, pauses=pauses)
    recorded = recording_module.align(plan_script(SCRIPT), str(spoken.path), recogniser=recogniser)
    assert_within(recorded, spoken.truth)


@needs_align
@needs_espeak
@pytest.mark.parametrize(
    ("suffix", "codec", "rate"),
    [
        (".flac", "flac", 22050),
        (".mp3", "libmp3lame", 22050),
        (".m4a", "aac", 22050),
        (".opus", "libopus", 48000),
    ],
)
def test_compressed_formats(tmp_path, recording_module, recogniser, suffix, codec, rate):
    import av

    spoken = speak(sections_of(SCRIPT), tmp_path, pauses=0.4)
    target = tmp_path / f"narration{suffix}"
    with av.open(str(spoken.path)) as source, av.open(str(target), "w") as sink:
        stream = sink.add_stream(codec, rate=rate, layout="mono")
        resampler = av.AudioResampler(format=stream.codec_context.format, layout="mono", rate=rate)
        for frame in [*source.decode(audio=0), None]:
            for piece in resampler.resample(frame):
                piece.pts = None
                for packet in stream.encode(piece):
                    sink.mux(packet)
        for packet in stream.encode(None):
            sink.mux(packet)
    recorded = recording_module.align(plan_script(SCRIPT), str(target), recogniser=recogniser)
    assert_within(recorded, spoken.truth)


@needs_align
@needs_espeak
def test_command_table_json_and_captions(tmp_path):
    """The command as a user runs it: the recorded times in the table, in the JSON and in the
    captions, which follow the recording."""
    script = tmp_path / "script.txt"
    script.write_text(SCRIPT, encoding="utf-8")
    spoken = speak(sections_of(SCRIPT), tmp_path, pauses=0.6)
    captions = tmp_path / "script.vtt"
    status, out, err = run_command(
        [
            str(script),
            "--recording",
            str(spoken.path),
            "--asr-model",
            TEST_MODEL,
            "--json",
            "--captions",
            str(captions),
        ]
    )
    assert status == 0, err
    assert err == ""
    document = json.loads(out)
    top = document["recording"]
    assert top["file"] == str(spoken.path)
    assert top["model"] == TEST_MODEL
    assert top["seconds"] == pytest.approx(spoken.seconds, abs=0.02)
    assert top["sectionsRecorded"] == len(spoken.truth) and top["sectionsNotReached"] == 0
    starts = []
    for section, (start, end) in zip(document["sections"], spoken.truth, strict=True):
        recorded = section["recording"]
        assert recorded["status"] == "recorded"
        assert abs(recorded["startSeconds"] - start) <= TOLERANCE
        assert abs(recorded["endSeconds"] - end) <= TOLERANCE
        starts.append(recorded["startSeconds"])
    # Each section's error is its estimate less its recorded length (to the next start).
    first, second = document["sections"][:2]
    assert first["recording"]["estimateErrorSeconds"] == pytest.approx(
        first["seconds"] - (second["recording"]["startSeconds"] - first["recording"]["startSeconds"]),
        abs=0.011,
    )
    assert top["estimateErrorSeconds"] == pytest.approx(
        document["totalSeconds"] - top["recordedSeconds"], abs=0.011
    )
    assert top["syllablesPerSecond"] > 0

    import webvtt

    cues = webvtt.read(str(captions))
    assert cue_seconds(cues[0].start) == pytest.approx(starts[0], abs=0.002)
    assert cue_seconds(cues[-1].end) == pytest.approx(
        document["sections"][-1]["recording"]["endSeconds"], abs=0.002
    )

    status, out, err = run_command([str(script), "--recording", str(spoken.path), "--asr-model", TEST_MODEL])
    assert status == 0, err
    block = out[out.index("Recording: ") :]
    assert f"Recording: {spoken.path} (" in block and f"aligned by {TEST_MODEL}" in block
    rows = block.splitlines()[3:]
    for number, section in enumerate(document["sections"], 1):
        recorded = section["recording"]
        cells = rows[number - 1].split()
        assert cells[:3] == [
            str(number),
            f"{clock_text(section['startSeconds'])}–{clock_text(section['endSeconds'])}",
            f"{clock_text(recorded['startSeconds'])}–{clock_text(recorded['endSeconds'])}",
        ]
        assert Decimal(cells[3]) == Decimal(str(recorded["estimateErrorSeconds"])).quantize(Decimal("0.01"))
    assert "Estimate's error: " in block and "Narrator's rate: " in block


@needs_align
@needs_espeak
def test_batch_takes_the_recordings_beside_the_scripts(tmp_path):
    folder = tmp_path / "scripts"
    folder.mkdir()
    (folder / "a.txt").write_text(SCRIPT, encoding="utf-8")
    (folder / "b.txt").write_text("Xin chào các bạn. Hôm nay trời đẹp!\n", encoding="utf-8")
    spoken = speak(sections_of(SCRIPT), folder, pauses=0.5, name="a.wav")
    status, out, err = run_command(
        [str(folder), "--recordings", "--asr-model", TEST_MODEL, "--json", "--jobs", "2"]
    )
    assert status == 0, err
    first, second = (json.loads(line) for line in out.splitlines())
    assert first["path"] == str(folder / "a.txt") and first["recording"]["file"] == str(spoken.path)
    for section, (start, end) in zip(first["sections"], spoken.truth, strict=True):
        assert abs(section["recording"]["startSeconds"] - start) <= TOLERANCE
        assert abs(section["recording"]["endSeconds"] - end) <= TOLERANCE
    assert second["path"] == str(folder / "b.txt") and "recording" not in second
    # The same plan as one script with --recording, and the text line says what was recorded.
    status, out, err = run_command(
        [str(folder / "a.txt"), "--recording", str(spoken.path), "--asr-model", TEST_MODEL, "--json"]
    )
    assert status == 0, err
    alone = json.loads(out)
    assert [s["recording"] for s in alone["sections"]] == [s["recording"] for s in first["sections"]]
    status, out, err = run_command([str(folder), "--recordings", "--asr-model", TEST_MODEL])
    assert status == 0, err
    line = out.splitlines()[0]
    recorded = first["recording"]
    assert line.endswith(
        f", recording {spoken.path}, {recorded['recordedSeconds']:.2f} s recorded, estimate off by "
        f"{recorded['estimateErrorSeconds']:+.2f} s, {recorded['syllablesPerSecond']:.2f} syllables/s"
    )


def _bars(svg: str) -> dict[int, tuple[float, float]]:
    """Each bar of a timeline: its section's number, and its rectangle's x and width."""
    found = re.findall(
        r'data-bar="(\d+)"><title>.*?</title><rect x="([\d.]+)" y="[\d.]+" width="([\d.]+)"', svg
    )
    return {int(n): (float(x), float(w)) for n, x, w in found}


@needs_align
@needs_espeak
def test_report_shows_the_recorded_timeline_beside_the_estimated_one(tmp_path, recording_module, recogniser):
    from app.planning.textplan import report

    texts = sections_of(SCRIPT)
    spoken = speak(texts, tmp_path, pauses=0.4, keep_seconds=None)
    plan = plan_script(SCRIPT)
    recorded = recording_module.align(plan, str(spoken.path), recogniser=recogniser)
    page = report.render(plan, SCRIPT, recorded)
    estimated_svg, recorded_svg = re.findall(r"<svg class=\"timeline\".*?</svg>", page, flags=re.S)
    assert page.index('id="h-timeline"') < page.index('id="h-recorded"') < page.index('id="h-sections"')
    # One scale for both: the longer of the estimate and the recording.
    axis = float(max(plan.total_seconds, recorded.seconds))
    scale = float(re.search(r'viewBox="0 0 ([\d.]+) ', page).group(1)) / axis
    for svg, times in (
        (estimated_svg, [(s.start_seconds, s.end_seconds) for s in plan.sections]),
        (recorded_svg, [(s.start, s.end) for s in recorded.sections]),
    ):
        bars = _bars(svg)
        assert sorted(bars) == list(range(1, len(texts) + 1))
        for number, (start, end) in enumerate(times, 1):
            x, width = bars[number]
            assert x == pytest.approx(float(start) * scale, abs=0.01)
            assert width == pytest.approx(float(end - start) * scale, abs=0.01)
    assert f"aligned by {TEST_MODEL}" in page
    assert page == report.render(plan, SCRIPT, recorded)
    assert 'id="h-recorded"' not in report.render(plan, SCRIPT)


@needs_align
@needs_espeak
def test_progress_bar_on_a_terminal_only(tmp_path):
    script = tmp_path / "script.txt"
    script.write_text(SCRIPT, encoding="utf-8")
    spoken = speak(sections_of(SCRIPT), tmp_path, pauses=0.3)
    command = [sys.executable, "-m", "app.planning.textplan", str(script), "--recording", str(spoken.path)]
    command += ["--asr-model", TEST_MODEL, "--json"]
    status, out, shown = support.stderr_through_terminal(command, timeout=300)
    assert status == 0
    text = shown.decode("utf-8", "replace")
    seconds = round(spoken.seconds)
    assert "aligning narration.wav: 100%|" in text and f"| {seconds}/{seconds} s [" in text, text
    status, quiet, shown = support.stderr_through_terminal([*command, "--quiet"], timeout=300)
    assert (status, quiet, shown) == (0, out, b"")


@needs_align
@needs_espeak
def test_readme_command_runs_as_shown(tmp_path):
    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    [command] = re.findall(r"```shell\n(plan-script [^\n]*--recording[^\n]*)\n```", readme)
    program, *args = shlex.split(command)
    assert program == "plan-script"
    (tmp_path / "script.txt").write_text(SCRIPT, encoding="utf-8")
    spoken = speak(sections_of(SCRIPT), tmp_path, pauses=0.3)
    assert spoken.path.name == "narration.wav"
    done = subprocess.run(
        [sys.executable, "-m", "app.planning.textplan", *args], cwd=tmp_path, capture_output=True, text=True
    )
    assert done.returncode == 0, done.stderr
    assert "\nRecording: narration.wav (" in done.stdout
    assert "Captions: script.vtt" in done.stdout
    assert (tmp_path / "script.vtt").read_text(encoding="utf-8").startswith("WEBVTT")


def cue_seconds(stamp: str) -> float:
    hours, minutes, seconds = stamp.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


@needs_align
@needs_espeak
def test_fitted_rate_plans_the_next_script_right(tmp_path, recording_module, recogniser, monkeypatch):
    """The rebinding the command prints makes the plan's total match the recording."""
    spoken = speak(sections_of(SCRIPT), tmp_path, speed=150, pauses=0.3)
    plan = plan_script(SCRIPT)
    recorded = recording_module.align(plan, str(spoken.path), recogniser=recogniser)
    code = recording_module.rebinding(plan, recorded.fit)
    assert code is not None
    before = abs(recording_module.total_error(plan, recorded))
    monkeypatch.setattr(planning, "STYLE_RATES", planning.STYLE_RATES)
    monkeypatch.setattr(planning, "PAUSE_SECONDS", planning.PAUSE_SECONDS)
    exec(code, {})
    replanned = plan_script(SCRIPT)
    after = abs(replanned.total_seconds - recorded.recorded_seconds)
    assert after < before
    assert after <= Decimal("0.1") * recorded.recorded_seconds


@needs_align
@needs_espeak
def test_truncated_recording(tmp_path, recording_module, recogniser):
    texts = sections_of(SCRIPT)
    full = speak(texts, tmp_path, pauses=0.5, name="full.wav")
    cut = full.truth[2][0] + 1.5  # a second and a half into the third section
    spoken = speak(texts, tmp_path, pauses=0.5, keep_seconds=cut)
    plan = plan_script(SCRIPT)
    recorded = recording_module.align(plan, str(spoken.path), recogniser=recogniser)
    assert [s.status for s in recorded.sections] == [
        "recorded",
        "recorded",
        "partial",
        "notReached",
        "notReached",
    ]
    assert_within(replace_sections(recorded, 2), full.truth[:2])
    assert recorded.recorded_seconds is None
    table = io.StringIO()
    recording_module.render(plan, recorded, table)
    assert "not reached" in table.getvalue()
    assert "Not recorded whole: section 3, 4, 5" in table.getvalue()


def replace_sections(recorded, count: int):
    from dataclasses import replace

    return replace(recorded, sections=recorded.sections[:count])


@needs_align
@needs_espeak
def test_recording_of_another_script_is_refused(tmp_path):
    script = tmp_path / "script.txt"
    script.write_text(SCRIPT, encoding="utf-8")
    other = sections_of(sample_script())[:4]
    spoken = speak(other, tmp_path, pauses=0.4)
    status, out, err = run_command([str(script), "--recording", str(spoken.path), "--asr-model", TEST_MODEL])
    assert (status, out) == (2, "")
    [line] = err.splitlines()
    assert line.startswith(
        f"plan-script: error: {spoken.path} does not seem to be a recording of this script: only "
    )
    assert "words (" in line and "%) were found in it" in line


@needs_align
@pytest.mark.parametrize(
    ("content", "expected"),
    [
        ("silence", "is silent: no speech to align the plan to"),
        ("text", "is not a recording that can be read: "),
        ("empty", "is not a recording that can be read: "),
    ],
)
def test_unusable_recordings(tmp_path, content, expected):
    path = tmp_path / "narration.wav"
    if content == "silence":
        with wave.open(str(path), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(16000)
            out.writeframes(bytes(2 * 16000 * 3))
    elif content == "text":
        path.write_text(SCRIPT, encoding="utf-8")
    else:
        path.write_bytes(b"")
    script = tmp_path / "script.txt"
    script.write_text(SCRIPT, encoding="utf-8")
    status, out, err = run_command([str(script), "--recording", str(path), "--asr-model", TEST_MODEL])
    assert (status, out) == (2, "")
    [line] = err.splitlines()
    assert line.startswith(f"plan-script: error: {path} {expected}")


def test_missing_recording_file(tmp_path, capsys):
    if _missing_align():
        pytest.skip(_missing_align() or "")
    missing = tmp_path / "missing.wav"
    assert cli.main(["--recording", str(missing)]) == 2
    [line] = capsys.readouterr().err.splitlines()
    assert line == f"plan-script: error: cannot read {missing}: No such file or directory"


@pytest.mark.parametrize("absent", ["av", "numpy", "torch", "transformers"])
def test_without_the_align_extra(monkeypatch, capsys, absent):
    """Without the libraries, one line says what to install (whether or not they are here)."""
    monkeypatch.setitem(sys.modules, absent, None)
    out = io.StringIO()
    assert cli.main(["--recording", "narration.wav"], stdout=out) == 2
    assert out.getvalue() == ""
    [line] = capsys.readouterr().err.splitlines()
    said = re.fullmatch(
        r"plan-script: error: --recording needs (\w+), which is not installed "
        r"\(pip install 'app-planning-text\[align\]'; the README says how to take torch's CPU build first\)",
        line,
    )
    assert said, line
    # The first library missing is named: this one, or one this environment lacks anyway.
    assert said.group(1) == absent or importlib.util.find_spec(said.group(1)) is None


def test_recording_takes_one_script(tmp_path, capsys):
    for name in ("a.txt", "b.txt"):
        (tmp_path / name).write_text(SCRIPT, encoding="utf-8")
    assert cli.main([str(tmp_path / "a.txt"), str(tmp_path / "b.txt"), "--recording", "x.wav"]) == 2
    assert "--recording takes one script" in capsys.readouterr().err


@needs_align
@needs_espeak
def test_asr_model_from_a_folder(tmp_path, recording_module, recogniser):
    """A model saved to a folder is used from there; a name that is no model is one line."""
    folder = tmp_path / "whisper"
    recogniser.model.save_pretrained(folder)
    recogniser.processor.save_pretrained(folder)
    script = tmp_path / "script.txt"
    script.write_text(SCRIPT, encoding="utf-8")
    spoken = speak(sections_of(SCRIPT), tmp_path, pauses=0.4)
    status, out, err = run_command(
        [str(script), "--recording", str(spoken.path), "--asr-model", str(folder), "--json"]
    )
    assert status == 0, err
    document = json.loads(out)
    assert document["recording"]["model"] == str(folder)
    for section, (start, end) in zip(document["sections"], spoken.truth, strict=True):
        assert abs(section["recording"]["startSeconds"] - start) <= TOLERANCE
        assert abs(section["recording"]["endSeconds"] - end) <= TOLERANCE
    missing = tmp_path / "nothing here"
    status, out, err = run_command(
        [str(script), "--recording", str(spoken.path), "--asr-model", str(missing)]
    )
    assert (status, out, err) == (
        2,
        "",
        f"plan-script: error: the speech model {str(missing)!r} is not a folder\n",
    )


def test_names_stay_on_their_line():
    """A recording's or model's name with line breaks or controls is shown escaped, as every
    name of a line of text is, so it cannot forge lines of the table."""
    from app.planning.textplan import recording

    plan = plan_script("Xin chào.")
    recorded = recording.Recording(
        path="a\nRecording: forged.wav\x1b[2J",
        model="m\rodel",
        seconds=Decimal("1.00"),
        sections=[
            recording.RecordedSection(
                1, recording.RECORDED, Decimal("0.10"), Decimal("0.90"), Decimal("0.60"), 2, 2
            )
        ],
        found_share=1.0,
        fit=recording.Fit(None),
    )
    out = io.StringIO()
    recording.render(plan, recorded, out)
    lines = out.getvalue().splitlines()
    assert (
        lines[1]
        == "Recording: a\\nRecording: forged.wav\\u001b[2J (0:01.0, aligned by m\\rodel; 2 of 2 words heard)"
    )
    assert not any(line.startswith("Recording: forged") for line in lines)


def test_a_recording_beside_a_script_is_a_regular_file_not_a_link(tmp_path):
    from app.planning.textplan.recording import recording_beside

    (tmp_path / "a.txt").write_text("Xin chào.", encoding="utf-8")
    (tmp_path / "secret").write_bytes(b"RIFF")
    (tmp_path / "a.wav").symlink_to(tmp_path / "secret")
    (tmp_path / "a.flac").write_bytes(b"fLaC")
    assert recording_beside(str(tmp_path / "a.txt")) == str(tmp_path / "a.flac")
    (tmp_path / "a.flac").unlink()
    assert recording_beside(str(tmp_path / "a.txt")) is None
