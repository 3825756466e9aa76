// The vector passes of table.hpp, written once over an instruction set's
// lane types: Isa::Wide for the long scans (32 bytes where the processor has
// them) and Isa::Narrow, 16 bytes, for the short ones (a token's parts, a
// piece of up to 16 units).  The instruction sets' own units include this
// header after their lane types and fill their tables from it; the core
// runs the passes of a token's parts and the staging of a piece inline, over
// the lanes of simd/native.hpp, where a call through the table would cost
// about what the pass does.  Everything here has internal linkage or is
// always inlined, so that no function compiled for one instruction set
// stands in for another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "simd/gaps.hpp"  // first_bit
#include "simd/pieces.hpp"
#include "simd/table.hpp"

namespace apt::core::simd {
namespace {

inline constexpr std::size_t kNotStaged = static_cast<std::size_t>(-1);

template <class Isa>
struct PassesOf {
  // ---------------------------------------------------------------------
  // Lanes of units.

  // The V::kBytes units at p as bytes: a unit below 0x100 as itself, a wider
  // one as 0 or 0xFF (saturated), so that a byte compared with an ASCII
  // character finds exactly the units equal to it.
  template <class V, class C>
  APT_INLINE static typename V::R unit_bytes(const C* p) {
    constexpr std::size_t kLanes = V::kBytes / sizeof(C);
    if constexpr (sizeof(C) == 1) {
      return V::load(p);
    } else if constexpr (sizeof(C) == 2) {
      return V::pack16_us(V::load(p), V::load(p + kLanes));
    } else {
      return V::pack16_us(V::pack32_us(V::load(p), V::load(p + kLanes)),
                          V::pack32_us(V::load(p + 2 * kLanes), V::load(p + 3 * kLanes)));
    }
  }

  // The V::kBytes units (2 or 4 bytes) at p as two vectors of 2-byte lanes,
  // in order: 4-byte units above 0xFFFF become 0xFFFF (a surrogate keeps its
  // value).
  template <class V, class C>
  APT_INLINE static void unit_halves(const C* p, typename V::R& x0, typename V::R& x1) {
    constexpr std::size_t kLanes = V::kBytes / sizeof(C);
    if constexpr (sizeof(C) == 2) {
      x0 = V::load(p);
      x1 = V::load(p + kLanes);
    } else {
      x0 = V::pack32_us(V::load(p), V::load(p + kLanes));
      x1 = V::pack32_us(V::load(p + 2 * kLanes), V::load(p + 3 * kLanes));
    }
  }

  // A mask of the V::kBytes units at p, test(q) giving it for the vector of
  // units at q, narrowed to one lane a unit.
  template <class V, class C, class Test>
  APT_INLINE static typename V::R unit_mask(const C* p, Test test) {
    constexpr std::size_t kLanes = V::kBytes / sizeof(C);
    if constexpr (sizeof(C) == 1) {
      return test(p);
    } else if constexpr (sizeof(C) == 2) {
      return V::pack16_s(test(p), test(p + kLanes));
    } else {
      return V::pack16_s(V::pack32_s(test(p), test(p + kLanes)),
                         V::pack32_s(test(p + 2 * kLanes), test(p + 3 * kLanes)));
    }
  }

  // The bits of a mask of units, all of the vector's bytes.
  template <class V>
  static constexpr std::uint64_t kAllBits = (std::uint64_t{1} << V::kBytes) - 1;

  // The word of the block at p (kBlock units), unit_mask's test over it.
  template <class V, class C, class Test>
  APT_INLINE static std::uint32_t block_word(const C* p, Test test) {
    std::uint32_t word = 0;
    for (std::size_t g = 0; g < kBlock; g += V::kBytes) word |= V::mask(unit_mask<V>(p + g, test)) << g;
    return word;
  }

  // The lanes x with low <= x <= high, of type C.
  template <class V, class C>
  struct Range {
    typename V::R low, span;
    Range(std::uint32_t first, std::uint32_t last)
        : low(V::template splat<C>(first)), span(V::template span<C>(last - first)) {}
    APT_INLINE typename V::R operator()(typename V::R x) const { return V::template within<C>(x, low, span); }
  };

  // The lanes of type D that Decimals' test passes beyond ASCII: the units
  // outside the stretches that DecimalRanges knows to be free of digits.
  template <class V, class D>
  struct BeyondAscii {
    bool none;
    Range<V, D> below, above;
    static constexpr std::uint32_t kTop = std::numeric_limits<D>::max();
    explicit BeyondAscii(const DecimalRanges& r)
        : none(r.low > kTop),
          below(none ? 0 : r.low, none ? 0 : (r.gap_low - 1 < kTop ? r.gap_low - 1 : kTop)),
          above(none || r.gap_high >= kTop ? 0 : r.gap_high + 1, none || r.gap_high >= kTop ? 0 : kTop) {
      if (!none && r.gap_high >= kTop) above = below;
    }
    APT_INLINE typename V::R operator()(typename V::R x) const { return V::either(below(x), above(x)); }
  };

  // ---------------------------------------------------------------------
  // The classifying pass of the literal scans.

  template <class C>
  static bool candidates(const C* data, std::size_t first, std::size_t last, std::uint32_t* const* words,
                         const DecimalRanges& decimals) {
    using V = typename Isa::Wide;
    using R = typename V::R;
    using Byte = std::uint8_t;
    constexpr std::size_t kUnits = V::kBytes;  // a vector of bytes
    const Range<V, Byte> digits('0', '9');
    const R at = V::template splat<Byte>('@');
    const R dot = V::template splat<Byte>('.');
    const R colon = V::template splat<Byte>(':');
    const R lower = V::template splat<Byte>(0x20);
    const R w = V::template splat<Byte>('w');
    // The bytes of x that the three tests pass, `before` the byte before each.
    auto tests = [&](R x, R before, R& d, R& a, R& u) APT_INLINE_LAMBDA {
      d = digits(x);
      a = V::template equal<Byte>(x, at);
      const R stop =
          V::both(V::template equal<Byte>(x, dot), V::template equal<Byte>(V::either(before, lower), w));
      u = V::either(stop, V::template equal<Byte>(x, colon));
    };
    if constexpr (sizeof(C) == 1) {
      const BeyondAscii<V, Byte> beyond(decimals);
      for (std::size_t b = first; b < last; ++b) {
        std::uint32_t dw = 0, aw = 0, uw = 0;
        for (std::size_t g = 0; g < kBlock; g += kUnits) {
          const C* p = data + b * kBlock + g;
          R d, a, u;
          tests(V::load(p), V::load(p - 1), d, a, u);
          if (!beyond.none) d = V::either(d, beyond(V::load(p)));
          dw |= V::mask(d) << g;
          aw |= V::mask(a) << g;
          uw |= V::mask(u) << g;
        }
        words[0][b] = dw;
        words[1][b] = aw;
        words[2][b] = uw;
      }
      return false;
    } else {
      // The characters the tests name are all ASCII: the units narrowed to
      // bytes take them; only the digits beyond ASCII and the surrogates
      // are tested on the 2-byte lanes.
      using Half = std::uint16_t;
      const BeyondAscii<V, Half> beyond(decimals);
      const R surrogate_mask = V::template splat<Half>(0xF800);
      const R surrogate_low = V::template splat<Half>(0xD800);
      R surrogates = V::zero();
      // The unit before each byte is the byte before it, or the last of the
      // vector before (first >= 1).
      R previous = unit_bytes<V>(data + first * kBlock - kUnits);
      for (std::size_t b = first; b < last; ++b) {
        std::uint32_t dw = 0, aw = 0, uw = 0;
        for (std::size_t g = 0; g < kBlock; g += kUnits) {
          R x0, x1;
          unit_halves<V>(data + b * kBlock + g, x0, x1);
          const R x = V::pack16_us(x0, x1);
          R d, a, u;
          tests(x, V::shift_in(x, previous), d, a, u);
          previous = x;
          if (!beyond.none) d = V::either(d, V::pack16_s(beyond(x0), beyond(x1)));
          surrogates = V::either(
              surrogates, V::either(V::template equal<Half>(V::both(x0, surrogate_mask), surrogate_low),
                                    V::template equal<Half>(V::both(x1, surrogate_mask), surrogate_low)));
          dw |= V::mask(d) << g;
          aw |= V::mask(a) << g;
          uw |= V::mask(u) << g;
        }
        words[0][b] = dw;
        words[1][b] = aw;
        words[2][b] = uw;
      }
      return V::any(surrogates);
    }
  }

  // ---------------------------------------------------------------------
  // The words of one search.

  template <class C>
  static void digit_words(const C* data, std::size_t first, std::size_t last, std::uint32_t* out,
                          const DecimalRanges& decimals) {
    using V = typename Isa::Wide;
    const Range<V, C> digits('0', '9');
    const BeyondAscii<V, C> beyond(decimals);
    for (std::size_t b = first; b < last; ++b) {
      if (beyond.none)
        out[b - first] = block_word<V>(data + b * kBlock,
                                       [&](const C* q) APT_INLINE_LAMBDA { return digits(V::load(q)); });
      else
        out[b - first] = block_word<V>(data + b * kBlock, [&](const C* q) APT_INLINE_LAMBDA {
          const typename V::R x = V::load(q);
          return V::either(digits(x), beyond(x));
        });
    }
  }

  template <class C>
  static void unit_words(const C* data, std::size_t first, std::size_t last, std::uint32_t* out, char32_t a,
                         char32_t b) {
    using V = typename Isa::Wide;
    const typename V::R va = V::template splat<C>(a);
    const typename V::R vb = V::template splat<C>(b);
    for (std::size_t k = first; k < last; ++k)
      out[k - first] = block_word<V>(data + k * kBlock, [&](const C* q) APT_INLINE_LAMBDA {
        const typename V::R x = V::load(q);
        return V::either(V::template equal<C>(x, va), V::template equal<C>(x, vb));
      });
  }

  template <class C>
  static void uri_words(const C* data, std::size_t first, std::size_t last, std::uint32_t* out) {
    using V = typename Isa::Wide;
    using R = typename V::R;
    const R dot = V::template splat<C>('.');
    const R colon = V::template splat<C>(':');
    const R lower = V::template splat<C>(0x20);
    const R w = V::template splat<C>('w');
    for (std::size_t b = first; b < last; ++b)
      out[b - first] = block_word<V>(data + b * kBlock, [&](const C* q) APT_INLINE_LAMBDA {
        const R x = V::load(q);
        const R before = V::either(V::load(q - 1), lower);
        const R stop = V::both(V::template equal<C>(x, dot), V::template equal<C>(before, w));
        return V::either(stop, V::template equal<C>(x, colon));
      });
  }

  // ---------------------------------------------------------------------
  // The revision's and the strings' checks of the whole text.

  template <class C>
  static bool surrogate(const C* data, std::size_t n) {
    if constexpr (sizeof(C) == 1) {
      (void)data;
      (void)n;
      return false;  // Latin-1 holds none
    } else {
      using V = typename Isa::Wide;
      using R = typename V::R;
      constexpr std::size_t kLanes = V::kBytes / sizeof(C);
      const R mask = V::template splat<C>(0xFFFFF800u);
      const R low = V::template splat<C>(0xD800u);
      // The masked comparisons or-ed together, so that the loop stays free of
      // branches.
      R any = V::zero();
      std::size_t i = 0;
      for (; n - i >= 2 * kLanes; i += 2 * kLanes) {
        const R a = V::both(V::load(data + i), mask);
        const R b = V::both(V::load(data + i + kLanes), mask);
        any = V::either(any, V::either(V::template equal<C>(a, low), V::template equal<C>(b, low)));
      }
      std::uint32_t rest = 0;
      for (; i < n; ++i) rest |= static_cast<std::uint32_t>((data[i] & 0xFFFFF800u) == 0xD800u);
      return V::any(any) || rest != 0;
    }
  }

  template <class C>
  static std::uint64_t nfc_flags(const C* data, std::size_t n, const NfcBits& bits) {
    auto flag = [&](char32_t c) APT_INLINE_LAMBDA {
      return c < 0x10000 ? bits.words[c >> 6] >> (c & 63) : std::uint64_t{bits.beyond_plane(c)};
    };
    std::uint64_t any = 0;
    std::size_t i = 0;
    if constexpr (sizeof(C) > 1) {
      using V = typename Isa::Wide;
      using R = typename V::R;
      constexpr std::size_t kLanes = V::kBytes / sizeof(C);
      // Lanes that hold no flagged code point for sure: below U+0300, or in
      // one of the two blocks when the tables flag nothing in it.
      const Range<V, C> low(0, 0x2FF);
      const R block_mask = V::template splat<C>(~0xFFu);
      const R letter_block = V::template splat<C>(kLetterBlock << 8);
      const R punctuation_block = V::template splat<C>(kPunctuationBlock << 8);
      const R letters = bits.quiet[kLetterBlock] ? V::template equal<C>(V::zero(), V::zero()) : V::zero();
      const R punctuation =
          bits.quiet[kPunctuationBlock] ? V::template equal<C>(V::zero(), V::zero()) : V::zero();
      for (; n - i >= kLanes; i += kLanes) {
        const R units = V::load(data + i);
        const R block = V::both(units, block_mask);
        const R quiet = V::either(
            low(units), V::either(V::both(letters, V::template equal<C>(block, letter_block)),
                                  V::both(punctuation, V::template equal<C>(block, punctuation_block))));
        if (V::all(quiet)) continue;
        for (std::size_t k = i; k < i + kLanes; ++k) any |= flag(data[k]);
      }
    }
    for (; i < n; ++i) any |= flag(data[i]);
    return any;
  }

  template <class C>
  static void nfc_marks(const C* data, std::size_t n, const NfcQuiet& quiet, std::uint64_t* bits) {
    const auto marked = [&](char32_t c) APT_INLINE_LAMBDA {
      return c >= 0x300 && !(c - quiet.low[0] <= quiet.high[0] - quiet.low[0]) &&
             !(c - quiet.low[1] <= quiet.high[1] - quiet.low[1]);
    };
    std::size_t i = 0;
    if constexpr (sizeof(C) == 1) {
      (void)marked;
      for (; i < n; i += 64) bits[i / 64] = 0;  // Latin-1 holds none
      return;
    } else {
      using V = typename Isa::Wide;
      using R = typename V::R;
      // Units in one of the stretches below U+0300 or the quiet ones: the
      // others are marked.
      const Range<V, C> low(0, 0x2FF);
      const Range<V, C> first(quiet.low[0], quiet.high[0]);
      const Range<V, C> second(quiet.low[1], quiet.high[1]);
      const auto test = [&](const C* q) APT_INLINE_LAMBDA {
        const R x = V::load(q);
        return V::flip(V::either(low(x), V::either(first(x), second(x))));
      };
      for (; n - i >= 64; i += 64) {
        std::uint64_t word = 0;
        for (std::size_t g = 0; g < 64; g += V::kBytes)
          word |= std::uint64_t{V::mask(unit_mask<V>(data + i + g, test))} << g;
        bits[i / 64] = word;
      }
    }
    if (i < n) {
      std::uint64_t word = 0;
      for (std::size_t k = i; k < n; ++k) word |= std::uint64_t{marked(data[k])} << (k - i);
      bits[i / 64] = word;
    }
  }

  // ---------------------------------------------------------------------
  // The revision's searches.

  template <class C>
  static std::size_t skip_lone_spaces(const C* data, std::size_t i, std::size_t stop) {
    using V = typename Isa::Wide;
    using R = typename V::R;
    constexpr std::size_t kLanes = V::kBytes / sizeof(C);
    const Range<V, C> controls(9, 13);
    const R space = V::template splat<C>(' ');
    const R line = V::template splat<C>(0x2028);
    const R paragraph = V::template splat<C>(0x2029);
    // Lanes holding a cluster code point other than a space.
    auto other = [&](R x) APT_INLINE_LAMBDA {
      R hit = controls(x);
      if constexpr (sizeof(C) > 1)
        hit = V::either(hit, V::either(V::template equal<C>(x, line), V::template equal<C>(x, paragraph)));
      return hit;
    };
    while (i + kLanes < stop) {
      const R units = V::load(data + i);
      const R next = V::load(data + i + 1);
      const R spaced = V::both(V::template equal<C>(units, space),
                               V::either(V::template equal<C>(next, space), other(next)));
      if (V::any(V::either(other(units), spaced))) break;
      i += kLanes;
    }
    return i;
  }

  template <class C, std::size_t K>
  static void marks_of(const C* data, std::size_t n, const char32_t (&set)[K], std::uint64_t* bits) {
    using V = typename Isa::Wide;
    using R = typename V::R;
    constexpr std::size_t kUnits = V::kBytes;
    constexpr char32_t kWidest = std::numeric_limits<C>::max();
    for (std::size_t w = 0; w < (n + 63) / 64; ++w) bits[w] = 0;
    std::size_t i = 0;
    for (; n - i >= kUnits; i += kUnits) {
      const C* p = data + i;
      const R bytes = unit_bytes<V>(p);
      R hit = V::zero();
      for (char32_t member : set)
        if (member < 0x80)
          hit =
              V::either(hit, V::template equal<std::uint8_t>(bytes, V::template splat<std::uint8_t>(member)));
      for (char32_t member : set)
        if (member >= 0x80 && member <= kWidest)
          hit = V::either(hit, unit_mask<V>(p, [&](const C* q) APT_INLINE_LAMBDA {
                            return V::template equal<C>(V::load(q), V::template splat<C>(member));
                          }));
      bits[i / 64] |= std::uint64_t{V::mask(hit)} << (i % 64);
    }
    for (; i < n; ++i)
      for (char32_t member : set)
        if (data[i] == member) bits[i / 64] |= std::uint64_t{1} << (i % 64);
  }

  template <class C>
  static void marks(const C* data, std::size_t n, MarkSet set, std::uint64_t* bits) {
    switch (set) {
      case MarkSet::pre:
        return marks_of(data, n, kPreMarks, bits);
      case MarkSet::clause:
        return marks_of(data, n, kClauseMarks, bits);
      case MarkSet::terminals:
        return marks_of(data, n, kTerminals, bits);
    }
  }

  // ---------------------------------------------------------------------
  // The parts of a token.

  template <class C>
  APT_INLINE static std::size_t printable_end(const C* data, std::size_t p, std::size_t n) {
    using V = typename Isa::Narrow;
    constexpr std::size_t kLanes = V::kBytes / sizeof(C);
    const Range<V, C> printable(0x21, 0x7E);
    for (; n - p >= kLanes; p += kLanes) {
      const std::uint64_t others = ~std::uint64_t{V::mask(printable(V::load(data + p)))} & kAllBits<V>;
      if (others != 0) return p + first_bit(others) / sizeof(C);
    }
    return p;
  }

  template <class C>
  APT_INLINE static std::size_t ascii_domain_end(const C* data, std::size_t p, std::size_t end, bool& dot) {
    using V = typename Isa::Narrow;
    using R = typename V::R;
    constexpr std::size_t kLanes = V::kBytes / sizeof(C);
    const Range<V, C> letters('a', 'z');
    const Range<V, C> digits('0', '9');
    const R lower = V::template splat<C>(0x20);
    const R full_stop = V::template splat<C>('.');
    const R hyphen = V::template splat<C>('-');
    for (; p <= end && end - p >= kLanes; p += kLanes) {
      const R x = V::load(data + p);
      const R dots = V::template equal<C>(x, full_stop);
      const R domain = V::either(V::either(letters(V::either(x, lower)), digits(x)),
                                 V::either(V::template equal<C>(x, hyphen), dots));
      const std::uint64_t stops = ~std::uint64_t{V::mask(domain)} & kAllBits<V>;
      const std::uint64_t dot_bits = V::mask(dots);
      if (stops != 0) {
        const auto before = first_bit(stops);
        dot |= (dot_bits & ((std::uint64_t{1} << before) - 1)) != 0;
        return p + before / sizeof(C);
      }
      dot |= dot_bits != 0;
    }
    return p;
  }

  template <class C>
  APT_INLINE static bool dot_hyphen_marks(const C* data, std::size_t size, std::size_t p, std::size_t n,
                                          std::uint64_t& dots, std::uint64_t* hyphens) {
    using V = typename Isa::Narrow;
    constexpr std::size_t kUnits = V::kBytes;
    const std::uint64_t kept = n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
    const typename V::R full_stop = V::template splat<C>('.');
    const typename V::R hyphen = V::template splat<C>('-');
    std::uint64_t found_dots = 0;
    std::uint64_t found_hyphens = 0;
    for (std::size_t i = 0; i < n; i += kUnits) {
      if (size - (p + i) < kUnits) return false;
      const C* from = data + p + i;
      found_dots |= std::uint64_t{V::mask(unit_mask<V>(
                        from, [&](const C* q)
                                  APT_INLINE_LAMBDA { return V::template equal<C>(V::load(q), full_stop); }))}
                    << i;
      if (hyphens != nullptr)
        found_hyphens |= std::uint64_t{V::mask(unit_mask<V>(from,
                                                            [&](const C* q) APT_INLINE_LAMBDA {
                                                              return V::template equal<C>(V::load(q), hyphen);
                                                            }))}
                         << i;
    }
    dots = found_dots & kept;
    if (hyphens != nullptr) *hyphens = found_hyphens & kept;
    return true;
  }

  // ---------------------------------------------------------------------
  // The staging of protected pieces.

  // The places of the 2-byte lanes of two 16-byte vectors.
  alignas(16) static constexpr std::uint16_t kPlaces[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                            8, 9, 10, 11, 12, 13, 14, 15};
  // Of the 2-byte lanes at places [from, from + 8) (`from` 0 or 8), those at
  // or past n <= 16 (count, n in every lane) all ones, the others zero: the
  // places within [n, n + 15].  A compare with a vector of constants, which
  // waits on no address computed from n.
  template <class V>
  APT_INLINE static typename V::R lanes_from(typename V::R count, std::size_t from) {
    static_assert(V::kBytes == 16, "16-byte lanes");
    return V::template within<std::uint16_t>(V::load(kPlaces + from), count,
                                             V::template span<std::uint16_t>(15));
  }

  // The units of from[0, n) or-ed together.
  template <class C>
  APT_INLINE static std::uint32_t or_units(const C* from, std::size_t n) {
    using V = typename Isa::Narrow;
    constexpr std::size_t kLanes = V::kBytes / sizeof(C);
    if (n >= kLanes) {
      // Whole vectors, the last one overlapping the one before it.
      typename V::R all = V::load(from + n - kLanes);
      for (std::size_t i = 0; i + kLanes < n; i += kLanes) all = V::either(all, V::load(from + i));
      return V::template or_lanes<C>(all);
    }
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= from[i];
    return any;
  }

  // to[i] = from[i] for i < n, each unit narrowed to one byte (all are below
  // 0x100).
  template <class C>
  APT_INLINE static void narrow_units(std::uint8_t* to, const C* from, std::size_t n) {
    using V = typename Isa::Narrow;
    constexpr std::size_t kUnits = V::kBytes;
    std::size_t i = 0;
    if (n >= kUnits) {
      // A vector of bytes at a time, the last one overlapping the ones before.
      for (;; i += kUnits) {
        if (i + kUnits > n) i = n - kUnits;
        V::store(to + i, unit_bytes<V>(from + i));
        if (i + kUnits == n) return;
      }
    }
    for (; i < n; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
  }

  // A piece of n <= 16 units below 0x10000, given as the 2-byte lanes x0
  // (units 0-7) and x1 (8-15), those beyond the piece cleared: the vectors
  // are stored whole (into the bytes that the next piece overwrites or the
  // room past the pieces) and hashed as they are.
  APT_INLINE static std::size_t stage_short_units(typename Isa::Narrow::R x0, typename Isa::Narrow::R x1,
                                                  std::size_t n, std::uint8_t* to, StagedPiece& out) {
    using V = typename Isa::Narrow;
    const char32_t top = V::template or_lanes<std::uint16_t>(V::either(x0, x1));
    std::uint64_t h;
    std::size_t bytes;
    if (top < 0x100) {
      const typename V::R packed = V::pack16_us(x0, x1);
      V::store(to, packed);
      h = mix(mix(piece_hash_seed(n, 1), V::word(packed, 0)), V::word(packed, 1));
      bytes = n;
    } else {
      V::store(to, x0);
      V::store(to + 16, x1);
      h = mix(mix(piece_hash_seed(2 * n, 2), V::word(x0, 0)), V::word(x0, 1));
      if (n > 8) {
        h = mix(h, V::word(x1, 0));
        if (n > 12) h = mix(h, V::word(x1, 1));
      }
      bytes = 2 * n;
    }
    out.top = top;
    out.hash = static_cast<std::uint32_t>(h >> 32);
    return bytes;
  }

  // A piece of n <= 16 units with sixteen readable at `from`: the bytes
  // written, or kNotStaged (nothing staged) when a 4-byte unit is 0xFFFF or
  // more.
  template <class C>
  APT_INLINE static std::size_t stage_short(const C* from, std::size_t n, std::uint8_t* to,
                                            StagedPiece& out) {
    using V = typename Isa::Narrow;
    using R = typename V::R;
    const R count = V::template splat<std::uint16_t>(static_cast<std::uint32_t>(n));
    const R past_low = lanes_from<V>(count, 0);
    const R past_high = lanes_from<V>(count, 8);
    if constexpr (sizeof(C) == 2) {
      return stage_short_units(V::but(V::load(from), past_low), V::but(V::load(from + 8), past_high), n, to,
                               out);
    } else {
      // The units narrowed to 2-byte lanes first (every unit of a text lies
      // below 2^31, which the pack takes): a unit of 0x10000 or more becomes
      // 0xFFFF, and a piece with a 0xFFFF lane among its n is left to the
      // general staging, which tells 0xFFFF itself from the wider units.
      const R y0 = V::but(V::pack32_us(V::load(from), V::load(from + 4)), past_low);
      const R y1 = V::but(V::pack32_us(V::load(from + 8), V::load(from + 12)), past_high);
      const R top = V::template equal<std::uint16_t>(V::zero(), V::zero());
      if (V::any(V::either(V::template equal<std::uint16_t>(y0, top),
                           V::template equal<std::uint16_t>(y1, top))))
        return kNotStaged;
      return stage_short_units(y0, y1, n, to, out);
    }
  }

  // One piece, spans[k] of stage: its record into `out`, its bytes (from
  // byte `offset` of the staged bytes) at `to`; the bytes written.
  template <class C>
  APT_INLINE static std::size_t stage_piece(const C* data, std::size_t size, Span span, std::uint8_t* to,
                                            std::size_t offset, StagedPiece& out) {
    const std::size_t end = span.second < size ? span.second : size;
    const std::size_t start = span.first < end ? span.first : end;
    const std::size_t n = end - start;
    const C* from = data + start;
    out.offset = offset;
    if constexpr (sizeof(C) > 1) {
      if (n <= 16 && size - start >= 16) {
        const std::size_t bytes = stage_short(from, n, to, out);
        if (bytes != kNotStaged) return bytes;
      }
    }
    // The units or-ed together fall in the width class of the largest one (a
    // unit of 0x80 or more has a bit of 0x80 or more, and so on): one pass
    // without a compare per unit.
    const char32_t any = or_units(from, n);
    const char32_t top = any < 0x10FFFF ? any : 0x10FFFF;
    const std::size_t width = top < 0x100 ? 1 : top < 0x10000 ? 2 : 4;
    if (width == sizeof(C)) {
      std::memcpy(to, from, n * sizeof(C));
    } else if (width == 1) {
      narrow_units(to, from, n);
    } else if (width == 2) {
      for (std::size_t i = 0; i < n; ++i) {
        const auto unit = static_cast<std::uint16_t>(from[i]);
        std::memcpy(to + 2 * i, &unit, 2);
      }
    }  // a wider unit is never narrower than C
    out.top = top;
    out.hash = piece_hash(to, n * width, width);
    return n * width;
  }

  template <class C>
  static std::size_t stage(const C* data, std::size_t size, const Span* spans, std::size_t count,
                           std::uint8_t* to, std::size_t offset, StagedPiece* out) {
    std::size_t written = 0;
    for (std::size_t k = 0; k < count; ++k)
      written += stage_piece(data, size, spans[k], to + written, offset + written, out[k]);
    return written;
  }

  // ---------------------------------------------------------------------

  template <class C>
  static constexpr Passes<C> table() {
    return Passes<C>{candidates<C>, digit_words<C>,   unit_words<C>,       uri_words<C>,
                     surrogate<C>,  nfc_flags<C>,     nfc_marks<C>,        skip_lone_spaces<C>,
                     marks<C>,      printable_end<C>, ascii_domain_end<C>, dot_hyphen_marks<C>,
                     stage<C>};
  }
};

template <class Isa>
constexpr Table make_table(const char* name) {
  using P = PassesOf<Isa>;
  return Table{name, P::template table<std::uint8_t>(), P::template table<std::uint16_t>(),
               P::template table<std::uint32_t>()};
}

}  // namespace
}  // namespace apt::core::simd
