"""A failed allocation is a MemoryError, never an abort, and the module keeps working.

Each case runs in a fresh interpreter that caps its own address space a
little above what it already uses, calls one function on a long script, and
then lifts the cap and makes a good call.  At every cap the call must either
return or raise MemoryError.
"""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer runtime reserves address space beyond any small cap",
)

CALLS = {
    "extract_protected_tokens": "text.extract_protected_tokens(script)",
    "find_missing_protected_tokens": "text.find_missing_protected_tokens(script, script[::2])",
    "revise_script": "text.revise_script(script, ScriptRevisionPermission.normalize_only)",
    "segment_vietnamese_text": "text.segment_vietnamese_text(script[:200_000], 2000)",
    "estimate_vietnamese_duration": "text.estimate_vietnamese_duration(script)",
    "assign_section_roles": "text.assign_section_roles(spans, durations)",
    "extract_search_terms": "text.extract_search_terms(script, 50)",
    "_tokens": "text._tokens(script[:600_000])",
    "_normalize_punctuation_spacing": "text._normalize_punctuation_spacing(script)",
    "_key": "text._key(script)",
}

SCRIPT = textwrap.dedent(
    """
    import resource, sys
    import app.planning.text as text
    from app.projects.models import ScriptRevisionPermission

    unit = ("Sông Hồng chảy qua Hà Nội , dài 1.149 km ;xem www.song.vn hoặc an@kenh.vn ngày 12/05/2024.\\r\\n"
            "Giá 12,5 % và 1.200 đồng !Hãy theo dõi kênh   để biết thêm.\\n\\n")
    script = unit * (4_000_000 // len(unit))
    spans = text.segment_vietnamese_text(script[:100_000], 2000)
    durations = [text.estimate_vietnamese_duration(span) for span in spans]

    def used():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    outcomes = []
    for extra in (int(arg) for arg in sys.argv[1:]):
        resource.setrlimit(resource.RLIMIT_AS, (used() + extra * 2**20, hard))
        try:
            CALL
            outcome = "result"
        except MemoryError:
            outcome = "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        outcomes.append(outcome)
    assert text.extract_protected_tokens("Gọi 0912 trước 12/05/2024.") == ["0912", "12/05/2024"]
    assert [s.text for s in text.segment_vietnamese_text("Một câu. Hai câu.")] == ["Một câu.", "Hai câu."]
    print(" ".join(outcomes))
    """
)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_allocation_failure_is_memory_error(name):
    code = SCRIPT.replace("CALL", CALLS[name])
    caps = ["1", "8", "40", "200"]
    result = subprocess.run([sys.executable, "-c", code, *caps], capture_output=True, text=True, timeout=240)
    assert result.returncode == 0, result.stderr[-3000:]
    outcomes = result.stdout.split()
    assert len(outcomes) == len(caps)
    assert set(outcomes) <= {"result", "MemoryError"}
    # The smallest cap leaves no room for a result as long as the four-million-code-point text.
    if name in {"_key", "_normalize_punctuation_spacing", "_tokens", "revise_script"}:
        assert outcomes[0] == "MemoryError"
