# Host-path bodies of the roles functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.
# Each def with a return annotation also declares the module function of its
# name: parameters, annotations, defaults and docstring (tools/embed_python.py).

from __future__ import annotations


def _contains_phrase(text: str, phrases: tuple[str, ...]) -> bool:
    lowered = _key(text)
    for phrase in phrases:
        if re.search("(?<!\\w)" + re.escape(phrase) + "(?!\\w)", lowered):
            return True
    return False


def assign_section_roles(spans: list[TextSpan], durations: list[DurationEstimate]) -> list[ScriptSectionRole]:
    if len(spans) != len(durations):
        raise ValueError("Số duration estimate phải khớp số section.")
    roles = [None] * len(spans)

    for index, span in enumerate(spans):
        text = span.text
        if _contains_phrase(text, _CTA_PHRASES):
            roles[index] = ScriptSectionRole.call_to_action
        elif _contains_phrase(text, _CLIMAX_PHRASES):
            roles[index] = ScriptSectionRole.climax

    if roles and roles[0] is None:
        text = spans[0].text
        lowered = _key(text.lstrip())
        attention_marker = (
            "?" in text or "!" in text or any(lowered.startswith(prefix) for prefix in _HOOK_PREFIXES)
        )
        short_enough = len(text) <= 180 or durations[0].seconds <= 6
        if attention_marker and short_enough:
            roles[0] = ScriptSectionRole.hook

    conclusion_index = None
    for index in range(len(roles) - 1, -1, -1):
        if roles[index] is not ScriptSectionRole.call_to_action:
            conclusion_index = index
            break
    if (
        conclusion_index is not None
        and roles[conclusion_index] is None
        and _contains_phrase(spans[conclusion_index].text, _CONCLUSION_PHRASES)
    ):
        roles[conclusion_index] = ScriptSectionRole.conclusion

    if len(roles) >= 2:
        for index, role in enumerate(roles):
            if role is None:
                roles[index] = ScriptSectionRole.context
                break

    for index, role in enumerate(roles):
        if role is None:
            roles[index] = ScriptSectionRole.development
    return roles
