"""Fuzz script revision: punctuation spacing, the change list, revise_script.

Run through tools/fuzz.sh; extra arguments go to libFuzzer.
"""

from __future__ import annotations

import unicodedata

import fuzzlib as f
from fuzzlib import check, mod

Permission = mod.ScriptRevisionPermission
UNCHANGED_MODES = {
    Permission.preserve_exactly: "Không chỉnh sửa; giữ nguyên tuyệt đối kịch bản.",
    Permission.improve_without_changing_meaning: (
        "Planner cục bộ không viết lại nội dung; cần cấu hình AI provider để thực hiện chế độ chỉnh sửa này."
    ),
}
UNCHANGED_MODES[Permission.freely_rewrite] = UNCHANGED_MODES[Permission.improve_without_changing_meaning]
KINDS = ["unicodeNfc", "lineBreaks", "duplicateSpaces", "lineWhitespace", "punctuationSpacing"]
NO_CHANGE = "Không phát hiện thay đổi ngôn ngữ an toàn; giữ nguyên kịch bản."
CHANGED = "Chỉ áp dụng chuẩn hóa ngôn ngữ xác định, không đổi từ ngữ hoặc ý nghĩa ({})."


class HostList(list):
    pass


def without(value, characters):
    return "".join(c for c in value if c not in characters)


def punctuation_spacing(fdp):
    value = f.text(fdp)
    result = f.both(mod._normalize_punctuation_spacing, [value], ())
    f.same(result, f.python_outcome(mod._normalize_punctuation_spacing, value), "Python bodies", value)
    spaced, count = result[1]
    # Only spaces and tabs go or come.
    f.same(without(spaced, " \t"), without(value, " \t"), "not only blanks changed", value, spaced)
    # An edit may undo another ("0 ,%" loses a blank and gains one): a count
    # without a change is possible, a change without a count is not.
    check(count >= 0 and (count > 0 or spaced == value), "count", value, spaced, count)


def revise(fdp):
    value = f.text(fdp)
    permission = fdp.PickValueInList(list(Permission))
    result = f.both(mod.revise_script, [value, permission], UnicodeEncodeError)
    f.same(result, f.python_outcome(mod.revise_script, value, permission), "Python bodies", value, permission)
    if result[0] == "raise":
        check(any(0xD800 <= ord(c) < 0xE000 for c in value), result)
        return
    record = result[1]
    check(record.original_script == value and record.revision_mode == permission, record)
    if permission in UNCHANGED_MODES:
        check(record.revised_script == value and record.changes == [], record)
        check(record.revision_summary == UNCHANGED_MODES[permission], record)
        return
    revised = record.revised_script
    composed = unicodedata.normalize("NFC", value)
    # Only white space changes, apart from the composition.
    f.same("".join(revised.split()), "".join(composed.split()), "not only white space changed", value)
    kinds = [change.kind for change in record.changes]
    check(kinds == [kind for kind in KINDS if kind in kinds], "kinds out of order", kinds)
    check(all(change.count > 0 for change in record.changes), record.changes)
    check(("unicodeNfc" in kinds) == (composed != value), "NFC change", value)
    check(bool(kinds) or revised == value, "a change without a record", value, record)
    details = ", ".join(f"{change.kind}: {change.count}" for change in record.changes)
    summary = CHANGED.format(details) if kinds else NO_CHANGE
    f.same(record.revision_summary, summary, "summary")
    check("\r" not in revised and "\u2028" not in revised and "\u2029" not in revised, revised)
    check("\n\n\n" not in revised and "  " not in revised, "blank runs left", value, revised)


def change(fdp):
    kind = fdp.PickValueInList(KINDS + ["", "x"])
    count = fdp.PickValueInList([0, 1, 2, -1, 10**20, True, False])
    # The native body takes an exact list only: a subclass goes to the host path.
    native, host = [], HostList()
    first = f.expect(f.outcome(mod._change, native, kind, count), ValueError, "_change")
    second = f.outcome(mod._change, host, kind, count)
    f.same(first, second, "_change", kind, count)
    f.same(native, host, "_change list", kind, count)
    check(len(native) == (0 if first[0] == "raise" or count == 0 else 1), native, count)


ODD = f.odd_call(["_change", "_normalize_punctuation_spacing", "revise_script"])

OPERATIONS = [ODD, punctuation_spacing, revise, revise, change]

if __name__ == "__main__":
    f.run(f.dispatch(OPERATIONS))
