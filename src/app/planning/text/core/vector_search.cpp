#include "core/vector_search.hpp"

#include <vector>

#include "base/interrupt.hpp"

namespace apt::core {

namespace scan {

const DecimalRanges& decimal_ranges() {
  static const DecimalRanges ranges = [] {
    DecimalRanges r;
    char32_t previous = 0;
    char32_t widest = 0;
    // 0x10000 closes the last stretch of the plane.
    for (char32_t c = 0x80; c <= 0x10000; ++c) {
      if (c < 0x10000 && !(uni::flags(c) & uni::kDecimal)) continue;
      if (r.low == 0x110000) {
        r.low = c;
      } else if (c - previous - 1 > widest) {
        widest = c - previous - 1;
        r.gap_low = previous + 1;
        r.gap_high = c - 1;
      }
      previous = c;
    }
    return r;
  }();
  return ranges;
}

}  // namespace scan

namespace {

// KMP failure function of a needle.
void failure_table(const std::u32string& needle, std::vector<std::size_t>& fail) {
  const std::size_t m = needle.size();
  fail.assign(m, 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < m; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
}

}  // namespace

using scan::Finder;
using scan::UnitsOf;

template <class C>
void occurrences(Text<C> text, const std::u32string& needle, Spans& out) {
  const std::size_t m = needle.size();
  const std::size_t n = text.size;
  if (m == 0 || m > n) return;
  const char32_t first = needle[0];
  if (first > std::numeric_limits<C>::max()) return;  // no code unit of the text holds it
  const UnitsOf<C> first_unit(first, first);
  Finder<C, UnitsOf<C>> finder(text.data, n, first_unit);
  if (m == 1) {
    Poll poll;
    std::size_t stepped = 0;
    for (std::size_t i = finder.next(0); i < n; i = finder.next(i + 1)) {
      poll.step(i + 1 - stepped);
      stepped = i + 1;
      out.emplace_back(i, i + 1);
    }
    return;
  }
  std::vector<std::size_t> fail;
  failure_table(needle, fail);
  Poll poll;
  std::size_t stepped = 0;  // the positions before it are stepped
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (k == 0) {
      i = finder.next(i);
      if (i == n) break;
    }
    poll.step(i + 1 - stepped);
    stepped = i + 1;
    const char32_t c = text[i];
    while (k > 0 && c != needle[k]) k = fail[k - 1];
    if (c == needle[k]) ++k;
    if (k == m) {
      out.emplace_back(i + 1 - m, i + 1);
      k = 0;  // the next search starts at the end of this occurrence
    }
  }
}

template <class C>
bool has_lone_surrogate(Text<C> text) {
  if constexpr (sizeof(C) == 1) {
    return false;  // Latin-1 holds none
  } else {
    // The vector pass over a stretch at a time, between the polls.
    const simd::Passes<C>& passes = simd::passes<C>();
    Poll poll;
    for (std::size_t i = 0; i < text.size; i += kPollStride) {
      const std::size_t n = std::min(kPollStride, text.size - i);
      if (passes.surrogate(text.data + i, n)) return true;
      poll.step(n);
    }
    return false;
  }
}

#define APT_INSTANTIATE(C)                                              \
  template void occurrences<C>(Text<C>, const std::u32string&, Spans&); \
  template bool has_lone_surrogate<C>(Text<C>);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
