"""The loading rules under repetition and threads, and rebinding under threads.

The loading scenarios run in fresh interpreters (the module loads once per
process); each ends by printing the answers of a few calls, which must equal
the ones of this process.  Rebinding runs here: while one thread flips a
module name between its import-time object and another value, every call in
the other threads must give the answer of one binding or the other.
"""

from __future__ import annotations

import decimal
import re
import subprocess
import sys
import textwrap

import pytest
import support

import app.planning.text as text_module

# Defines answers(module): a few calls over every unit, as one string.
ANSWERS = textwrap.dedent(
    """
    def answers(module):
        sample = "Gặp Dr. Minh ở phố Hàng Bạc lúc 10:30, giá 1,5 USD; xem https://x.vn!\\n\\nHết."
        sections = module.segment_vietnamese_text(sample, 120)
        estimates = [module.estimate_vietnamese_duration(s) for s in sections]
        revision = module.revise_script(sample, module.ScriptRevisionPermission.normalize_only)
        return repr([
            module._key("ĐÀ Nẵng"),
            module.extract_protected_tokens(sample, ("Minh",)),
            module.find_missing_protected_tokens(sample, "Gặp Minh"),
            revision.revised_script,
            [(s.start, s.end, str(s.boundary_after)) for s in sections],
            [e.seconds for e in estimates],
            [str(r) for r in module.assign_section_roles(sections, estimates)],
            module.extract_search_terms(sample),
        ])
    """
)
SECOND_INTERPRETER = (
    "Interpreter change detected - this module can only be loaded into one interpreter per process."
)
SECOND_MODULE = "Module 'text' has already been imported. Re-initialisation is not supported."


def _expected_answers():
    namespace = {}
    exec(ANSWERS, namespace)
    return namespace["answers"](text_module)


def _run(*scripts):
    """Runs each script in its own interpreter, all at once; their outputs."""
    processes = [
        subprocess.Popen(
            [sys.executable, "-c", ANSWERS + textwrap.dedent(script)],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        for script in scripts
    ]
    outputs = []
    for process in processes:
        out, err = process.communicate(timeout=300)
        assert process.returncode == 0, err
        outputs.append(out.splitlines())
    return outputs


def test_second_interpreter_refused_again_and_again():
    (lines,) = _run(
        f"""
        import sys
        import _xxsubinterpreters as interpreters
        import app.planning.text as text
        first = answers(text)
        for _ in range(20):
            interpreter = interpreters.create()
            for _ in range(3):
                try:
                    interpreters.run_string(interpreter, "import app.planning.text")
                except interpreters.RunFailedError as error:
                    assert {SECOND_INTERPRETER!r} in str(error), error
                else:
                    raise AssertionError("loaded into a second interpreter")
            interpreters.destroy(interpreter)
            assert sys.modules["app.planning.text"] is text
            assert answers(text) == first
        print(first)
        """
    )
    assert lines == [_expected_answers()]


def test_second_module_object_refused_again_and_again():
    (lines,) = _run(
        f"""
        import importlib, importlib.util, sys
        found = importlib.util.find_spec("app.planning.text")
        modules = [importlib.util.module_from_spec(found) for _ in range(30)]
        text = modules[0]
        found.loader.exec_module(text)
        sys.modules["app.planning.text"] = text
        namespace = dict(vars(text))
        first = answers(text)
        for other in modules[1:]:
            assert other is not text
            try:
                found.loader.exec_module(other)
            except RuntimeError as error:
                assert str(error) == {SECOND_MODULE!r}, error
            else:
                raise AssertionError("executed into a second module object")
            assert answers(text) == first
            # Further import requests get the same module; its body does not
            # run again, so a rebound name stays rebound.
            assert importlib.util.module_from_spec(found) is text
            text._STOPWORDS = frozenset()
            assert importlib.reload(text) is text and text._STOPWORDS == frozenset()
            text._STOPWORDS = namespace["_STOPWORDS"]
            del sys.modules["app.planning.text"]
            assert importlib.import_module("app.planning.text") is text
            assert all(vars(text)[name] is value for name, value in namespace.items() if name[:2] != "__")
        print(first)
        """
    )
    assert lines == [_expected_answers()]


def test_failed_imports_then_a_good_one():
    (lines,) = _run(
        """
        import importlib, sys, types
        import app.editing.models, app.planning.contracts, app.projects.models
        real = {name: sys.modules[name] for name in
                ("app.editing.models", "app.planning.contracts", "app.projects.models")}
        missing = [("app.editing.models", "ScriptSectionRole"), ("app.editing.models", "VoiceStyle"),
                   ("app.projects.models", "ScriptRevisionPermission")]
        missing += [("app.planning.contracts", name) for name in (
            "DEFAULT_MAX_SECTION_CHARS", "MAX_MAX_SECTION_CHARS", "MAX_SECTION_COUNT",
            "MIN_MAX_SECTION_CHARS", "DurationEstimate", "LocalPlannerError",
            "ScriptRevisionChange", "ScriptRevisionResult", "TextBoundary", "TextSpan")]

        class Styles:
            # VoiceStyle whose member `natural` cannot be read the n-th time:
            # once while the constants are built, once for a function default.
            def __init__(self, failing):
                self.reads, self.failing = 0, failing
            def __getattr__(self, name):
                if name == "natural":
                    self.reads += 1
                    if self.reads == self.failing:
                        raise AttributeError(name)
                return getattr(real["app.editing.models"].VoiceStyle, name)

        def fake(module_name, **changes):
            module = types.ModuleType(module_name)
            module.__dict__.update(vars(real[module_name]))
            for name, value in changes.items():
                if value is None:
                    del module.__dict__[name]
                else:
                    module.__dict__[name] = value
            return module

        def fails(module_name, expected, **changes):
            sys.modules[module_name] = fake(module_name, **changes)
            try:
                importlib.import_module("app.planning.text")
            except (ImportError, AttributeError) as error:
                assert (type(error), str(error)) == expected, error
            else:
                raise AssertionError("imported with " + repr(changes))
            finally:
                sys.modules[module_name] = real[module_name]
            assert "app.planning.text" not in sys.modules

        for _ in range(3):
            for module_name, name in missing:
                fails(module_name, (ImportError, "cannot import name " + name), **{name: None})
            for failing in (1, 2):
                fails("app.editing.models", (AttributeError, "natural"), VoiceStyle=Styles(failing))
        import app.planning.text as text
        print(answers(text))
        # Once loaded, a broken sibling no longer matters: the body never runs again.
        sys.modules["app.planning.contracts"] = fake("app.planning.contracts", TextSpan=None)
        del sys.modules["app.planning.text"]
        assert importlib.import_module("app.planning.text") is text
        sys.modules["app.planning.contracts"] = real["app.planning.contracts"]
        print(answers(text))
        """
    )
    assert lines == [_expected_answers()] * 2


@pytest.mark.parametrize(
    "first", ["", "import app.planning.contracts, app.editing.models, app.projects.models"]
)
def test_threads_importing_at_once_get_one_module(first):
    script = f"""
        import importlib, sys, threading
        {first}
        sys.setswitchinterval(1e-6)
        barrier = threading.Barrier(12)
        got = [None] * 12

        def load(number):
            barrier.wait()
            try:
                got[number] = importlib.import_module("app.planning.text")
            except BaseException as error:
                got[number] = error

        threads = [threading.Thread(target=load, args=(n,)) for n in range(12)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert all(module is sys.modules["app.planning.text"] for module in got), got
        print(answers(got[0]))
        """
    outputs = _run(*[script] * 4)
    assert outputs == [[_expected_answers()]] * 4


# ---------------------------------------------------------------------------
# Rebinding while other threads call.  Each new value is chosen so that the
# host path reads the name only once where it decides anything, so that a
# call sees one binding or the other.

m = text_module
D = decimal.Decimal
_tokens = m._tokens


def _rates():
    return {style: rate + D(1) for style, rate in m.STYLE_RATES.items()}


def _pauses():
    return {**m.PAUSE_SECONDS, "terminal": D("1.00")}


def _stopwords():
    return m._STOPWORDS - {"những"}


def _fewer_tokens():
    return lambda text: _tokens(text)[1:]


def _numbers():
    return re.compile(r"(?<![\w])\d+(?![\w])")


REBINDINGS = [
    (
        "STYLE_RATES",
        _rates,
        [
            (m.estimate_vietnamese_duration, "Gặp Dr. Minh lúc 10:30, giá 1,5 triệu; xem — hết!"),
            (m.estimate_vietnamese_duration, "Một hai ba bốn năm", m.VoiceStyle.news),
        ],
    ),
    ("PAUSE_SECONDS", _pauses, [(m.estimate_vietnamese_duration, "Một. Hai! Ba? Bốn năm sáu.")]),
    ("_STOPWORDS", _stopwords, [(m.extract_search_terms, "Những cây cầu ở Huế rất đẹp", 10)]),
    (
        "_tokens",
        _fewer_tokens,
        [
            (m.estimate_vietnamese_duration, "Một hai ba bốn năm sáu"),
            (m.extract_search_terms, "Sông Hồng, Hà Nội: phố cổ Hàng Bạc và chợ Đồng Xuân"),
        ],
    ),
    ("_NUMBER_PATTERN", _numbers, [(m.extract_protected_tokens, "Giá 1,5 và 20% nhé, số 7.")]),
]


@pytest.mark.parametrize(("name", "make", "calls"), REBINDINGS, ids=[r[0] for r in REBINDINGS])
def test_rebinding_while_other_threads_call(mod, fast_switching, name, make, calls):
    original = getattr(mod, name)
    thunks = [lambda call=call: support.outcome(*call) for call in calls]
    outcome = support.rebind_while_calling(mod, name, make(), thunks, callers=8, rounds=200)
    assert all(a != b for a, b in zip(outcome.old, outcome.new, strict=True))
    assert getattr(mod, name) is original
    assert outcome.wrong == []
    assert outcome.seen == {"old", "new"}
    assert [support.outcome(*call) for call in calls] == outcome.old
