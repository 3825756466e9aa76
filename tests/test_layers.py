"""The source folders are the library's layers (tools/check_layers.py)."""

import importlib.util
from pathlib import Path

import pytest

TOOL = Path(__file__).resolve().parent.parent / "tools" / "check_layers.py"
loader = importlib.util.spec_from_file_location("check_layers", TOOL)
check_layers = importlib.util.module_from_spec(loader)
loader.loader.exec_module(check_layers)


def test_the_library_includes_only_downward_and_without_cycles():
    assert check_layers.problems() == []


@pytest.mark.parametrize(
    ("files", "expected"),
    [
        ({"core/a.hpp": '#include "binding/b.hpp"', "binding/b.hpp": ""}, "above or beside its layer"),
        ({"simd/a.hpp": '#include "core/b.hpp"', "core/b.hpp": ""}, "above or beside its layer"),
        ({"probe/a.cpp": '#include "binding/b.hpp"', "binding/b.hpp": ""}, "above or beside its layer"),
        ({"core/a.hpp": '#include "core/b.hpp"', "core/b.hpp": '#include "core/a.hpp"'}, "include cycle"),
        (
            {
                "core/a.hpp": "",
                "core/a.cpp": '#include "core/b.hpp"',
                "core/b.hpp": '#include "core/a.hpp"',
            },
            "room cycle",
        ),
        ({"loose.cpp": ""}, "not in a layer's folder"),
        ({"core/a.cpp": '#include "core/gone.hpp"'}, "no file of the library"),
    ],
)
def test_what_the_check_refuses(tmp_path, files, expected):
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text + "\n", encoding="utf-8")
    found = check_layers.problems(tmp_path)
    assert any(expected in line for line in found), found
