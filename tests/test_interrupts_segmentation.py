"""Ctrl-C during long calls of segmentation, duration and roles.

A fresh interpreter calls each function on a text of millions of code points
again and again while another process sends it SIGINT; the call must end
with KeyboardInterrupt at the call (the native scans poll for signals, also
while they run without the interpreter lock, and building the records polls
too), and a small call afterwards must give its usual answer.  How soon the
interrupt takes effect is measured by the benchmarks, not here.  A signal
handler that resizes a mask being scanned is refused.
"""

from __future__ import annotations

import subprocess
import sys
import textwrap

import support

SETUP = """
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


def test_sigint_ends_long_calls_and_the_module_keeps_working():
    assert support.interrupt_each(SETUP) == [
        "segment_vietnamese_text",
        "estimate_vietnamese_duration",
        "_terminal_count",
        "_sentence_ranges",
        "_split_long_range",
        "_contains_phrase",
        "assign_section_roles",
    ]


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
