"""Time of a call before and after a data constant is rebound to a value of its own kind.

For each data name the native bodies read from their current binding, the
call that reads it is timed with the module as imported and again after the
name is rebound to a changed value of the same kind (inside
`native_bodies()`, so a call that fell back to the Python body would fail the
run).  Writes bench/results/rebinding.md (and prints it).

    PYTHONPATH=build/dev-NAME/stage python bench/rebinding.py [--quick]
"""

from __future__ import annotations

import argparse
import pathlib
import sys
import time
from decimal import Decimal

import app.planning._text_testing as testing
import app.planning.text as m
from app.editing.models import VoiceStyle

HERE = pathlib.Path(__file__).resolve().parent
SENTENCES = [
    "Bạn có biết vì sao sông Hồng có màu đỏ?",
    "Ông N. V. An sống ở TP.HCM. từ năm 2010, ông nói: “tôi yêu sông nước — và cả phù sa”.",
    "Giá 1.200 đồng, tức 12,5%; xem https://kenh.vn/a nhé.",
    "Thế nhưng bước ngoặt lại đến từ các hồ chứa.",
    "Tóm lại, đó là câu chuyện của dòng sông.",
    "Hãy theo dõi kênh và đăng ký để xem thêm!",
]


def script(size: int) -> str:
    parts = []
    total = 0
    index = 0
    while total < size:
        sentence = SENTENCES[index % len(SENTENCES)]
        parts.append(sentence + ("\n" if index % 5 == 4 else " "))
        total += len(sentence) + 1
        index += 1
    return "".join(parts)


def best_of(call, repeat: int, number: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            call()
        times.append((time.perf_counter() - start) / number)
    return min(times)


def cases(size: int):
    text = script(size)
    spans = m.segment_vietnamese_text(text)
    durations = [m.estimate_vietnamese_duration(span) for span in spans]
    short = spans[1]

    def segment():
        m.segment_vietnamese_text(text)

    def estimate():
        m.estimate_vietnamese_duration(short, VoiceStyle.news)

    def roles():
        m.assign_section_roles(spans, durations)

    rates = dict(m.STYLE_RATES)
    pauses = dict(m.PAUSE_SECONDS)
    return [
        ("MAX_SECTION_COUNT", "10**9", 10**9, "segment_vietnamese_text", segment),
        ("STYLE_RATES", "news 3.10", {**rates, VoiceStyle.news: Decimal("3.10")}, "estimate (one section)", estimate),
        ("PAUSE_SECONDS", "terminal 0.50", {**pauses, "terminal": Decimal("0.50")}, "estimate (one section)",
         estimate),
        ("MINIMUM_SECTION_SECONDS", "0.40", Decimal("0.40"), "estimate (one section)", estimate),
        ("ROUNDING_SECONDS", "0.01 (another object)", Decimal("0.010").quantize(Decimal("0.01")),
         "estimate (one section)", estimate),
        ("_COMMON_ABBREVIATIONS", "+ 1 abbreviation", m._COMMON_ABBREVIATIONS | {"tr."}, "segment_vietnamese_text",
         segment),
        ("_CLOSING_PUNCTUATION", "+ 1 mark", m._CLOSING_PUNCTUATION + "\u203a", "segment_vietnamese_text", segment),
        ("_SAFE_SPLIT_PUNCTUATION", "- 1 mark", m._SAFE_SPLIT_PUNCTUATION[1:], "segment_vietnamese_text", segment),
        ("_CTA_PHRASES", "+ 1 phrase", m._CTA_PHRASES + ("gọi điện",), "assign_section_roles", roles),
        ("_CLIMAX_PHRASES", "- 1 phrase", m._CLIMAX_PHRASES[1:], "assign_section_roles", roles),
        ("_HOOK_PREFIXES", "+ 1 prefix", m._HOOK_PREFIXES + ("ông",), "assign_section_roles", roles),
        ("_CONCLUSION_PHRASES", "+ 1 phrase", m._CONCLUSION_PHRASES + ("sau hết",), "assign_section_roles",
         roles),
    ]  # fmt: skip


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer repetitions")
    parser.add_argument("--size", type=int, default=20_000, help="code points of the script")
    options = parser.parse_args()
    repeat, number = (3, 20) if options.quick else (7, 50)
    rows = []
    for name, label, value, function, call in cases(options.size):
        original = getattr(m, name)
        # Unrebound and rebound runs alternate, three rounds; the best of each.
        unrebound = []
        rebound = []
        with testing.native_bodies():
            for _ in range(3):
                call()
                unrebound.append(best_of(call, repeat, number))
                setattr(m, name, value)
                try:
                    call()
                    rebound.append(best_of(call, repeat, number))
                finally:
                    setattr(m, name, original)
        # The same rebound call served by the Python bodies (what any
        # rebinding cost before the native bodies read these names).
        setattr(m, name, value)
        try:
            with testing.python_bodies():
                python = best_of(call, max(1, repeat // 3), max(1, number // 4))
        finally:
            setattr(m, name, original)
        base = min(unrebound)
        after = min(rebound)
        rows.append((name, label, function, base, after, after / base, python / base))

    lines = [
        "# Rebinding a data constant to a value of its own kind",
        "",
        f"Script of {options.size:,} code points; one section for the estimate; best of {repeat} x {number} "
        "calls, inside `native_bodies()` (no call ran a Python body), unrebound and rebound runs "
        "alternating over three rounds (the best of each). Last column: the rebound call through the Python bodies, "
        "over the unrebound native call.",
        "",
        "| name | rebound to | call | unrebound µs | rebound µs | ratio | Python bodies, rebound |",
        "|---|---|---|---|---|---|---|",
    ]
    for name, label, function, base, after, ratio, python in rows:
        lines.append(
            f"| `{name}` | {label} | {function} | {base * 1e6:.1f} | {after * 1e6:.1f} | {ratio:.2f}× "
            f"| {python:.1f}× |"
        )
    report = "\n".join(lines) + "\n"
    print(report)
    if not options.quick:
        (HERE / "results" / "rebinding.md").write_text(report, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
