"""Fuzz the duration estimate and the count of sentence ends.

Run through tools/fuzz.sh; extra arguments go to libFuzzer.
"""

from __future__ import annotations

import decimal
from decimal import ROUND_HALF_UP, Decimal

import fuzzlib as f
from fuzzlib import check, mod

KEYS = ["comma", "clause", "dash", "terminal", "lineBreak", "paragraphBreak"]
STYLES = list(mod.VoiceStyle)


def terminal_count(fdp):
    value = f.text(fdp, 32)
    result = f.both(mod._terminal_count, [value, f.mask(fdp, value)], ValueError)
    if result[0] == "value":
        check(0 <= result[1] <= sum(c in ".!?…" for c in value), result, value)


def subject(fdp, value):
    if fdp.ConsumeBool():
        return value
    boundary = fdp.PickValueInList(list(mod.TextBoundary))
    return mod.TextSpan(start=0, end=len(value), text=value, boundary_after=boundary)


def expected_seconds(estimate, style):
    rate = mod.STYLE_RATES[style]
    total = Decimal(estimate.token_count) / rate if estimate.token_count else Decimal("0")
    for key, count in estimate.punctuation_counts.items():
        total += mod.PAUSE_SECONDS[key] * count
    total = max(total, mod.MINIMUM_SECTION_SECONDS)
    return float(total.quantize(mod.ROUNDING_SECONDS, rounding=ROUND_HALF_UP))


def estimate(fdp):
    value = f.text(fdp)
    item = subject(fdp, value)
    style = fdp.PickValueInList(STYLES * 3 + ["natural", "x", None])
    precision = fdp.PickValueInList([28, 28, 28, 5, 2, 50])
    rounding = fdp.PickValueInList(
        [decimal.ROUND_HALF_EVEN] * 3 + [decimal.ROUND_DOWN, decimal.ROUND_CEILING]
    )
    default = precision == 28 and rounding == decimal.ROUND_HALF_EVEN
    # A narrow decimal context may trap in the quantization; the default never does.
    allowed = (KeyError,) if default else (KeyError, decimal.DecimalException)
    with decimal.localcontext(prec=precision, rounding=rounding):
        result = f.both(mod.estimate_vietnamese_duration, [item, style], allowed)
        host = f.python_outcome(mod.estimate_vietnamese_duration, item, style)
        f.same(result, host, "Python bodies", value, style, precision)
    if result[0] == "raise":
        check(result[1] is not KeyError or style not in mod.STYLE_RATES, result, style)
        return
    record = result[1]
    check(list(record.punctuation_counts) == KEYS, record)
    check(all(count >= 0 for count in record.punctuation_counts.values()), record)
    check(record.token_count == len(mod._tokens(value)), record, value)
    check(record.seconds >= 0.35 and record.method == mod.DURATION_METHOD and record.estimated, record)
    check(record.syllables_per_second == float(mod.STYLE_RATES[style]), record)
    boundary = item.boundary_after if isinstance(item, mod.TextSpan) else mod.TextBoundary.end
    breaks = (record.punctuation_counts["lineBreak"], record.punctuation_counts["paragraphBreak"])
    check(breaks == (boundary == "lineBreak", boundary == "paragraphBreak"), record, boundary)
    if default:
        f.same(record.seconds, expected_seconds(record, style), "seconds from the counts", value)


ODD = f.odd_call(["_terminal_count", "estimate_vietnamese_duration"])

OPERATIONS = [ODD, terminal_count, estimate, estimate]

if __name__ == "__main__":
    f.run(f.dispatch(OPERATIONS))
