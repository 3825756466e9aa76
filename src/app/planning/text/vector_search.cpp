#include "vector_search.hpp"

#include <cstdlib>
#include <vector>

#if defined(APT_WIDE_CANDIDATES)
#include <immintrin.h>
#endif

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

#if defined(APT_WIDE_CANDIDATES)
namespace {

#define APT_WIDE [[gnu::target("avx2"), gnu::always_inline]] inline
using Wide = __m256i;

template <class C>
APT_WIDE Wide wide_equal(Wide x, Wide v) {
  if constexpr (sizeof(C) == 1)
    return _mm256_cmpeq_epi8(x, v);
  else if constexpr (sizeof(C) == 2)
    return _mm256_cmpeq_epi16(x, v);
  else
    return _mm256_cmpeq_epi32(x, v);
}

// The lanes x with low <= x <= low + span, as `within` (the same biased
// spans in 4-byte lanes).
template <class C>
APT_WIDE Wide wide_within(Wide x, Wide low, Wide span) {
  if constexpr (sizeof(C) == 1) {
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(x, low), span), _mm256_setzero_si256());
  } else if constexpr (sizeof(C) == 2) {
    return _mm256_cmpeq_epi16(_mm256_subs_epu16(_mm256_sub_epi16(x, low), span), _mm256_setzero_si256());
  } else {
    const Wide bias = _mm256_set1_epi32(std::numeric_limits<int>::min());
    const Wide above = _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_sub_epi32(x, low), bias), span);
    return _mm256_xor_si256(above, _mm256_set1_epi32(-1));
  }
}

template <class C>
APT_WIDE Wide wide_load(const C* p) {
  return _mm256_loadu_si256(reinterpret_cast<const Wide*>(p));
}

APT_WIDE Wide widen(Vector v) { return _mm256_broadcastsi128_si256(v); }

// The three tests of one vector of units, as Decimals::maybe, UnitsOf('@')
// and UriTriggers::maybe.
template <class C>
struct WideTests {
  Wide digit_low, digit_span, below_low, below_span, above_low, above_span;
  Wide at, dot, colon, lower, w;
  Wide surrogate_mask, surrogate_low;
  bool ascii_only;

  [[gnu::target("avx2")]] explicit WideTests(const Decimals<C>& d)
      : digit_low(widen(d.digit_low)),
        digit_span(widen(d.digit_span)),
        below_low(widen(d.below_low)),
        below_span(widen(d.below_span)),
        above_low(widen(d.above_low)),
        above_span(widen(d.above_span)),
        at(widen(splat<C>('@'))),
        dot(widen(splat<C>('.'))),
        colon(widen(splat<C>(':'))),
        lower(widen(splat<C>(0x20))),
        w(widen(splat<C>('w'))),
        surrogate_mask(_mm256_set1_epi16(static_cast<short>(0xF800))),
        surrogate_low(_mm256_set1_epi16(static_cast<short>(0xD800))),
        ascii_only(d.ascii_only) {}

  // The lanes of x that the test of the digits beyond ASCII passes.
  APT_WIDE Wide beyond_ascii_digits(Wide x) const {
    return _mm256_or_si256(wide_within<C>(x, below_low, below_span),
                           wide_within<C>(x, above_low, above_span));
  }
  // The 2-byte lanes of x from 0xD800 to 0xDFFF.
  APT_WIDE Wide surrogate(Wide x) const {
    return _mm256_cmpeq_epi16(_mm256_and_si256(x, surrogate_mask), surrogate_low);
  }
  APT_WIDE void test(const C* p, Wide& digits, Wide& ats, Wide& uris) const {
    test(wide_load(p), wide_load(p - 1), digits, ats, uris);
  }
  // x holds the units, before the unit before each.
  APT_WIDE void test(Wide x, Wide before_units, Wide& digits, Wide& ats, Wide& uris) const {
    digits = wide_within<C>(x, digit_low, digit_span);
    if (!ascii_only) digits = _mm256_or_si256(digits, beyond_ascii_digits(x));
    ats = wide_equal<C>(x, at);
    const Wide before = _mm256_or_si256(before_units, lower);
    const Wide stop = _mm256_and_si256(wide_equal<C>(x, dot), wide_equal<C>(before, w));
    uris = _mm256_or_si256(stop, wide_equal<C>(x, colon));
  }
};

// One bit per byte lane of a mask, in order.
APT_WIDE std::uint32_t wide_bits(Wide a) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)); }

// Blocks of 32 units given as 2-byte lanes.  The characters the tests name
// are all ASCII, so the lanes packed to bytes (a unit beyond 0xFF becomes
// 0xFF or 0, neither of them named) take those tests 32 units at a time;
// only the digits beyond ASCII and the surrogates are tested on the lanes.
struct PackedTests {
  const Decimals<std::uint8_t> byte_decimals;
  const Decimals<std::uint16_t> unit_decimals;
  const WideTests<std::uint8_t> bytes;
  const WideTests<std::uint16_t> units;
  Wide surrogates;

  [[gnu::target("avx2")]] PackedTests()
      : bytes(byte_decimals), units(unit_decimals), surrogates(_mm256_setzero_si256()) {}

  // The 32 lanes of x0 (units 0-15) and x1 (16-31) packed to bytes, in
  // order.
  APT_WIDE static Wide packed(Wide x0, Wide x1) {
    // packus works within each 16-byte half (x0 x1 x0 x1 by 8 units): the
    // permute puts the halves back in order.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(x0, x1), 0xD8);
  }
  // The bytes of x moved up by one, the last byte of `previous` first: the
  // byte before each.
  APT_WIDE static Wide shifted_in(Wide x, Wide previous) {
    return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(previous, x, 0x21), 15);
  }

  // x0 and x1 hold units 0-15 and 16-31 of block b, x those packed to
  // bytes and `before` the byte before each of x.
  APT_WIDE void block(Wide x0, Wide x1, Wide x, Wide before, std::uint32_t* const* words, std::size_t b) {
    Wide d, a, u;
    bytes.test(x, before, d, a, u);
    if (!units.ascii_only)
      d = _mm256_or_si256(
          d, _mm256_permute4x64_epi64(
                 _mm256_packs_epi16(units.beyond_ascii_digits(x0), units.beyond_ascii_digits(x1)), 0xD8));
    surrogates = _mm256_or_si256(surrogates, _mm256_or_si256(units.surrogate(x0), units.surrogate(x1)));
    words[0][b] = wide_bits(d);
    words[1][b] = wide_bits(a);
    words[2][b] = wide_bits(u);
  }
  APT_WIDE bool surrogate() const { return !_mm256_testz_si256(surrogates, surrogates); }
};

// The sixteen 2- or 4-byte units at p as 2-byte lanes, in order.  4-byte
// units are narrowed: the surrogates keep their value, and every unit beyond
// the plane becomes 0xFFFF, which lies above the widest stretch without a
// digit (a digit candidate, as it was) and is no named character, so the
// words hold wherever the tests of the 4-byte units do.
APT_WIDE Wide lanes(const std::uint16_t* p) { return wide_load(p); }
APT_WIDE Wide lanes(const std::uint32_t* p) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(wide_load(p), wide_load(p + 8)), 0xD8);
}

// The blocks [first, last) of 2- or 4-byte units through PackedTests.
template <class C>
[[gnu::target("avx2")]] bool packed_candidates(const C* data, std::size_t first, std::size_t last,
                                               std::uint32_t* const* words) {
  PackedTests tests;
  if (first >= last) return false;
  // The unit before each lane is the lane before it, or the last unit of
  // the block before (first >= 1), packed alike.
  Wide previous =
      PackedTests::packed(lanes(data + first * kFinderBlock - 32), lanes(data + first * kFinderBlock - 16));
  for (std::size_t b = first; b < last; ++b) {
    const C* p = data + b * kFinderBlock;
    const Wide x0 = lanes(p);
    const Wide x1 = lanes(p + 16);
    const Wide x = PackedTests::packed(x0, x1);
    tests.block(x0, x1, x, PackedTests::shifted_in(x, previous), words, b);
    previous = x;
  }
  return tests.surrogate();
}

// Whether a unit of the blocks is a surrogate (never, for 1-byte units).
template <class C>
[[gnu::target("avx2")]] bool wide_candidates(const C* data, std::size_t first, std::size_t last,
                                             std::uint32_t* const* words,
                                             [[maybe_unused]] const Decimals<C>& decimals) {
  if constexpr (sizeof(C) > 1) {
    return packed_candidates(data, first, last, words);
  } else {
    const WideTests<C> tests(decimals);
    for (std::size_t b = first; b < last; ++b) {
      Wide d, a, u;
      tests.test(data + b * kFinderBlock, d, a, u);
      words[0][b] = wide_bits(d);
      words[1][b] = wide_bits(a);
      words[2][b] = wide_bits(u);
    }
    return false;
  }
}

// Whether a unit of the whole 32-byte vectors from i up to stop is a
// surrogate; i is left after the last of them.
template <class C>
[[gnu::target("avx2")]] bool wide_surrogate(const C* data, std::size_t& i, std::size_t stop) {
  constexpr std::size_t kLanes = 32 / sizeof(C);
  const Wide mask = _mm256_set1_epi32(sizeof(C) == 2 ? static_cast<int>(0xF800F800u) : ~0x7FF);
  const Wide low = _mm256_set1_epi32(sizeof(C) == 2 ? static_cast<int>(0xD800D800u) : 0xD800);
  Wide any = _mm256_setzero_si256();
  for (; i + kLanes <= stop; i += kLanes)
    any = _mm256_or_si256(any, wide_equal<C>(_mm256_and_si256(wide_load(data + i), mask), low));
  return !_mm256_testz_si256(any, any);
}

#undef APT_WIDE

}  // namespace

bool wide_vectors() {
  static const bool wide =
      __builtin_cpu_supports("avx2") && std::getenv("APT_SCAN_NARROW_VECTORS") == nullptr;
  return wide;
}

template <class C>
bool classify_candidates_wide(const C* data, std::size_t first, std::size_t last, std::uint32_t* const* words,
                              const Decimals<C>& decimals, bool& surrogate) {
  if (!wide_vectors()) return false;
  if (wide_candidates(data, first, last, words, decimals)) surrogate = true;
  return true;
}

template bool classify_candidates_wide<std::uint8_t>(const std::uint8_t*, std::size_t, std::size_t,
                                                     std::uint32_t* const*, const Decimals<std::uint8_t>&,
                                                     bool&);
template bool classify_candidates_wide<std::uint16_t>(const std::uint16_t*, std::size_t, std::size_t,
                                                      std::uint32_t* const*, const Decimals<std::uint16_t>&,
                                                      bool&);
template bool classify_candidates_wide<std::uint32_t>(const std::uint32_t*, std::size_t, std::size_t,
                                                      std::uint32_t* const*, const Decimals<std::uint32_t>&,
                                                      bool&);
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
#if defined(APT_WIDE_CANDIDATES)
    if (scan::wide_vectors()) {
      while (n - i >= kBlock) {
        if (scan::wide_surrogate(data, i, i + kBlock)) return true;
        poll.step(kBlock);
      }
    }
#endif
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
    while (n - i >= kBlock) {
      for (const std::size_t stop = i + kBlock; i < stop; ++i)
        any |= static_cast<std::uint32_t>((data[i] & 0xFFFFF800u) == 0xD800u);
      if (any != 0) return true;
      poll.step(kBlock);
    }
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
