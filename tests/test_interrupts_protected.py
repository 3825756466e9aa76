"""Ctrl-C during long calls of the protected-token functions, keys and tokens.

A fresh interpreter calls each function on a text of millions of code points
again and again while this process sends it SIGINT (from outside, as a
terminal does: a thread of the child itself could not run while a call
builds its result with the interpreter lock held); the call must end with
KeyboardInterrupt (the scans poll for signals, also while they run without
the interpreter lock, and building the result lists polls too), and a small
call afterwards must give its usual answer.  How soon the interrupt takes
effect is measured by the benchmarks, not here.
"""

from __future__ import annotations

import signal
import subprocess
import sys
import textwrap
import time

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

SCRIPT = textwrap.dedent(
    """
    import time
    import app.planning.text as t

    unit = "Sông Hồng dài 1.149 km, ngày 12 tháng 5 năm 2024; xem www.song.vn hoặc a@b.vn! "
    big = unit * (20_000_000 // len(unit))
    decomposed = "Ho\\u0302\\u0300ng " * 3_000_000
    local = "a" * 20_000_000 + "@b.vn"
    sample = "Liên hệ a@b.vn, www.x.vn, 12,5% ngày 1/2/2024."
    calls = {
        "_tokens": (big, t._tokens, lambda: t._tokens(sample)),
        "_key": (decomposed, t._key, lambda: t._key(sample)),
        "extract_protected_tokens": (big, lambda x: t.extract_protected_tokens(x, ["Hồng"]),
                                     lambda: t.extract_protected_tokens(sample, ["Liên"])),
        "find_missing_protected_tokens": (big, lambda x: t.find_missing_protected_tokens(x, x, ["km"]),
                                          lambda: t.find_missing_protected_tokens(sample, "x", [])),
        "_explicit_token_spans": (big, lambda x: t._explicit_token_spans(x, ["n"]),
                                  lambda: t._explicit_token_spans(sample, ["a"])),
        "_literal_spans": (big, t._literal_spans, lambda: t._literal_spans(sample)),
        "_protected_literal_mask": (big, t._protected_literal_mask, lambda: t._protected_literal_mask(sample)),
        "_email_spans": (big, lambda x: t._email_spans(x, 0, len(x)), lambda: t._email_spans(sample, 0, len(sample))),
        "_is_valid_email_span": (local, lambda x: t._is_valid_email_span(x, 0, len(x) - 5, len(x)),
                                 lambda: t._is_valid_email_span(sample, 8, 9, 14)),
    }
    for name, (text, long_call, small_call) in calls.items():
        expected = small_call()
        # The time of a whole call, predicted from a tenth of the text.
        tenth = text[: len(text) // 10]
        if name == "_is_valid_email_span":
            tenth = text[-len(text) // 10 :]
        started = time.perf_counter()
        long_call(tenth)
        predicted = 10 * (time.perf_counter() - started)
        print("calling", name, flush=True)
        started = time.perf_counter()
        interrupted = False
        try:
            for _ in range(1000):
                long_call(text)
        except KeyboardInterrupt:
            interrupted = True
        elapsed = time.perf_counter() - started
        assert interrupted, name
        # The signal comes 0.3 s into the first call: a call that takes
        # well over that must have stopped long before it was through.
        assert predicted < 2.0 or elapsed < predicted / 2, (name, predicted, elapsed)
        assert small_call() == expected, name
        print("interrupted", name, flush=True)
    """
)


def test_sigint_ends_long_calls_and_the_module_keeps_working():
    process = subprocess.Popen(
        [sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    done = []
    try:
        for line in process.stdout:
            word, name = line.split()
            if word == "calling":
                time.sleep(0.3)
                process.send_signal(signal.SIGINT)
            else:
                done.append(name)
        assert process.wait(timeout=600) == 0, process.stderr.read()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert done == NAMES
