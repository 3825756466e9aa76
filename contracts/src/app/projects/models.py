"""Project enumerations used by ``app.planning.text`` (stand-in)."""

from __future__ import annotations

import enum


class ScriptRevisionPermission(enum.StrEnum):
    preserve_exactly = "preserveExactly"
    normalize_only = "normalizeOnly"
    improve_without_changing_meaning = "improveWithoutChangingMeaning"
    freely_rewrite = "freelyRewrite"


__all__ = ["ScriptRevisionPermission"]
