"""Section roles and the whole-word phrase test."""

from __future__ import annotations

import re
import types

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import NFD

from app.editing.models import ScriptSectionRole as R
from app.planning.contracts import TextBoundary, TextSpan

MISMATCH = "Số duration estimate phải khớp số section."


def section(text):
    return TextSpan(start=0, end=len(text), text=text, boundary_after=TextBoundary.sentence)


def seconds(value):
    return types.SimpleNamespace(seconds=value)


def roles_of(mod, texts, durations=None):
    durations = [seconds(3)] * len(texts) if durations is None else durations
    return mod.assign_section_roles([section(text) for text in texts], durations)


# ---------------------------------------------------------------------------
# Scenarios


@pytest.mark.parametrize(
    ("texts", "expected"),
    [
        (
            [
                "Bạn có biết vì sao bầu trời màu xanh?",
                "Ánh sáng mặt trời gồm nhiều màu.",
                "Điều quan trọng nhất là sự tán xạ.",
                "Tóm lại, bầu trời xanh vì tán xạ.",
                "Hãy theo dõi kênh để xem thêm.",
            ],
            [R.hook, R.context, R.climax, R.conclusion, R.call_to_action],
        ),
        (
            ["Một.", "Hai.", "Như vậy là xong.", "Nhấn vào nút đăng ký."],
            [R.context, R.development, R.conclusion, R.call_to_action],
        ),
        (["Một.", "Tóm lại là vậy.", "Ba."], [R.context, R.development, R.development]),
        (["Một.", "Hai.", "Thế nhưng rồi cuối cùng thì sao"], [R.context, R.development, R.climax]),
        (["Xin chào các bạn."], [R.development]),
        (["TÓM LẠI, hết."], [R.conclusion]),
        (["  Tại sao lại như vậy"], [R.hook]),
        (["Nhấn vào đây!", "Hai."], [R.call_to_action, R.context]),
        (["Đây là bài viết tómlại."], [R.development]),
        ([], []),
        # Every section a call to action: no conclusion at all.
        (["Đăng ký!", "Chia sẻ nhé."], [R.call_to_action, R.call_to_action]),
        # A climax in the first section blocks the hook; context goes to the next free one.
        (["Bất ngờ chưa?", "Hai.", "Ba."], [R.climax, R.context, R.development]),
        # The hook prefix is a plain prefix test on the key; a phrase needs whole words.
        (["Đừngnói", "Hai."], [R.hook, R.context]),
        (["Hãy tưởng tượngx", "Hai."], [R.hook, R.context]),
        ([NFD("Hãy tưởng tượng"), "Do đó, xong"], [R.hook, R.conclusion]),
        # The last section that is not a call to action, even when it is the hook.
        (["Vì vậy bạn có hỏi?", "Bình luận nhé"], [R.hook, R.call_to_action]),
        (
            ["Hỏi gì", "Kết luận", "Theo dõi", "Tải xuống"],
            [R.context, R.conclusion, R.call_to_action, R.call_to_action],
        ),
    ],
)
def test_scenarios(mod, path, texts, expected):
    assert roles_of(mod, texts) == expected


def test_segmented_script(mod, path):
    script = (
        "Bạn có biết vì sao bầu trời màu xanh?\n\nÁnh sáng mặt trời gồm nhiều màu.\n"
        "Điều quan trọng nhất là sự tán xạ. Tóm lại, bầu trời xanh vì tán xạ.\nHãy theo dõi kênh để xem thêm."
    )
    spans = mod.segment_vietnamese_text(script)
    durations = [mod.estimate_vietnamese_duration(span) for span in spans]
    assert [d.seconds for d in durations] == [3.88, 2.86, 2.92, 3.35, 2.61]
    assert mod.assign_section_roles(spans, durations) == [
        R.hook,
        R.context,
        R.climax,
        R.conclusion,
        R.call_to_action,
    ]


@pytest.mark.parametrize(
    ("length", "duration", "expected"),
    [
        (180, 100, R.hook),
        (181, 6, R.hook),
        (204, 6, R.hook),
        (204, 6.0001, R.development),
        (204, 7, R.development),
    ],
)
def test_hook_length_or_duration(mod, path, length, duration, expected):
    text = ("a" * (length - 1)) + "!"
    assert roles_of(mod, [text], [seconds(duration)]) == [expected]


def test_durations_read_only_when_needed(mod, path):
    # Short first section: no duration is read at all.
    assert roles_of(mod, ["Tại sao?", "Hai."], [object(), object()]) == [R.hook, R.context]
    # A long first section reads the first duration's seconds, and only that.
    long_text = "Tại sao " + "a" * 200
    assert roles_of(mod, [long_text, "Hai."], [seconds(5), object()]) == [R.hook, R.context]
    with pytest.raises(AttributeError):
        roles_of(mod, [long_text, "Hai."], [object(), seconds(5)])
    # Taken by an earlier pass: the hook test does not run.
    assert roles_of(mod, ["Đăng ký " + "a" * 200], [object()]) == [R.call_to_action]


def test_records_are_read_through_attributes(mod, path):
    spans = [types.SimpleNamespace(text="Tại sao?"), types.SimpleNamespace(text="Tóm lại, hết.")]
    assert mod.assign_section_roles(spans, [seconds(3), None]) == [R.hook, R.conclusion]
    with pytest.raises(TypeError):
        mod.assign_section_roles(iter(spans), [None, None])
    assert mod.assign_section_roles(tuple(spans), (None, None)) == [R.hook, R.conclusion]


def test_text_of_other_types(mod, path):
    class Script(str):
        pass

    spans = [types.SimpleNamespace(text=Script(t)) for t in ("  Tại sao", "Hai.", "Nhưng rồi", "TÓM LẠI")]
    assert mod.assign_section_roles(spans, [None] * 4) == [R.hook, R.context, R.climax, R.conclusion]
    with pytest.raises(TypeError):
        mod.assign_section_roles([types.SimpleNamespace(text=5)], [None])
    with pytest.raises(AttributeError):
        mod.assign_section_roles([types.SimpleNamespace(body="x")], [None])


@pytest.mark.parametrize(
    ("spans", "durations"), [([], [seconds(1)]), ([section("a")], []), ([section("a")] * 2, [1])]
)
def test_length_mismatch(mod, path, spans, durations):
    with pytest.raises(ValueError) as raised:
        mod.assign_section_roles(spans, durations)
    assert str(raised.value) == MISMATCH


def test_result_is_a_new_list_of_members(mod, path):
    spans = [section("Một."), section("Hai.")]
    first = mod.assign_section_roles(spans, [None, None])
    second = mod.assign_section_roles(spans, [None, None])
    assert type(first) is list and first == second and first is not second
    assert all(type(role) is R for role in first)


# ---------------------------------------------------------------------------
# Whole-word phrases

CONCLUSION = ("cuối cùng", "do đó", "kết luận", "nhìn chung", "như vậy", "sau cùng", "tóm lại", "vì vậy")


@pytest.mark.parametrize(
    ("text", "phrases", "expected"),
    [
        ("Đây là bài viết tómlại.", CONCLUSION, False),
        ("TÓM LẠI, hết", CONCLUSION, True),
        (NFD("Tóm lại"), CONCLUSION, True),
        ("_tóm lại", CONCLUSION, False),
        ("tóm lại2", CONCLUSION, False),
        ("٣tóm lại", CONCLUSION, False),
        ("(tóm lại)", CONCLUSION, True),
        ("tóm  lại", CONCLUSION, False),
        ("tóm\u00a0lại", CONCLUSION, False),
        ("tóm lại\u0334", CONCLUSION, True),
        ("xtóm lại tóm lại", CONCLUSION, True),
        ("", CONCLUSION, False),
        ("", ("",), True),
        ("ab", ("",), False),
        ("a b", ("",), False),
        ("a, b", ("",), True),
        ("axb", ("a.b",), False),
        ("x a.b y", ("a.b",), True),
        ("c++", ("c++",), True),
        ("c++ x", ("c++",), True),
        ("c++x", ("c++",), False),
        ("xc++", ("c++",), False),
        ("(x)", ("(x)",), True),
        ("aa", ("a",), False),
        ("STRASSE", ("straße",), False),
        ("straße", ("strasse",), True),
        ("anything", (), False),
        ("x đỉnh điểm", ["nope", "đỉnh điểm"], True),
        ("Đỉnh điểm", ("Đỉnh điểm",), False),
    ],
)
def test_contains_phrase(mod, path, text, phrases, expected):
    assert mod._contains_phrase(text, phrases) is expected


def test_contains_phrase_odd_arguments(mod):
    assert mod._contains_phrase("a b", iter(["b"])) is True
    assert mod._contains_phrase("a b", ("b", 5)) is True
    with pytest.raises(TypeError):
        mod._contains_phrase("a b", ("x", 5))
    with pytest.raises(TypeError):
        mod._contains_phrase(5, ("x",))
    with pytest.raises(TypeError):
        mod._contains_phrase("a", None)


# ---------------------------------------------------------------------------
# Rebinding


def test_rebound_names(mod, monkeypatch):
    monkeypatch.setattr(mod, "_CTA_PHRASES", ("xin chào",))
    assert roles_of(mod, ["Xin chào các bạn.", "Theo dõi nhé"]) == [R.call_to_action, R.context]
    monkeypatch.undo()
    monkeypatch.setattr(mod, "_CLIMAX_PHRASES", ["hai"])
    assert roles_of(mod, ["Một.", "Hai."]) == [R.context, R.climax]
    monkeypatch.undo()
    monkeypatch.setattr(mod, "_HOOK_PREFIXES", ("một",))
    assert roles_of(mod, ["Một.", "Hai."]) == [R.hook, R.context]
    monkeypatch.undo()
    monkeypatch.setattr(mod, "_CONCLUSION_PHRASES", ("hai",))
    assert roles_of(mod, ["Một.", "Hai."]) == [R.context, R.conclusion]
    monkeypatch.undo()
    monkeypatch.setattr(mod, "_key", lambda value: "tóm lại")
    assert roles_of(mod, ["Một.", "Hai."]) == [R.context, R.conclusion]
    assert mod._contains_phrase("x", CONCLUSION) is True
    monkeypatch.undo()
    seen = []
    monkeypatch.setattr(mod, "_contains_phrase", lambda text, phrases: seen.append(phrases) or False)
    assert roles_of(mod, ["Một.", "Tóm lại."]) == [R.context, R.development]
    assert seen == [mod._CTA_PHRASES, mod._CLIMAX_PHRASES] * 2 + [mod._CONCLUSION_PHRASES]
    monkeypatch.undo()
    monkeypatch.setattr(mod.re, "search", lambda *args: None)  # the re module, not the namespace
    assert mod._contains_phrase("tóm lại", CONCLUSION) is True


# ---------------------------------------------------------------------------
# Generated input

PIECES = st.sampled_from(
    [
        "tóm lại",
        "TÓM LẠI",
        NFD("Tóm lại"),
        "đăng ký",
        "Theo dõi",
        "nhưng rồi",
        "bất ngờ",
        "Tại sao",
        "bạn có",
        "như vậy",
        "quan trọng nhất",
        "điều",
        " ",
        "  ",
        "\u00a0",
        "\t",
        ",",
        ".",
        "?",
        "!",
        "_",
        "x",
        "2",
        "٣",
        "\u0301",
        "\u0334",
        "ß",
        "İ",
        "a.b",
        "(",
    ]
)
generated_texts = st.lists(PIECES, max_size=8).map("".join)
generated_phrases = st.lists(st.lists(PIECES, max_size=3).map("".join), max_size=4)


@settings(max_examples=400, deadline=None)
@given(text=generated_texts, phrases=generated_phrases)
def test_contains_phrase_matches_the_regex(mod, text, phrases):
    lowered = mod._key(text)
    expected = any(re.search(r"(?<!\w)" + re.escape(p) + r"(?!\w)", lowered) for p in phrases)
    assert mod._contains_phrase(text, tuple(phrases)) is expected
    for table in (mod._CTA_PHRASES, mod._CLIMAX_PHRASES, mod._CONCLUSION_PHRASES):
        expected = any(re.search(r"(?<!\w)" + re.escape(p) + r"(?!\w)", lowered) for p in table)
        assert mod._contains_phrase(text, table) is expected


@settings(max_examples=300, deadline=None)
@given(
    texts=st.lists(generated_texts, max_size=6),
    first_seconds=st.sampled_from([1, 6, 6.5, 100]),
    pad=st.booleans(),
)
def test_roles_paths_agree(mod, python_bodies, texts, first_seconds, pad):
    if pad and texts:
        texts[0] = texts[0] + "a" * 180
    durations = [seconds(first_seconds)] + [None] * (len(texts) - 1) if texts else []
    native = roles_of(mod, texts, durations)
    with python_bodies():
        assert roles_of(mod, texts, durations) == native
    assert len(native) == len(texts)
    assert native.count(R.hook) <= 1 and R.hook not in native[1:]
    assert native.count(R.conclusion) <= 1 and native.count(R.context) <= (1 if len(texts) >= 2 else 0)
    if R.conclusion in native:
        assert all(role is R.call_to_action for role in native[native.index(R.conclusion) + 1 :])
