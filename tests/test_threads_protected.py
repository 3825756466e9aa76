"""Threads calling the protected-token functions, keys and tokens on long texts.

The texts are long enough for the native scans to run without the
interpreter lock; threads that make the same calls at once, with the
interpreter switching as often as it can, must get the single-threaded
answers, and the same as the Python bodies.
"""

from __future__ import annotations

import support

import app.planning.text as t
from app.planning._text_testing import python_bodies

UNIT = (
    "Ông Hồ\u0302\u0300ng gửi an.le@ví-dụ.vn lúc 10:30 ngày 12 tháng 5 năm 2024, giá 1.200,5 USD; "
    "xem https://x.vn/a?b=1) hoặc www.song.vn. 😀 STRASSE \u00b5 Đà Nẵng 12,5 %!\n"
)
LONG = UNIT * 600  # about 90,000 code points
WIDE = LONG.replace("😀", "")  # two bytes a code point
LATIN = "Café 1.200 € a@b.fr, www.x.fr; \u00b5SS ß 12/05/2024. " * 2_000
REVISED = WIDE.replace("USD", "đô").replace("2024", "2025")
TOKENS = ("Đà Nẵng", "song", "Hồ\u0302\u0300ng")

CALLS = [
    (t.extract_protected_tokens, LONG, TOKENS),
    (t.extract_protected_tokens, WIDE, ()),
    (t.extract_protected_tokens, LATIN, ["Café"]),
    (t.find_missing_protected_tokens, WIDE, REVISED, TOKENS),
    (t.find_missing_protected_tokens, LONG, LATIN, ()),
    (t._explicit_token_spans, WIDE, TOKENS),
    (t._literal_spans, LONG),
    (t._protected_literal_mask, WIDE),
    (t._email_spans, LATIN, 0, len(LATIN)),
    (t._is_valid_email_span, "a" * 50_000 + "@b.vn", 0, 50_000, 50_005),
    (t._key, LONG),
    (t._key, LATIN),
    (t._tokens, WIDE[:20_000]),
]


def test_threads_get_the_single_threaded_answers(fast_switching):
    expected = [support.outcome(function, *args) for function, *args in CALLS]
    with python_bodies():
        host = [support.outcome(function, *args) for function, *args in CALLS]
    assert expected == host
    assert support.threads_disagree(CALLS, lambda number: expected, threads=8, rounds=2) == []
