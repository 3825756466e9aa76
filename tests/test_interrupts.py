"""Ctrl-C during long calls, and signal handlers during scans.

A fresh interpreter calls each function on a text of millions of code points
(or a list of millions of tokens, spans or estimates) again and again while
another process sends it SIGINT, as a terminal does (a thread of the child
itself could not run while a call builds its result with the interpreter
lock held).  The call must end with KeyboardInterrupt at the call: the native
scans poll for signals, also while they run without the interpreter lock,
and building the result lists and records polls too.  Where the table gives
the long call on a tenth of its input, the call must also stop well before
it would have ended; a small call afterwards must give its usual answer.
The interpreter also runs pending handlers right after a call returns, so a
short call cannot tell a polling call from one that finished first: how soon
the interrupt takes effect is measured by the benchmarks
(bench/interrupts.py), not here.

The subsystems' tables stand side by side: each is the set-up of one fresh
interpreter (its `calls`: name -> (long call, small call[, long call on a
tenth])) and the names of its calls, in order.  A signal handler that
resizes a mask being scanned is refused.
"""

from __future__ import annotations

import subprocess
import sys
import textwrap

import pytest
import support

PROTECTED = """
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

REVISION_SEARCH = """
import app.planning.text as t
from app.planning.contracts import ScriptRevisionPermission

normalize = ScriptRevisionPermission.normalize_only
unit = "Sông Hồng  chảy qua Hà Nội ,dài 1.149 km;xem www.song.vn.Bạn có biết?\\r\\n\\n\\n\\n "
big = unit * (20_000_000 // len(unit))
decomposed = "Ho\\u0302\\u0300ng ba\\u0301 " * 1_000_000
# One run of blanks as long as the text.
blanks = "a" + " \\t" * 5_000_000 + "b"
sample = "Ông Nguyễn  Văn An sống ở thành phố Hà Nội ,từ năm 2010.Hãy đăng ký kênh!\\r\\n"
tokens = t._tokens(sample)
many_tokens = tokens * 300_000
calls = {
    "revise_script": (lambda: t.revise_script(big, normalize), lambda: t.revise_script(sample, normalize)),
    "revise_script nfc": (lambda: t.revise_script(decomposed, normalize),
                          lambda: t.revise_script(sample, normalize)),
    "revise_script blanks": (lambda: t.revise_script(blanks, normalize),
                             lambda: t.revise_script(sample, normalize)),
    "_normalize_punctuation_spacing": (lambda: t._normalize_punctuation_spacing(big),
                                       lambda: t._normalize_punctuation_spacing(sample)),
    "extract_search_terms": (lambda: t.extract_search_terms(big, 100),
                             lambda: t.extract_search_terms(sample, 6)),
    "extract_search_terms nfc": (lambda: t.extract_search_terms(decomposed, 100),
                                 lambda: t.extract_search_terms(sample, 6)),
    "_title_phrases": (lambda: t._title_phrases(many_tokens, sample), lambda: t._title_phrases(tokens, sample)),
    "_place_phrases": (lambda: t._place_phrases(many_tokens, sample), lambda: t._place_phrases(tokens, sample)),
}
"""

SEGMENTATION = """
import app.planning.text as t

unit = "Sông Hồng chảy qua Hà Nội, dài 1.149 km; xem www.song.vn. Bạn có biết?\\n"
big = unit * (20_000_000 // len(unit))
# No break, no sentence end, no place to cut: one section of the whole text.
flat = big.translate({ord(c): "_" for c in "\\n .,;?"})
decomposed = "Ho\\u0302\\u0300ng " * 2_000_000
mask = bytearray(len(big))
sample = "Ông N. V. An sống ở TP.HCM. từ năm 2010.\\nHãy đăng ký kênh!"
small_mask = bytearray(len(sample))
spans = t.segment_vietnamese_text(sample, 120)
many_spans = spans * 200_000
estimates = [t.estimate_vietnamese_duration(s) for s in spans]
many_estimates = estimates * 200_000
calls = {
    "segment_vietnamese_text": (lambda: t.segment_vietnamese_text(flat, 2000),
                                lambda: t.segment_vietnamese_text(sample, 120)),
    "estimate_vietnamese_duration": (lambda: t.estimate_vietnamese_duration(big),
                                     lambda: t.estimate_vietnamese_duration(spans[0])),
    "_terminal_count": (lambda: t._terminal_count(big, mask), lambda: t._terminal_count(sample, small_mask)),
    "_sentence_ranges": (lambda: t._sentence_ranges(big, 0, len(big), mask, 10**9),
                         lambda: t._sentence_ranges(sample, 0, len(sample), small_mask, 10)),
    "_split_long_range": (lambda: t._split_long_range(big, 0, len(big), t.TextBoundary.end, 120, mask, 10**9),
                          lambda: t._split_long_range(sample, 0, len(sample), t.TextBoundary.end, 120,
                                                      small_mask, 10)),
    "_contains_phrase": (lambda: t._contains_phrase(decomposed, t._CONCLUSION_PHRASES),
                         lambda: t._contains_phrase(sample, t._CTA_PHRASES)),
    "assign_section_roles": (lambda: t.assign_section_roles(many_spans, many_estimates),
                             lambda: t.assign_section_roles(spans, estimates)),
}
"""

SUBSYSTEMS = {
    "protected tokens, keys and tokens": (
        PROTECTED,
        [
            "_tokens",
            "_key",
            "extract_protected_tokens",
            "find_missing_protected_tokens",
            "_explicit_token_spans",
            "_literal_spans",
            "_protected_literal_mask",
            "_email_spans",
            "_is_valid_email_span",
        ],
    ),
    "revision and search terms": (
        REVISION_SEARCH,
        [
            "revise_script",
            "revise_script nfc",
            "revise_script blanks",
            "_normalize_punctuation_spacing",
            "extract_search_terms",
            "extract_search_terms nfc",
            "_title_phrases",
            "_place_phrases",
        ],
    ),
    "segmentation, duration and roles": (
        SEGMENTATION,
        [
            "segment_vietnamese_text",
            "estimate_vietnamese_duration",
            "_terminal_count",
            "_sentence_ranges",
            "_split_long_range",
            "_contains_phrase",
            "assign_section_roles",
        ],
    ),
}


@pytest.mark.parametrize(("setup", "names"), SUBSYSTEMS.values(), ids=SUBSYSTEMS.keys())
def test_sigint_ends_long_calls_and_the_module_keeps_working(setup, names):
    assert support.interrupt_each(setup) == names


RESIZING = textwrap.dedent(
    """
    import signal
    import app.planning.text as t

    text = "Một câu. Hai câu! " * 300_000
    mask = bytearray(len(text))
    outcomes = set()

    def shrink(signum, frame):
        # During a scan the mask is exported: BufferError, raised by the call.
        # Between calls the clearing succeeds: the mask is put back.
        mask.clear()
        mask.extend(bytes(len(text)))

    signal.signal(signal.SIGALRM, shrink)
    signal.setitimer(signal.ITIMER_REAL, 0.01, 0.03)
    calls = [
        lambda: t._terminal_count(text, mask),
        lambda: t._sentence_ranges(text, 0, len(text), mask, 10**9),
        lambda: t._split_long_range(text, 0, len(text), t.TextBoundary.end, 120, mask, 10**9),
    ]
    try:
        for _ in range(20):
            for call in calls:
                try:
                    call()
                    outcomes.add("result")
                except BufferError:
                    outcomes.add("BufferError")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    assert len(mask) == len(text)
    print(sorted(outcomes))
    """
)


def test_a_signal_handler_cannot_resize_a_mask_being_scanned():
    process = subprocess.run([sys.executable, "-c", RESIZING], capture_output=True, text=True, timeout=300)
    assert process.returncode == 0, process.stderr
    assert "BufferError" in process.stdout
