"""The --timeline picture: rows of bars that stay legible at 500 sections, numbers only where they fit,
m:ss ticks at round steps, the file's name as title, a legend clear of it all; and the command's
modules importing one another without a circle."""

from __future__ import annotations

import ast
import io
import os
import re
from itertools import pairwise
from pathlib import Path

import pytest

from app.planning import textplan
from app.planning.textplan.core import plan_script, sample_script

matplotlib = pytest.importorskip("matplotlib")
from app.planning.textplan import timeline  # noqa: E402


def _long_script(sentences: int) -> str:
    words = "sông hồng phù sa dòng nước chảy qua núi rừng tây bắc đồng bằng mùa lũ".split()
    closing = ["Thế nhưng, bước ngoặt lớn nhất lại đến.", "Hãy theo dõi kênh để xem thêm."]
    lines = []
    for i in range(sentences):
        sentence = " ".join(words[(i * 5 + k) % len(words)] for k in range(2 + i % 23)).capitalize() + "."
        lines.append((closing[i % 2] if i % 41 == 40 else sentence) + ("\n" if i % 9 == 8 else " "))
    return "".join(lines)


def _overlap(a, b) -> bool:
    return a.x0 < b.x1 and b.x0 < a.x1 and a.y0 < b.y1 and b.y0 < a.y1


def _labels(figure):
    return [(axes, text) for axes in figure.axes for text in axes.texts]


@pytest.mark.parametrize("sentences", [0, 300, 500])
def test_rows_of_bars_numbered_where_they_fit_with_the_legend_clear_of_them(sentences, tmp_path):
    script = sample_script() if sentences == 0 else _long_script(sentences)
    plan = plan_script(script, source=str(tmp_path / "folder" / "kịch bản.txt"))
    if sentences:
        assert len(plan.sections) == sentences
    figure = timeline.figure(plan)
    try:
        figure.canvas.draw()
        renderer = figure.canvas.get_renderer()
        rows = [axes for axes in figure.axes if any(c.get_gid() == "sections" for c in axes.collections)]
        assert rows == figure.axes
        # A row holds about ROW_SECTIONS sections: one row for the sample, several for long plans.
        assert (
            len(rows) == 1 if sentences == 0 else len(plan.sections) / len(rows) <= 2 * timeline.ROW_SECTIONS
        )
        title = figure._suptitle.get_text()
        assert (
            title.startswith(f"kịch bản.txt: {len(plan.sections)} sections, ") and str(tmp_path) not in title
        )

        legend = figure.legends[0].get_window_extent(renderer)
        canvas = figure.bbox
        assert canvas.x0 <= legend.x0 and legend.x1 <= canvas.x1 + 1
        assert not _overlap(legend, figure._suptitle.get_window_extent(renderer))
        for axes in rows:
            assert not _overlap(legend, axes.get_window_extent(renderer))
            low, high = axes.get_xlim()
            shown = [
                (v, t)
                for v, t in zip(axes.get_xticks(), axes.get_xticklabels(), strict=True)
                if low <= v <= high
            ]
            values = [v for v, _ in shown]
            ticks = [t for _, t in shown]
            assert 2 <= len(ticks) <= timeline.ROW_TICKS + 2
            for tick in ticks:
                # m:ss at round steps
                assert re.fullmatch(r"\d+:\d\d", tick.get_text()), tick.get_text()
                assert not _overlap(legend, tick.get_window_extent(renderer))
            assert len({round(b - a, 6) for a, b in pairwise(values)}) == 1
            assert (values[1] - values[0]) in timeline.TICK_STEPS
            boxes = [t.get_window_extent(renderer) for t in ticks]
            assert not any(_overlap(a, b) for a, b in pairwise(boxes))

        # Every section's bars (one a row it reaches) cover exactly its time.
        covered = [0.0] * len(plan.sections)
        for axes in rows:
            low, high = axes.get_xlim()
            (bars,) = [c for c in axes.collections if c.get_gid() == "sections"]
            for path in bars.get_paths():
                left, right = path.vertices[:, 0].min(), path.vertices[:, 0].max()
                assert low - 1e-6 <= left and right <= high + 1e-6
                (index,) = [
                    i
                    for i, s in enumerate(plan.sections)
                    if float(s.start_seconds) - 1e-6 <= left and right <= float(s.end_seconds) + 1e-6
                ]
                covered[index] += right - left
        assert covered == pytest.approx([float(s.duration.seconds) for s in plan.sections])

        # Numbers sit inside their bars, apart from one another, each section's at most once.
        labels = _labels(figure)
        numbers = [int(text.get_text()) for _, text in labels]
        assert len(numbers) == len(set(numbers))
        boxes = []
        for axes, text in labels:
            section = plan.sections[int(text.get_text()) - 1]
            inside = text.get_window_extent(renderer)
            low, high = axes.get_xlim()
            left, right = max(float(section.start_seconds), low), min(float(section.end_seconds), high)
            (x0, _), (x1, _) = axes.transData.transform([(left, 0), (right, 0)])
            assert x0 <= inside.x0 and inside.x1 <= x1
            boxes.append(inside)
        assert not any(_overlap(a, b) for a, b in pairwise(boxes))
        # Most sections are numbered at any length.
        assert len(numbers) >= 0.6 * len(plan.sections)
        if len(rows) > 1:
            first = [int(axes.get_yticklabels()[0].get_text().split("–")[0]) for axes in rows]
            assert first[0] == 1 and first == sorted(first)
    finally:
        matplotlib.pyplot.close(figure)
    target = tmp_path / "t.png"
    timeline.draw(plan, target)
    assert target.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(
    ("source", "name"),
    [
        ("/home/ann/scripts/day 1.txt", "day 1.txt"),
        ("scripts/day1.txt", "day1.txt"),
        ("standard input", "standard input"),
        ("bundled sample (sample_script.txt)", "bundled sample (sample_script.txt)"),
        ("x$^{999}\\sum$y.txt", "x$^{999}\\sum$y.txt"),
        ("a\nb\u202e.txt", "a\\nb\\u202e.txt"),
        (os.fsdecode(b"bad\xff\xfe.txt"), "bad\\udcff\\udcfe.txt"),
    ],
)
def test_title_names_the_file(source, name):
    assert timeline.title_name(source) == name


@pytest.mark.parametrize(
    "name",
    ["x$\\undefinedcmd{$.txt", "x$^{999}\\sum$y.txt", os.fsdecode(b"bad\xff\xfe.txt"), "a\nb.txt"],
)
def test_a_name_is_drawn_as_written(name, tmp_path):
    """Dollars and backslashes in a name are not mathtext or TeX (whatever matplotlibrc says); a
    name that is not UTF-8 is drawn with its escapes: the picture is written, with the name in its
    title."""
    from app.planning.textplan import cli

    script = tmp_path / name
    script.write_text("Xin chào thế giới.", encoding="utf-8")
    with matplotlib.rc_context({"text.usetex": True}):
        figure = timeline.figure(plan_script("Xin chào thế giới.", source=str(script)))
        title = figure._suptitle
        assert title.get_text().startswith(f"{timeline.title_name(name)}: 1 section, ")
        assert not title.get_parse_math() and not title.get_usetex()
        figure.canvas.draw()
        matplotlib.pyplot.close(figure)
    target = tmp_path / "plan.png"
    assert cli.main([str(script), "--timeline", str(target)], stdout=io.StringIO()) == 0
    assert target.read_bytes()[:4] == b"\x89PNG"


@pytest.mark.parametrize(
    ("seconds", "text"),
    [(0, "0:00"), (15, "0:15"), (90, "1:30"), (600, "10:00"), (3600, "1:00:00"), (5415, "1:30:15")],
)
def test_ticks_read_as_clock_times(seconds, text):
    assert timeline.tick_text(seconds) == text


def test_long_plans_tick_in_hours():
    plan = plan_script(_long_script(1600), source="long.txt")
    assert plan.total_seconds > 3600
    figure = timeline.figure(plan)
    try:
        figure.canvas.draw()
        axes = figure.axes[-1]
        low, high = axes.get_xlim()
        last = [
            t.get_text()
            for v, t in zip(axes.get_xticks(), axes.get_xticklabels(), strict=True)
            if low <= v <= high
        ]
        assert all(re.fullmatch(r"\d+:\d\d:\d\d", t) for t in last)
        assert figure.axes[-1].get_xlabel() == "time (h:mm:ss)"
        assert len(figure.axes) <= timeline.MAX_ROWS
    finally:
        matplotlib.pyplot.close(figure)


def test_command_modules_import_each_other_without_a_circle():
    """Every import between the command's modules, at the top or inside a function, follows one order."""
    folder = Path(textplan.__file__).parent
    names = {path.stem for path in folder.glob("*.py")} - {"__init__", "__main__"}
    edges: dict[str, set[str]] = {name: set() for name in names}
    for name in names:
        tree = ast.parse((folder / f"{name}.py").read_text(encoding="utf-8"))
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.module:
                if node.module == "app.planning.textplan":
                    edges[name] |= {alias.name for alias in node.names} & names
                elif node.module.startswith("app.planning.textplan."):
                    edges[name].add(node.module.rsplit(".", 1)[1])
            elif isinstance(node, ast.Import):
                for alias in node.names:
                    if alias.name.startswith("app.planning.textplan."):
                        edges[name].add(alias.name.rsplit(".", 1)[1])
    assert "cli" not in edges["timeline"] and "cli" not in edges.get("report", set())
    done: set[str] = set()

    def visit(name: str, path: tuple[str, ...]) -> None:
        assert name not in path, " -> ".join((*path, name))
        if name in done:
            return
        for other in sorted(edges[name]):
            visit(other, (*path, name))
        done.add(name)

    for name in sorted(names):
        visit(name, ())
