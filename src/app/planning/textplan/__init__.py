"""The planning command of app.planning.text: ``plan-script`` or ``python -m app.planning.textplan``.

`plan_document_for(text, ...)` is one script's whole plan as JSON-ready
values: the unit of a batch, for any engine that runs Python functions.

Importing the package imports nothing else: the public names below are
loaded from `core` and `cli` on first use, so that `run`, the command's entry
point, is already guarding against an interrupt while the library, its
contract modules and pydantic are being imported.
"""

import sys

TYPE_CHECKING = False  # typing itself is not imported for this
if TYPE_CHECKING:
    from app.planning.textplan.cli import main
    from app.planning.textplan.core import (
        Plan,
        Section,
        TokenLoss,
        plan_document,
        plan_document_for,
        plan_script,
        sample_script,
    )

__all__ = [
    "Plan",
    "Section",
    "TokenLoss",
    "main",
    "plan_document",
    "plan_document_for",
    "plan_script",
    "run",
    "sample_script",
]

_HOMES = {
    "Plan": "core",
    "Section": "core",
    "TokenLoss": "core",
    "plan_document": "core",
    "plan_document_for": "core",
    "plan_script": "core",
    "sample_script": "core",
    "main": "cli",
}

_INTERRUPTED = 130


def __getattr__(name: str) -> object:
    home = _HOMES.get(name)
    if home is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(f"{__name__}.{home}"), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_HOMES))


def _interrupted() -> None:
    signal = sys.modules.get("signal")
    if signal is not None:  # another interrupt ends the process at once, silently
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    err = sys.stderr
    if err is not None:
        try:
            err.write("plan-script: interrupted\n")
            err.flush()
        except (OSError, ValueError):
            pass
    sys.exit(_INTERRUPTED)


def run() -> None:
    """The console entry point.

    While the command's modules are imported (the library, its contract
    modules, pydantic) an interrupt is only noted: once they are in place the
    command says so in one line and ends with status 130, instead of a
    KeyboardInterrupt surfacing from the middle of some module's import.  A
    second interrupt meanwhile ends the process at once, as the signal's
    default does.  Where the interrupt signal was ignored on entry it stays
    ignored.
    """
    try:
        import signal

        noted: list[int] = []

        def note(signum: int, frame: object) -> None:
            noted.append(signum)
            signal.signal(signal.SIGINT, signal.SIG_DFL)

        held = signal.getsignal(signal.SIGINT) is signal.default_int_handler
        if held:
            signal.signal(signal.SIGINT, note)
        try:
            from app.planning.textplan import cli
        finally:
            if held:
                signal.signal(signal.SIGINT, signal.default_int_handler)
        if noted:
            _interrupted()
        cli.run()
    except KeyboardInterrupt:
        _interrupted()
