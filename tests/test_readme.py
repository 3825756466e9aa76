"""The README's examples are real: its doctests pass and the command's output is current."""

from __future__ import annotations

import doctest
import io
import re
from pathlib import Path

from app.planning.textplan import cli

README = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")


def test_examples_run_as_shown():
    blocks = re.findall(r"```pycon\n(.*?)```", README, flags=re.S)
    assert blocks
    parser = doctest.DocTestParser()
    test = parser.get_doctest("\n".join(blocks), {}, "README.md", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    out = io.StringIO()
    runner.run(test, out=out.write)
    assert runner.failures == 0, out.getvalue()


def test_command_output_is_current():
    shown = re.search(r"```text\n\$ plan-script\n(.*?)```", README, flags=re.S)
    assert shown
    out = io.StringIO()
    assert cli.main([], stdout=out) == 0
    assert out.getvalue() == shown.group(1)
