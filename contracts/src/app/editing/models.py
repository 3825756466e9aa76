"""Editing enumerations used by ``app.planning.text`` (stand-in)."""

from __future__ import annotations

import enum


class ScriptSectionRole(enum.StrEnum):
    hook = "hook"
    context = "context"
    development = "development"
    climax = "climax"
    conclusion = "conclusion"
    call_to_action = "callToAction"


class VoiceStyle(enum.StrEnum):
    natural = "natural"
    news = "news"
    storytelling = "storytelling"


__all__ = ["ScriptSectionRole", "VoiceStyle"]
