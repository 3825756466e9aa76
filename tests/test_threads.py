"""Many threads calling every public function at once get the answers of one.

Every call of a varied table (successes and failures, native and host path)
is made once in the main thread per decimal context; then threads, each in
its own decimal context and with the interpreter switching threads as often
as it can, make all of them repeatedly in shuffled orders and compare every
outcome (`support.outcome`: the value or exception field by field, and the
decimal signals the call raised) with the single-threaded one of their
context.
"""

from __future__ import annotations

import decimal

import support
from support import NFD, HostStr

import app.planning.text as text_module

m = text_module
P = m.ScriptRevisionPermission
V = m.VoiceStyle
THREADS = 16
ROUNDS = 4


LONG = " ".join(
    f"Câu số {i} kể về phố Hàng Bạc, ngày {i % 28 + 1} tháng 3 năm 2024, giá {i},5 USD; "
    f"xem https://x.vn/{i}?a=1 hoặc viết cho an.le{i}@ví-dụ.vn — rồi nghỉ{'!' if i % 3 else '.'}"
    for i in range(40)
)
TEXTS = [
    "",
    "Xin chào.",
    "Gặp Dr. Minh lúc 10:30, giá 1,5 triệu; xem thêm — hết!",
    "Bạn có biết TP.HCM. có bao nhiêu quận?\n\nChờ đã... Thật sao?!\nHãy theo dõi kênh.",
    NFD("Tóm lại, Hà Nội và Đà Nẵng đẹp  ,  nhé .Hết\r\n"),
    "😀 Sông Hồng chảy qua Hà Nội 😀. Liên hệ mailto:a@b.vn: 20% rồi.",
    LONG,
    LONG.replace(". ", ".\n"),
    HostStr("Núi Bà Đen ở Tây Ninh. Đường Trường Sơn dài."),
]
SURROGATE = "Xin \udc80 chào."


def _calls():
    calls = []
    for text in TEXTS:
        sections = m.segment_vietnamese_text(text, 120) if type(text) is str else []
        estimates = [m.estimate_vietnamese_duration(s) for s in sections]
        calls += [
            (m.extract_protected_tokens, text, ("Minh", "Hà Nội")),
            (m.find_missing_protected_tokens, text, text[: len(text) // 2]),
            (m.revise_script, text, P.normalize_only),
            (m.revise_script, text, P.preserve_exactly),
            (m.segment_vietnamese_text, text, 120),
            (m.segment_vietnamese_text, text),
            (m.estimate_vietnamese_duration, text, V.news),
            (m.estimate_vietnamese_duration, text, V.storytelling),
            *((m.estimate_vietnamese_duration, s, V.natural) for s in sections[:8]),
            (m.assign_section_roles, sections, estimates),
            (m.extract_search_terms, text),
            (m.extract_search_terms, text, 2),
        ]
    calls += [
        (m.extract_protected_tokens, TEXTS[2], (" ",)),
        (m.find_missing_protected_tokens, TEXTS[2], SURROGATE),
        (m.revise_script, SURROGATE, P.normalize_only),
        (m.revise_script, 5, P.normalize_only),
        (m.segment_vietnamese_text, TEXTS[2], 119),
        (m.segment_vietnamese_text, "Câu. " * (m.MAX_SECTION_COUNT + 1)),
        (m.estimate_vietnamese_duration, TEXTS[2], "x"),
        (m.estimate_vietnamese_duration, 5),
        (m.assign_section_roles, [], [None]),
        (m.extract_search_terms, TEXTS[2], 101),
        (m.extract_search_terms, None),
    ]
    return calls


CALLS = _calls()

# Decimal contexts of the threads: the default and ones that change the
# estimate's arithmetic (precision, rounding, exponent limit, traps).
CONTEXTS = [
    {},
    {"prec": 3},
    {"prec": 3, "rounding": decimal.ROUND_CEILING},
    {"prec": 2, "rounding": decimal.ROUND_DOWN},
    {"traps": [decimal.Inexact]},
    {"Emax": 1},
]


def _outcome(function, *args):
    """The call's outcome and the decimal signals it raised."""
    context = decimal.getcontext()
    context.clear_flags()
    result = support.outcome(function, *args)
    return result, sorted(str(s) for s, raised in context.flags.items() if raised)


def _expected():
    table = []
    for settings in CONTEXTS:
        with decimal.localcontext(**settings):
            table.append([_outcome(function, *args) for function, *args in CALLS])
    return table


def test_each_context_has_its_own_estimates():
    expected = _expected()
    estimates = [i for i, (function, *_) in enumerate(CALLS) if function is m.estimate_vietnamese_duration]
    others = [i for i in range(len(CALLS)) if i not in estimates]
    for a, first in enumerate(expected):
        for second in expected[a + 1 :]:
            assert [first[i] for i in estimates] != [second[i] for i in estimates]
            assert [first[i] for i in others] == [second[i] for i in others]


def test_threads_get_single_threaded_answers(fast_switching):
    expected = _expected()
    mismatches = support.threads_disagree(
        CALLS,
        lambda number: expected[number % len(CONTEXTS)],
        outcome=_outcome,
        threads=THREADS,
        rounds=ROUNDS,
        context=lambda number: decimal.localcontext(**CONTEXTS[number % len(CONTEXTS)]),
    )
    assert mismatches == []
