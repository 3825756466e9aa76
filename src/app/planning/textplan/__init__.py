"""The planning command of app.planning.text: ``plan-script`` or ``python -m app.planning.textplan``.

`plan_document_for(text, ...)` is one script's whole plan as JSON-ready
values: the unit of a batch, for any engine that runs Python functions.
"""

from app.planning.textplan.cli import main
from app.planning.textplan.core import (
    Plan,
    Section,
    plan_document,
    plan_document_for,
    plan_script,
    sample_script,
)

__all__ = ["Plan", "Section", "main", "plan_document", "plan_document_for", "plan_script", "sample_script"]
