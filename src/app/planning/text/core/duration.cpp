// The pause counts, the scan of a text for an estimate, and the exact integer
// arithmetic of the estimate's seconds for the default context.
#include "core/duration.hpp"

#include <cstdint>
#include <numeric>
#include <vector>

#include "core/literals.hpp"
#include "core/primitives.hpp"
#include "core/sentence_ends.hpp"
#include "core/unicode.hpp"

namespace apt::core {

namespace {

template <class C>
bool between_digits(Text<C> text, std::size_t i) {
  return i > 0 && i + 1 < text.size && uni::is_digit(text[i - 1]) && uni::is_digit(text[i + 1]);
}

}  // namespace

template <class C>
std::size_t terminal_count(Text<C> text, Mask protected_mask, Poll& poll, const SegmentationTables& tables) {
  std::size_t count = 0;
  SentenceEnds<C> ends(text, 0, text.size, protected_mask, tables, poll);
  Span run{0, 0};
  while (ends.next(run.second, run)) ++count;
  return count;
}

template <class C>
PauseCounts pause_counts(Text<C> text, Mask protected_mask, Poll& poll, const SegmentationTables& tables) {
  PauseCounts counts;
  const std::size_t n = text.size;
  for (std::size_t i = 0; i < n; ++i) {
    if ((i & 4095) == 4095) poll.step(4096);
    const char32_t c = text[i];
    switch (c) {
      case ',':
        if (!protected_mask[i] && !between_digits(text, i)) ++counts.comma;
        break;
      case ':':
        if (!protected_mask[i] && !(i + 1 < n && text[i + 1] == '/') && !between_digits(text, i))
          ++counts.clause;
        break;
      case ';':
        if (!protected_mask[i]) ++counts.clause;
        break;
      case 0x2014:
      case 0x2013:
        if (!protected_mask[i]) ++counts.dash;
        break;
      default:
        break;
    }
  }
  counts.terminal = terminal_count(text, protected_mask, poll, tables);
  return counts;
}

template <class C>
TextCounts count_text(Text<C> text, const SegmentationTables& tables, const LiteralTables& literals) {
  Poll poll;
  std::vector<std::uint8_t> mask_bytes;
  protected_mask(text, mask_bytes, literals);
  const Mask mask{mask_bytes.data(), mask_bytes.size()};
  TextCounts counts;
  counts.tokens = token_count(text);
  counts.pauses = pause_counts(text, mask, poll, tables);
  return counts;
}

namespace {

bool places_ok(int exponent) { return exponent >= -2 && exponent <= 0; }

}  // namespace

bool default_context_seconds(std::uint64_t tokens, Hundredths rate_hundredths,
                             const Hundredths (&pause_hundredths)[6], const std::uint64_t (&counts)[6],
                             Hundredths minimum_hundredths, int rounding_exponent,
                             DefaultContextSeconds& out) {
  const std::uint64_t rate = rate_hundredths.value;
  if (rate < 100 || rate > 1000 || tokens > 1'000'000'000'000ULL || minimum_hundredths.value > 1000 ||
      !places_ok(rate_hundredths.exponent) || !places_ok(minimum_hundredths.exponent) ||
      !places_ok(rounding_exponent))
    return false;
  std::uint64_t pauses = 0;  // hundredths
  int pauses_exponent = 0;   // of the host's sum, which starts from the integer 0
  for (int i = 0; i < 6; ++i) {
    const Hundredths& pause = pause_hundredths[i];
    if (pause.value > 1000 || !places_ok(pause.exponent) || counts[i] > 1'000'000'000ULL) return false;
    pauses += std::uint64_t{pause.value} * counts[i];
    if (pause.exponent < pauses_exponent) pauses_exponent = pause.exponent;
  }
  // The step in hundredths: 1, 10 or 100.
  const std::uint64_t step = rounding_exponent == 0 ? 100 : rounding_exponent == -1 ? 10 : 1;
  // total * 100 = tokens * 10000 / rate + pauses = N / D; N < 1.7e16.
  const std::uint64_t n = tokens * 10000 + pauses * rate;
  const std::uint64_t d = rate;

  // Decimal(tokens) / rate = tokens * 100 / rate_hundredths is exact when the
  // reduced denominator has no prime factor but 2 and 5 (the quotient then has
  // at most 21 digits).  No division happens without tokens.
  bool division_inexact = false;
  if (tokens != 0) {
    std::uint64_t denominator = d / std::gcd(tokens * 100, d);
    while (denominator % 2 == 0) denominator /= 2;
    while (denominator % 5 == 0) denominator /= 5;
    division_inexact = denominator != 1;
  }

  const std::uint64_t minimum = minimum_hundredths.value;
  if (minimum * d > n) {
    // The floor (not zero: it exceeds a total of at least 0).
    out.hundredths = (2 * minimum + step) / (2 * step) * step;
    out.inexact = division_inexact || minimum % step != 0;
    out.rounded = division_inexact || minimum_hundredths.exponent < rounding_exponent;
  } else {
    // Half-up: floor(N / (D * step) + 1/2) steps.
    out.hundredths = (2 * n + d * step) / (2 * d * step) * step;
    out.inexact = division_inexact || n % (d * step) != 0;
    // The exact quotient, in hundredths tokens * 10000 / rate, is a multiple of
    // the step exactly when its exponent is at least k.
    const bool quotient_below = tokens * 10000 % (d * step) != 0;
    out.rounded = division_inexact || (n != 0 && (quotient_below || pauses_exponent < rounding_exponent));
  }
  return true;
}

#define APT_INSTANTIATE(C)                                                                 \
  template std::size_t terminal_count<C>(Text<C>, Mask, Poll&, const SegmentationTables&); \
  template PauseCounts pause_counts<C>(Text<C>, Mask, Poll&, const SegmentationTables&);   \
  template TextCounts count_text<C>(Text<C>, const SegmentationTables&, const LiteralTables&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
