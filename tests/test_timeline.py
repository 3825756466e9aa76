"""The --timeline picture: a legend clear of the axis, numbers only where they fit, legible at 500 sections;
and the command's modules importing one another without a circle."""

from __future__ import annotations

import ast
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


@pytest.mark.parametrize("sentences", [0, 500])
def test_legend_clear_of_the_axis_and_labels_inside_their_bars(sentences, tmp_path):
    script = sample_script() if sentences == 0 else _long_script(sentences)
    plan = plan_script(script, source="script")
    if sentences:
        assert len(plan.sections) == sentences
    figure = timeline.figure(plan)
    try:
        figure.canvas.draw()
        renderer = figure.canvas.get_renderer()
        (axes,) = [a for a in figure.axes if a.get_legend() is not None]
        legend = axes.get_legend().get_window_extent(renderer)
        frame = axes.get_window_extent(renderer)
        xlabel = axes.xaxis.label.get_window_extent(renderer)
        assert axes.xaxis.label.get_text() == "seconds"
        assert not _overlap(legend, xlabel)
        assert not _overlap(legend, frame)
        for tick in axes.get_xticklabels():
            if tick.get_text():
                assert not _overlap(legend, tick.get_window_extent(renderer))
        assert not _overlap(legend, axes.title.get_window_extent(renderer))
        canvas = figure.bbox
        assert canvas.x0 <= legend.x0 and legend.x1 <= canvas.x1 + 1

        (bars,) = [c for c in axes.collections if c.get_gid() == "sections"]
        paths = bars.get_paths()
        assert len(paths) == len(plan.sections)
        labels = {text.get_text(): text for text in axes.texts}
        start = 0.0
        for section, path in zip(plan.sections, paths, strict=True):
            left, right = path.vertices[:, 0].min(), path.vertices[:, 0].max()
            assert (left, right - left) == pytest.approx((start, float(section.duration.seconds)))
            start += float(section.duration.seconds)
            label = labels.get(str(section.number))
            if label is not None:
                inside = label.get_window_extent(renderer)
                (x0, _), (x1, _) = axes.transData.transform([(left, 0), (right, 0)])
                assert x0 <= inside.x0 and inside.x1 <= x1
        if sentences:
            # Too narrow for every number: section numbers run along the top instead.
            assert len(axes.texts) < len(plan.sections)
            (top,) = axes.child_axes
            numbers = [int(t.get_text()) for t in top.get_xticklabels()]
            assert numbers[0] == 1 and numbers[-1] <= len(plan.sections) and 5 <= len(numbers) <= 13
        else:
            assert len(axes.texts) == len(plan.sections)
    finally:
        matplotlib.pyplot.close(figure)
    target = tmp_path / "t.png"
    timeline.draw(plan, target)
    assert target.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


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
