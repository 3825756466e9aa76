"""Ctrl-C during long calls of the revision and the search terms.

A fresh interpreter calls each function on a text of millions of code points
(or a list of millions of tokens) again and again while another process
sends it SIGINT; the call must end with KeyboardInterrupt at the call itself
(the native scans poll for signals, also while they run without the
interpreter lock), and a small call afterwards must give its usual answer.
The interpreter also runs pending handlers right after a call returns, so
this cannot tell a polling call from one that finished first: how soon the
interrupt takes effect, which can, is measured by the benchmarks
(bench/interrupts.py).
"""

from __future__ import annotations

import support

SETUP = """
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


def test_sigint_ends_long_calls_and_the_module_keeps_working():
    assert support.interrupt_each(SETUP) == [
        "revise_script",
        "revise_script nfc",
        "revise_script blanks",
        "_normalize_punctuation_spacing",
        "extract_search_terms",
        "extract_search_terms nfc",
        "_title_phrases",
        "_place_phrases",
    ]
