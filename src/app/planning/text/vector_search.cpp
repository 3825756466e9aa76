#include "vector_search.hpp"

#include <vector>

#include "interrupt.hpp"

namespace apt::core {

namespace scan {

#if defined(__SSE2__)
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
#endif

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
    // The masked comparisons or-ed together, tested once a block, so that
    // the loop stays free of branches.
    constexpr std::size_t kBlock = 1024;
    const C* data = text.data;
    const std::size_t n = text.size;
    Poll poll;
    std::size_t i = 0;
#if defined(__SSE2__)
    constexpr std::size_t kLanes = 16 / sizeof(C);
    const scan::Vector mask = scan::splat<C>(0xFFFFF800u);
    const scan::Vector low = scan::splat<C>(0xD800u);
    while (n - i >= kBlock) {
      scan::Vector any = _mm_setzero_si128();
      for (const std::size_t stop = i + kBlock; i < stop; i += 2 * kLanes) {
        const scan::Vector a = _mm_and_si128(scan::load(data + i), mask);
        const scan::Vector b = _mm_and_si128(scan::load(data + i + kLanes), mask);
        any = _mm_or_si128(any, _mm_or_si128(scan::equal<C>(a, low), scan::equal<C>(b, low)));
      }
      if (_mm_movemask_epi8(any) != 0) return true;
      poll.step(kBlock);
    }
#endif
    std::uint32_t any = 0;
    for (; i < n; ++i) any |= static_cast<std::uint32_t>((data[i] & 0xFFFFF800u) == 0xD800u);
    return any != 0;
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
