"""Every str the native bodies build is stored as the host stores the same string.

Keys, slices (sections, tokens, search terms), protected pieces and revised
scripts are made at their narrowest width: ASCII, Latin-1, the rest of the BMP
or beyond it, whatever the width of the text they come from.  Code points
beyond the BMP whose bits together pass U+10FFFF (U+10000 and U+100000) are
among the pieces.
"""

from __future__ import annotations

import sys

from hypothesis import given, settings
from hypothesis import strategies as st

import app.planning.text as t
from app.planning._text_testing import python_bodies
from app.planning.contracts import ScriptRevisionPermission

PIECES = st.sampled_from(
    [
        "Ba ",
        "nhà ",
        "Đà Nẵng ",
        "café ",
        "ÉTÉ ",
        "\u00a0",
        "Σ ",
        "\U00010000",
        "\U00100000",
        "\U0001f3ac ",
        "1.000 USD ",
        "https://ví.dụ/a ",
        "a@b.vn ",
        ". ",
        "\n\n",
        "  ,",
    ]
)
TEXTS = st.lists(PIECES, min_size=1, max_size=40).map("".join)


def host_copy(s: str) -> str:
    """The same string as the host builds it."""
    return "".join(list(s))


def strings_of(value) -> list[str]:
    if value is None:
        return []
    if isinstance(value, str):
        return [value]
    if isinstance(value, (list, tuple)):
        return [s for item in value for s in strings_of(item)]
    return [s for field in ("text", "key", "revised_script") for s in strings_of(getattr(value, field, None))]


CALLS = {
    "_key": lambda text: t._key(text),
    "_tokens": lambda text: t._tokens(text),
    "segment_vietnamese_text": lambda text: t.segment_vietnamese_text(text),
    "extract_search_terms": lambda text: t.extract_search_terms(text),
    "extract_protected_tokens": lambda text: t.extract_protected_tokens(text),
    "revise_script": lambda text: t.revise_script(text, ScriptRevisionPermission.normalize_only),
}


@settings(max_examples=300, deadline=None)
@given(TEXTS, st.sampled_from(sorted(CALLS)), st.integers(1, 40))
def test_result_strings_at_the_hosts_width(text, name, repeat):
    # Long texts take the scans' long paths (the key's unit builder among them).
    text = text * repeat
    result = CALLS[name](text)
    with python_bodies():
        expected = CALLS[name](text)
    assert result == expected
    for s in strings_of(result):
        assert sys.getsizeof(s) == sys.getsizeof(host_copy(s)), (name, s)
