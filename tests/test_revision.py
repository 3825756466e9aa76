"""Punctuation spacing and script revision by permission."""

from __future__ import annotations

import re
import types

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import NFD

from app.planning.contracts import ScriptRevisionChange
from app.projects.models import ScriptRevisionPermission as Permission

PRESERVE = "Không chỉnh sửa; giữ nguyên tuyệt đối kịch bản."
REWRITE = (
    "Planner cục bộ không viết lại nội dung; cần cấu hình AI provider để thực hiện chế độ chỉnh sửa này."
)
NOTHING = "Không phát hiện thay đổi ngôn ngữ an toàn; giữ nguyên kịch bản."
NORMALIZED = "Chỉ áp dụng chuẩn hóa ngôn ngữ xác định, không đổi từ ngữ hoặc ý nghĩa ("

# Pieces of generated scripts: prose, every character the clean-ups look at,
# literals and the beginnings of literals, abbreviations, decomposed letters.
PIECES = st.sampled_from(
    [
        *"aAbđĐếxy79 \t\n\r\f\v,.!?;:%…—–\"'”’»)]}/@-_(“\u00a0\u2028\u2029",
        " ",
        "  ",
        "\r\n",
        "https://a.test",
        "www.x.vn",
        "a@b.test",
        "mailto:c@d.vn",
        "tel:+84",
        "TS",
        "Tp.HCM",
        "v.v",
        "Nội",
        NFD("Việt"),
        "😀",
    ]
)
SCRIPTS = st.lists(PIECES, max_size=40).map("".join)


def changes_of(result):
    return [(change.kind, change.count) for change in result.changes]


# --------------------------------------------------------------------------
# Punctuation spacing


@pytest.mark.parametrize(
    ("text", "expected", "count"),
    [
        ("", "", 0),
        ("Xin chào ,bạn", "Xin chào, bạn", 2),
        ("x ;y", "x; y", 2),
        ("1 ,5", "1,5", 1),
        ("Lúc 10:30 giá 1,5 triệu", "Lúc 10:30 giá 1,5 triệu", 0),
        ("Ghi chú:xem", "Ghi chú: xem", 1),
        ("x:/y", "x:/y", 0),
        ("a,", "a,", 0),
        ("(a,)", "(a,)", 0),
        ("Hết.Tiếp", "Hết. Tiếp", 1),
        ("a.b", "a. b", 1),
        ("Thật sao?!Vâng", "Thật sao?! Vâng", 1),
        ("Chờ đã...thôi", "Chờ đã... thôi", 1),
        ("Chờ đã…thôi", "Chờ đã… thôi", 1),
        ("Anh nói: “Đi.”Rồi", "Anh nói: “Đi.” Rồi", 1),
        ("ok?)Tiếp", "ok?) Tiếp", 1),
        ("Thật ư?—Vâng", "Thật ư?—Vâng", 0),
        ("Vâng.,", "Vâng.,", 0),
        ("Tăng 5 %.", "Tăng 5%.", 1),
        ("Giá 5 %.", "Giá 5%.", 1),
        ("Số 3.14 và A.B", "Số 3.14 và A.B", 0),
        ("Gặp TS.Nam", "Gặp TS.Nam", 0),
        ("Đúng.  Sai", "Đúng.  Sai", 0),
        ('a,"b', 'a,"b', 0),
        ("Gửi a@b.test,rồi", "Gửi a@b.test, rồi", 1),
        ("Xem https://a.test/x,y:z;w", "Xem https://a.test/x,y:z;w", 0),
        ("Hết.\nTiếp", "Hết.\nTiếp", 0),
        ("a\u00a0,b", "a\u00a0, b", 1),
        ("a \t\t;b", "a; b", 2),
        (" ,x", ", x", 2),
        # A blank run right after an e-mail address or URI stays: without it
        # the mark would become part of the literal.
        ("Xem https://a.test ,rồi đi", "Xem https://a.test , rồi đi", 1),
        ("Gửi a@b.test .Sau đó", "Gửi a@b.test . Sau đó", 1),
        ("Gửi a@b.test\t;x", "Gửi a@b.test\t; x", 1),
        ("Xem www.a.vn .", "Xem www.a.vn .", 0),
        ("a@b.test x ,y", "a@b.test x, y", 2),
        # Closing punctuation after a sentence end may begin an e-mail address.
        ("Liên hệ…'an@b.vn'", "Liên hệ…'an@b.vn'", 0),
        ("Đi…}x@y.vn", "Đi…}x@y.vn", 0),
        ("Đi…)https://a.test", "Đi…) https://a.test", 1),
    ],
)
def test_punctuation_spacing_examples(mod, python_path, text, expected, count):
    assert mod._normalize_punctuation_spacing(text) == (expected, count)
    python_path()
    assert mod._normalize_punctuation_spacing(text) == (expected, count)


@pytest.mark.parametrize(
    "text",
    [
        "Xem https://a.test ,rồi đi",
        "Gửi a@b.test .Sau đó",
        "Gửi a@b.test  ;rồi https://x.vn/a?b=1 !",
        "Liên hệ…'an@b.vn'",
    ],
)
def test_blanks_after_a_literal_keep_it_whole(mod, text):
    spaced, _ = mod._normalize_punctuation_spacing(text)
    assert mod.find_missing_protected_tokens(text, spaced) == []
    revised = mod.revise_script(text, Permission.normalize_only).revised_script
    assert mod.find_missing_protected_tokens(text, revised) == []


def gap_edits(before, after):
    """Possible edit counts turning one white-space gap into another: the only
    edits are removing the blank run that ends a gap and putting one space
    into an empty gap."""
    if after == before:
        return {0, 2} if before == " " else {0}
    rest = before.rstrip(" \t")
    if after == rest:
        return {1}
    assert after == " " and rest == "", (before, after)
    return {2} if before else {1}


@settings(max_examples=400, deadline=None)
@given(SCRIPTS)
def test_spacing_edits_are_counted_and_spare_literals(mod, python_bodies, text):
    spaced, count = mod._normalize_punctuation_spacing(text)
    with python_bodies():
        assert mod._normalize_punctuation_spacing(text) == (spaced, count)

    # Only white space changes, gap by gap, and the count is the edits made.
    kept = [(i, c) for i, c in enumerate(text) if not c.isspace()]
    after = [(i, c) for i, c in enumerate(spaced) if not c.isspace()]
    assert [c for _, c in kept] == [c for _, c in after]
    gaps_before = re.split(r"\S", text)
    gaps_after = re.split(r"\S", spaced)
    low = high = 0
    for before, gap in zip(gaps_before, gaps_after, strict=True):
        options = gap_edits(before, gap)
        low += min(options)
        high += max(options)
    assert low <= count <= high and (count - low) % 2 == 0

    # An e-mail address or URI comes out in one piece.
    position = {i: j for (i, _), (j, _) in zip(kept, after, strict=True)}
    for start, end in mod._literal_spans(text):
        assert position[end - 1] - position[start] == end - 1 - start, (start, end)


def test_spacing_reads_its_collaborators_from_the_namespace(mod, monkeypatch):
    monkeypatch.setattr(mod, "_CLOSING_PUNCTUATION", "")
    assert mod._normalize_punctuation_spacing("Anh nói: “Đi.”Rồi") == ("Anh nói: “Đi. ”Rồi", 1)
    monkeypatch.undo()
    monkeypatch.setattr(mod, "_protected_literal_mask", lambda text: bytearray(len(text)))
    assert mod._normalize_punctuation_spacing("https://a.test/x,y ,z") == ("https://a. test/x, y, z", 4)
    monkeypatch.undo()
    monkeypatch.setattr(mod, "_is_protected_period", lambda text, index, protected: True)
    assert mod._normalize_punctuation_spacing("Hết.Tiếp?Vâng") == ("Hết.Tiếp? Vâng", 1)


def test_spacing_rejects_a_non_string(mod):
    with pytest.raises(TypeError):
        mod._normalize_punctuation_spacing(5)


# --------------------------------------------------------------------------
# Change records


@pytest.mark.parametrize(
    ("count", "expected"), [(0, []), (3, [("lineBreaks", 3)]), (-1, [("lineBreaks", -1)])]
)
def test_change_appends_only_nonzero_counts(mod, count, expected):
    changes = [ScriptRevisionChange(kind="x", count=1)]
    assert mod._change(changes, "lineBreaks", count) is None
    assert [(c.kind, c.count) for c in changes[1:]] == expected


def test_change_appends_to_any_list_like(mod):
    collected = types.SimpleNamespace(items=[])
    collected.append = collected.items.append
    mod._change(collected, "lineBreaks", 2)
    assert collected.items == [ScriptRevisionChange(kind="lineBreaks", count=2)]


# --------------------------------------------------------------------------
# Revision by permission

RAW = "a\r\nb  c\r\n\r\n\r\nd ,e"


@pytest.mark.parametrize(
    ("permission", "summary"),
    [
        (Permission.preserve_exactly, PRESERVE),
        ("preserveExactly", PRESERVE),
        (Permission.improve_without_changing_meaning, REWRITE),
        (Permission.freely_rewrite, REWRITE),
        ("freelyRewrite", REWRITE),
    ],
)
def test_modes_that_keep_the_script(mod, python_path, permission, summary):
    for _ in range(2):
        result = mod.revise_script(RAW, permission)
        assert result.original_script is RAW and result.revised_script is RAW
        assert result.revision_summary == summary
        assert result.changes == []
        assert result.revision_mode == permission
        python_path()


@settings(max_examples=200, deadline=None)
@given(SCRIPTS, st.sampled_from([Permission.preserve_exactly, Permission.freely_rewrite]))
def test_keeping_modes_return_the_very_text(mod, text, permission):
    result = mod.revise_script(text, permission)
    assert result.original_script is text and result.revised_script is text


@pytest.mark.parametrize(
    ("text", "revised", "changes"),
    [
        ("Xin chào", "Xin chào", []),
        ("a\r\nb", "a\nb", [("lineBreaks", 1)]),
        ("a\u2028b\u2029c\rd", "a\nb\nc\nd", [("lineBreaks", 3)]),
        ("a\r\n\r\n\r\nb", "a\n\nb", [("lineBreaks", 3), ("lineWhitespace", 1)]),
        ("  a  ", " a ", [("duplicateSpaces", 2)]),
        ("a\tb", "a\tb", []),
        ("a \t b", "a b", [("duplicateSpaces", 1)]),
        ("a\f\fb", "a b", [("duplicateSpaces", 1)]),
        ("a  \nb", "a\nb", [("duplicateSpaces", 1), ("lineWhitespace", 1)]),
        ("x\n  y", "x\ny", [("duplicateSpaces", 1), ("lineWhitespace", 1)]),
        ("a \n \nb", "a\n\nb", [("lineWhitespace", 2)]),
        ("a\n\n\n\nb", "a\n\nb", [("lineWhitespace", 1)]),
        ("a\n \n \n \nb", "a\n\nb", [("lineWhitespace", 4)]),
        ("a\n  ", "a\n", [("duplicateSpaces", 1), ("lineWhitespace", 1)]),
        ("a\n", "a\n", []),
        ("a\n\t", "a\n", [("lineWhitespace", 1)]),
        (NFD("Việt Nam"), "Việt Nam", [("unicodeNfc", 1)]),
        (
            "Xin chào ,bạn  ơi\r\n",
            "Xin chào, bạn ơi\n",
            [("lineBreaks", 1), ("duplicateSpaces", 1), ("punctuationSpacing", 2)],
        ),
        (
            NFD("Hà Nội ,") + "\r\r\n\n  x .y",
            "Hà Nội,\n\nx. y",
            [
                ("unicodeNfc", 1),
                ("lineBreaks", 2),
                ("duplicateSpaces", 1),
                ("lineWhitespace", 2),
                ("punctuationSpacing", 3),
            ],
        ),
    ],
)
def test_normalization_chain(mod, python_path, text, revised, changes):
    for _ in range(2):
        result = mod.revise_script(text, Permission.normalize_only)
        assert result.original_script is text
        assert result.revised_script == revised
        assert changes_of(result) == changes
        assert result.revision_mode is Permission.normalize_only
        if changes:
            details = ", ".join(f"{kind}: {count}" for kind, count in changes)
            assert result.revision_summary == NORMALIZED + details + ")."
        else:
            assert result.revision_summary == NOTHING
        python_path()


def test_summary_of_the_sample(mod):
    result = mod.revise_script("Xin chào ,bạn  ơi\r\n", "normalizeOnly")
    assert result.revision_summary.endswith("(lineBreaks: 1, duplicateSpaces: 1, punctuationSpacing: 2).")
    assert result.revision_mode is Permission.normalize_only


def test_each_call_gets_a_new_changes_list(mod):
    first = mod.revise_script("a", Permission.preserve_exactly)
    second = mod.revise_script("a", Permission.preserve_exactly)
    assert first.changes is not second.changes


class Explosive:
    def __eq__(self, other):
        raise RuntimeError("compared")

    __hash__ = object.__hash__


@pytest.mark.parametrize("host", [False, True])
def test_text_is_checked_before_the_permission(mod, python_path, host):
    if host:
        python_path()
    with pytest.raises(UnicodeEncodeError):
        mod.revise_script("a\ud800", Explosive())
    with pytest.raises(RuntimeError, match="compared"):
        mod.revise_script("a", Explosive())
    with pytest.raises(AttributeError):
        mod.revise_script(5, Permission.preserve_exactly)


def test_a_value_equal_to_no_member_normalizes(mod):
    class Other(str):
        pass

    result = mod.revise_script("a\r\nb", Other("normalizeOnly"))
    assert result.revised_script == "a\nb"


def test_revision_reads_its_collaborators_from_the_namespace(mod, monkeypatch):
    calls = []
    monkeypatch.setattr(mod, "_change", lambda changes, kind, count: calls.append((kind, count)))
    monkeypatch.setattr(mod, "_normalize_punctuation_spacing", lambda text: (text + "!", 7))
    result = mod.revise_script("a\r\nb", Permission.normalize_only)
    assert calls == [
        ("unicodeNfc", 0),
        ("lineBreaks", 1),
        ("duplicateSpaces", 0),
        ("lineWhitespace", 0),
        ("punctuationSpacing", 7),
    ]
    assert result.revised_script == "a\nb!" and result.changes == []
    assert result.revision_summary == NOTHING

    monkeypatch.setattr(
        mod,
        "ScriptRevisionPermission",
        types.SimpleNamespace(
            preserve_exactly="keep", improve_without_changing_meaning="x", freely_rewrite="y"
        ),
    )
    monkeypatch.setattr(mod, "ScriptRevisionResult", lambda **fields: fields)
    assert mod.revise_script("a  b", "keep")["revision_summary"] == PRESERVE
    assert mod.revise_script("a  b", "preserveExactly")["revised_script"] == "a b!"


@settings(max_examples=400, deadline=None)
@given(SCRIPTS, st.booleans())
def test_revision_native_and_python_bodies_agree(mod, python_bodies, text, nfd):
    if nfd:
        text = NFD(text)
    result = mod.revise_script(text, Permission.normalize_only)
    with python_bodies():
        assert mod.revise_script(text, Permission.normalize_only) == result
    # Each kind counts real work: none recorded means nothing changed.
    if not result.changes:
        assert result.revised_script == text
