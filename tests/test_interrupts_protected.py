"""Ctrl-C during long calls of the protected-token functions, keys and tokens.

A fresh interpreter calls each function on a text of millions of code points
again and again while another process sends it SIGINT (as a terminal does: a
thread of the child itself could not run while a call builds its result with
the interpreter lock held); the call must end with KeyboardInterrupt at the
call (the scans poll for signals, also while they run without the
interpreter lock, and building the result lists polls too), well before it
would have ended, and a small call afterwards must give its usual answer.
How soon the interrupt takes effect is measured by the benchmarks, not here.
"""

from __future__ import annotations

import support

NAMES = [
    "_tokens",
    "_key",
    "extract_protected_tokens",
    "find_missing_protected_tokens",
    "_explicit_token_spans",
    "_literal_spans",
    "_protected_literal_mask",
    "_email_spans",
    "_is_valid_email_span",
]

SETUP = """
import app.planning.text as t

unit = "Sông Hồng dài 1.149 km, ngày 12 tháng 5 năm 2024; xem www.song.vn hoặc a@b.vn! "
big = unit * (20_000_000 // len(unit))
decomposed = "Ho\\u0302\\u0300ng " * 3_000_000
local = "a" * 20_000_000 + "@b.vn"
sample = "Liên hệ a@b.vn, www.x.vn, 12,5% ngày 1/2/2024."


def over(text, call, small, tail=False):
    # The long call, the small one, and the long call on a tenth of the text.
    tenth = text[-len(text) // 10 :] if tail else text[: len(text) // 10]
    return (lambda: call(text), small, lambda: call(tenth))


calls = {
    "_tokens": over(big, t._tokens, lambda: t._tokens(sample)),
    "_key": over(decomposed, t._key, lambda: t._key(sample)),
    "extract_protected_tokens": over(big, lambda x: t.extract_protected_tokens(x, ["Hồng"]),
                                     lambda: t.extract_protected_tokens(sample, ["Liên"])),
    "find_missing_protected_tokens": over(big, lambda x: t.find_missing_protected_tokens(x, x, ["km"]),
                                          lambda: t.find_missing_protected_tokens(sample, "x", [])),
    "_explicit_token_spans": over(big, lambda x: t._explicit_token_spans(x, ["n"]),
                                  lambda: t._explicit_token_spans(sample, ["a"])),
    "_literal_spans": over(big, t._literal_spans, lambda: t._literal_spans(sample)),
    "_protected_literal_mask": over(big, t._protected_literal_mask, lambda: t._protected_literal_mask(sample)),
    "_email_spans": over(big, lambda x: t._email_spans(x, 0, len(x)), lambda: t._email_spans(sample, 0, len(sample))),
    "_is_valid_email_span": over(local, lambda x: t._is_valid_email_span(x, 0, len(x) - 5, len(x)),
                                 lambda: t._is_valid_email_span(sample, 8, 9, 14), tail=True),
}
"""


def test_sigint_ends_long_calls_and_the_module_keeps_working():
    assert support.interrupt_each(SETUP) == NAMES
