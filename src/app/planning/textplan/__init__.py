"""The planning command of app.planning.text: ``plan-script`` or ``python -m app.planning.textplan``."""

from app.planning.textplan.cli import Plan, Section, main, plan_document, plan_script, sample_script

__all__ = ["Plan", "Section", "main", "plan_document", "plan_script", "sample_script"]
