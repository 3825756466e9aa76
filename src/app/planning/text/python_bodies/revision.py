# Host-path bodies of the revision functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.
# Each def with a return annotation also declares the module function of its
# name: parameters, annotations, defaults and docstring (tools/embed_python.py).

from __future__ import annotations


def _change(changes: list[ScriptRevisionChange], kind: str, count: int) -> None:
    if count == 0:
        return None
    changes.append(ScriptRevisionChange(kind=kind, count=count))
    return None


def _normalize_punctuation_spacing(text: str) -> tuple[str, int]:
    count = 0

    # Step 1: blanks in front of a mark go, except a run that directly follows
    # an e-mail address or URI: removing it would glue the mark onto the
    # literal and change what the literal reads.
    matches = re.finditer(r"[ \t]+([,.!?;:%…])", text)
    protected = _protected_literal_mask(text)
    pieces = []
    last = 0
    for match in matches:
        start = match.start()
        if start > 0 and protected[start - 1]:
            continue
        pieces.append(text[last:start])
        last = match.start(1)
        count += 1
    pieces.append(text[last:])
    text = "".join(pieces)

    # Step 2: one space after a clause mark glued to the next word.
    protected = _protected_literal_mask(text)
    output = []
    length = len(text)
    for index in range(length):
        character = text[index]
        output.append(character)
        if character not in (",", ";", ":"):
            continue
        if index + 1 >= length:
            continue
        if protected[index]:
            continue
        following = text[index + 1]
        if following.isspace() or following in _CLOSING_PUNCTUATION:
            continue
        previous = text[index - 1] if index > 0 else ""
        if character == ":" and (following == "/" or (previous.isdigit() and following.isdigit())):
            continue
        if character == "," and previous.isdigit() and following.isdigit():
            continue
        output.append(" ")
        count += 1
    text = "".join(output)

    # Step 3: one space after a sentence end glued to the next word.
    protected = _protected_literal_mask(text)
    output = []
    length = len(text)
    index = 0
    while index < length:
        character = text[index]
        output.append(character)
        if (
            character not in (".", "!", "?", "\u2026")
            or protected[index]
            or (character == "." and _is_protected_period(text, index, protected))
        ):
            index += 1
            continue
        index += 1
        while index < length and text[index] in (".", "!", "?", "\u2026") and not protected[index]:
            output.append(text[index])
            index += 1
        while index < length and text[index] in _CLOSING_PUNCTUATION:
            output.append(text[index])
            index += 1
        # The closing run may reach into an e-mail address (an apostrophe or
        # "}" can begin its local part): no space goes inside the literal.
        if (
            index < length
            and not text[index].isspace()
            and text[index] not in (",", ".", ";", ":", "!", "?", "%", "\u2026", "\u2014", "\u2013")
            and not (protected[index - 1] and protected[index])
        ):
            output.append(" ")
            count += 1

    return "".join(output), count


def revise_script(
    text: str,
    permission: ScriptRevisionPermission,
    *,
    # The summaries, declared once here (the native body reads them by name).
    _preserved="Không chỉnh sửa; giữ nguyên tuyệt đối kịch bản.",
    _not_rewritten=(
        "Planner cục bộ không viết lại nội dung; cần cấu hình AI provider để thực hiện chế độ chỉnh sửa này."
    ),
    _normalized=("Chỉ áp dụng chuẩn hóa ngôn ngữ xác định, không đổi từ ngữ hoặc ý nghĩa (", ")."),
    _unchanged="Không phát hiện thay đổi ngôn ngữ an toàn; giữ nguyên kịch bản.",
) -> ScriptRevisionResult:
    """Apply only the explicitly permitted deterministic text operations."""
    text.encode("utf-8")
    if permission == ScriptRevisionPermission.preserve_exactly:
        return ScriptRevisionResult(
            original_script=text,
            revised_script=text,
            revision_mode=permission,
            revision_summary=_preserved,
            changes=[],
        )
    if (
        permission == ScriptRevisionPermission.improve_without_changing_meaning
        or permission == ScriptRevisionPermission.freely_rewrite
    ):
        return ScriptRevisionResult(
            original_script=text,
            revised_script=text,
            revision_mode=permission,
            revision_summary=_not_rewritten,
            changes=[],
        )

    changes = []
    revised = unicodedata.normalize("NFC", text)
    _change(changes, "unicodeNfc", 1 if revised != text else 0)

    revised, line_break_count = re.subn(r"\r\n?|\u2028|\u2029", "\n", revised)
    _change(changes, "lineBreaks", line_break_count)

    revised, duplicate_space_count = re.subn(r"[ \t\f\v]{2,}", " ", revised)
    _change(changes, "duplicateSpaces", duplicate_space_count)

    revised, trailing_line_space_count = re.subn(r"[ \t]+\n", "\n", revised)
    revised, leading_line_space_count = re.subn(r"\n[ \t]+", "\n", revised)
    revised, blank_line_count = re.subn(r"\n{3,}", "\n\n", revised)
    _change(
        changes,
        "lineWhitespace",
        trailing_line_space_count + leading_line_space_count + blank_line_count,
    )

    revised, punctuation_count = _normalize_punctuation_spacing(revised)
    _change(changes, "punctuationSpacing", punctuation_count)

    if changes:
        details = ", ".join(f"{change.kind}: {change.count}" for change in changes)
        summary = _normalized[0] + details + _normalized[1]
    else:
        summary = _unchanged

    return ScriptRevisionResult(
        original_script=text,
        revised_script=revised,
        revision_mode=permission,
        revision_summary=summary,
        changes=changes,
    )
