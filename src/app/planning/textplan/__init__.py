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
_USAGE = 2

# The modules the command needs from outside this distribution, and how a clone installs them.
_CONTRACT_MODULES = ("app.planning.contracts", "app.editing.models", "app.projects.models")
_CONTRACTS_INSTALL = "from a clone of the project: pip install ./contracts"
_PROJECT_INSTALL = "from a clone of the project: pip install . ./contracts"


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


def _end(message: str, status: int) -> None:
    err = sys.stderr
    if err is not None:
        try:
            err.write(f"plan-script: {message}\n")
            err.flush()
        except (OSError, ValueError):
            pass
    sys.exit(status)


def _interrupted() -> None:
    signal = sys.modules.get("signal")
    if signal is not None:  # another interrupt ends the process at once, silently
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    _end("interrupted", _INTERRUPTED)


def _is_within(name: str, module: str) -> bool:
    """Whether importing `module` imports `name` (itself or a package above it) or below it."""
    return name == module or module.startswith(name + ".") or name.startswith(module + ".")


def _missing(error: ImportError) -> str:
    """One line: what the command could not import and how to install it."""
    name = error.name or ""
    if isinstance(error, ModuleNotFoundError) and any(_is_within(name, m) for m in _CONTRACT_MODULES):
        return (
            f"the contract modules ({', '.join(_CONTRACT_MODULES)}) are not installed: "
            f"{name} cannot be imported; {_CONTRACTS_INSTALL}"
        )
    if isinstance(error, ModuleNotFoundError) and _is_within(name, "pydantic"):
        return f"pydantic, which the contract modules need, is not installed; {_CONTRACTS_INSTALL}"
    reason = " ".join(str(error).split())
    if isinstance(error, ModuleNotFoundError) and name:
        return f"{name} cannot be imported ({reason}); {_PROJECT_INSTALL}"
    return f"the command cannot be loaded: {reason}"


def run() -> None:
    """The console entry point.

    While the command's modules are imported (the library, its contract
    modules, pydantic) an interrupt is only noted: once they are in place the
    command says so in one line and ends with status 130, instead of a
    KeyboardInterrupt surfacing from the middle of some module's import.  A
    second interrupt meanwhile ends the process at once, as the signal's
    default does.  Where the interrupt signal was ignored on entry it stays
    ignored.  A module that cannot be imported (the contract modules, pydantic)
    is one line naming it and how to install it, and status 2.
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
        failure = None
        try:
            from app.planning.textplan import cli
        except ImportError as error:
            failure = error
        finally:
            if held:
                signal.signal(signal.SIGINT, signal.default_int_handler)
        if noted:
            _interrupted()
        if failure is not None:
            _end(f"error: {_missing(failure)}", _USAGE)
        cli.run()
    except KeyboardInterrupt:
        _interrupted()
