// The vector search engine of the scans, and the string search.
//
// A search (`What`) names the positions it wants by what.test(data, j, n),
// j < n.  Finder yields them left to right.  With SSE2 it tests 32 code units
// at a time with what.maybe, a vector test of 16 bytes of units that holds
// wherever what.test does (exactly there when What::kExact); it may read
// What::kBefore units before and What::kAfter units after those 16 bytes.
// The bits of a block are kept for the next calls, so a text full of hits
// costs one vector test per 32 units, not one per hit.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scan_chars.hpp"
#include "text.hpp"

namespace apt::core {

// Non-overlapping occurrences of `needle` (non-empty) in `text`, left to
// right, each search resuming at the end of the previous occurrence.
template <class C>
void occurrences(Text<C> text, const std::u32string& needle, Spans& out);

// Whether the text holds a lone surrogate (U+D800 to U+DFFF: it cannot be
// encoded as UTF-8).
template <class C>
bool has_lone_surrogate(Text<C> text);

namespace scan {

#if defined(__SSE2__)
using Vector = __m128i;

template <class C>
Vector splat(std::uint32_t v) {
  if constexpr (sizeof(C) == 1)
    return _mm_set1_epi8(static_cast<char>(v));
  else if constexpr (sizeof(C) == 2)
    return _mm_set1_epi16(static_cast<short>(v));
  else
    return _mm_set1_epi32(static_cast<int>(v));
}

template <class C>
Vector equal(Vector x, Vector v) {
  if constexpr (sizeof(C) == 1)
    return _mm_cmpeq_epi8(x, v);
  else if constexpr (sizeof(C) == 2)
    return _mm_cmpeq_epi16(x, v);
  else
    return _mm_cmpeq_epi32(x, v);
}

// The spans of `within`: 4-byte lanes take them biased by 0x80000000.
template <class C>
Vector span_of(std::uint32_t span) {
  return splat<C>(sizeof(C) == 4 ? span ^ 0x80000000u : span);
}

// The lanes x with low <= x <= low + span, unsigned (low + span fits in C).
template <class C>
Vector within(Vector x, Vector low, Vector span) {
  if constexpr (sizeof(C) == 1) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, low), span), _mm_setzero_si128());
  } else if constexpr (sizeof(C) == 2) {
    return _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(x, low), span), _mm_setzero_si128());
  } else {
    // Unsigned (x - low) <= span, compared signed after biasing both sides.
    const Vector bias = _mm_set1_epi32(std::numeric_limits<int>::min());
    const Vector above = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(x, low), bias), span);
    return _mm_xor_si128(above, _mm_set1_epi32(-1));
  }
}

template <class C>
Vector load(const C* p) {
  return _mm_loadu_si128(reinterpret_cast<const Vector*>(p));
}

// One bit per code unit of the 16 at p: whether what.maybe holds.
template <class C, class What>
APT_INLINE std::uint32_t mask16(const C* p, const What& what) {
  if constexpr (sizeof(C) == 1) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(what.maybe(p)));
  } else if constexpr (sizeof(C) == 2) {
    const Vector packed = _mm_packs_epi16(what.maybe(p), what.maybe(p + 8));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(packed));
  } else {
    const Vector low = _mm_packs_epi32(what.maybe(p), what.maybe(p + 4));
    const Vector high = _mm_packs_epi32(what.maybe(p + 8), what.maybe(p + 12));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
  }
}
#endif

// The units Finder tests at a time.
inline constexpr std::size_t kFinderBlock = 32;

// Candidate bits classified a stretch at a time, as the searches reach them:
// the words of the blocks before `ready` are filled, more(block) fills at
// least up to that block.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  virtual void more(std::size_t block) = 0;
  std::size_t ready = 0;
};

// The words of one search (one per block of kFinderBlock units) and what
// fills them.
struct Classified {
  const std::uint32_t* words = nullptr;
  BlockSource* source = nullptr;
};

// The first of words[from, limit) that is not zero, or limit.
inline std::size_t nonzero_word(const std::uint32_t* words, std::size_t from, std::size_t limit) {
#if defined(__SSE2__)
  // Eight words at a time over the long empty stretches of the sparse
  // searches.
  for (; limit - from >= 8; from += 8) {
    const Vector zero = _mm_setzero_si128();
    const int low = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(load(words + from), zero)));
    const int high = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(load(words + from + 4), zero)));
    const auto empty = static_cast<unsigned>(low | high << 4);
    if (empty != 0xFF) return from + static_cast<std::size_t>(std::countr_one(empty));
  }
#endif
  while (from < limit && words[from] == 0) ++from;
  return from;
}

template <class C, class What>
class Finder {
 public:
  static constexpr std::size_t kBlock = kFinderBlock;

  // Searches data[0, n).  With classified words, the bits of each block of
  // kBlock units starting at a multiple of kBlock are read from
  // words[block] (holding wherever what.test does, see classify_blocks)
  // instead of tested here.
  Finder(const C* data, std::size_t n, const What& what, Classified classified = {})
      : data_(data), n_(n), what_(what), words_(classified.words), source_(classified.source) {}

  // The first position >= from that what.test accepts, or n.
  std::size_t next(std::size_t from) {
    if (from >= n_) return n_;
    if (words_ != nullptr) return next_classified(from);
    if (from < base_ || from - base_ >= kBlock)
      fill(from);
    else
      bits_ &= ~std::uint32_t{0} << (from - base_);
    for (;;) {
      while (bits_ != 0) {
        const std::size_t j = base_ + static_cast<std::size_t>(std::countr_zero(bits_));
        if (exact_ || what_.test(data_, j, n_)) return j;
        bits_ &= bits_ - 1;
      }
      if (n_ - base_ <= kBlock) return n_;
      fill(base_ + kBlock);
    }
  }

 private:
  std::size_t next_classified(std::size_t from) const {
    std::size_t block = from / kBlock;
    const std::size_t blocks = (n_ + kBlock - 1) / kBlock;
    auto word = [&](std::size_t b) {
      if (source_ != nullptr && b >= source_->ready) source_->more(b);
      return words_[b];
    };
    std::uint32_t bits = word(block) & (~std::uint32_t{0} << (from % kBlock));
    for (;;) {
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t j = block * kBlock + static_cast<std::size_t>(std::countr_zero(bits));
        if (j >= n_) return n_;
        if (What::kExact || what_.test(data_, j, n_)) return j;
      }
      // The empty words up to the ones classified so far in one tight loop.
      for (++block;;) {
        if (block >= blocks) return n_;
        if (source_ != nullptr && block >= source_->ready) source_->more(block);
        const std::size_t limit = source_ != nullptr ? std::min(source_->ready, blocks) : blocks;
        block = nonzero_word(words_, block, limit);
        if (block < limit) break;
      }
      bits = words_[block];
    }
  }

  void fill(std::size_t at) {
    base_ = at;
#if defined(__SSE2__)
    if (at >= What::kBefore && n_ - at >= kBlock + What::kAfter) {
      bits_ = mask16(data_ + at, what_) | (mask16(data_ + at + 16, what_) << 16);
      exact_ = What::kExact;
      return;
    }
#endif
    bits_ = 0;
    const std::size_t count = std::min(kBlock, n_ - at);
    for (std::size_t k = 0; k < count; ++k)
      if (what_.test(data_, at + k, n_)) bits_ |= std::uint32_t{1} << k;
    exact_ = true;
  }

  const C* data_;
  std::size_t n_;
  const What& what_;
  const std::uint32_t* words_;
  BlockSource* source_;
  std::size_t base_ = npos;  // first position of the block of bits_
  std::uint32_t bits_ = 0;
  bool exact_ = true;
};

// The bits of several searches for the blocks [first, last) of Finder's
// kBlock units over data[0, n), in one pass: words[i][b] for whats[i] and
// the block at b * kBlock, as Finder would test them (from vector tests
// where it may read kBefore units before the block, kAfter after it, exact
// bits elsewhere).
template <class C, class... Whats>
void classify_blocks(const C* data, std::size_t n, std::size_t first, std::size_t last,
                     std::uint32_t* const* words, const Whats&... whats) {
  constexpr std::size_t kBlock = kFinderBlock;
  [[maybe_unused]] constexpr std::size_t before = std::max({Whats::kBefore...});
  [[maybe_unused]] constexpr std::size_t after = std::max({Whats::kAfter...});
  for (std::size_t b = first, at = first * kBlock; b < last && at < n; at += kBlock, ++b) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (at >= before && n - at >= kBlock + after) {
      ((words[i++][b] = mask16(data + at, whats) | (mask16(data + at + 16, whats) << 16)), ...);
      continue;
    }
#endif
    const std::size_t count = std::min(kBlock, n - at);
    auto exact = [&](const auto& what) {
      std::uint32_t bits = 0;
      for (std::size_t k = 0; k < count; ++k)
        if (what.test(data, at + k, n)) bits |= std::uint32_t{1} << k;
      return bits;
    };
    ((words[i++][b] = exact(whats)), ...);
  }
}

// Code units equal to one of two values, both within the range of C.
template <class C>
struct UnitsOf {
  static constexpr bool kExact = true;
  static constexpr std::size_t kBefore = 0;
  static constexpr std::size_t kAfter = 0;
  char32_t a, b;
#if defined(__SSE2__)
  Vector va, vb;
  UnitsOf(char32_t a_, char32_t b_) : a(a_), b(b_), va(splat<C>(a_)), vb(splat<C>(b_)) {}
  APT_INLINE Vector maybe(const C* p) const {
    const Vector x = load(p);
    if (a == b) return equal<C>(x, va);
    return _mm_or_si128(equal<C>(x, va), equal<C>(x, vb));
  }
#else
  UnitsOf(char32_t a_, char32_t b_) : a(a_), b(b_) {}
#endif
  bool test(const C* data, std::size_t j, std::size_t) const { return data[j] == a || data[j] == b; }
};

#if defined(__SSE2__)
// Where the decimal digits (\d) beyond the ASCII range lie: none below `low`
// and none in [gap_low, gap_high], the widest stretch of the Basic
// Multilingual Plane without one (it holds the Vietnamese letters of Latin
// Extended Additional, the general punctuation and the CJK ideographs).
struct DecimalRanges {
  char32_t low = 0x110000;
  char32_t gap_low = 0x110000;
  char32_t gap_high = 0x110000;
};

const DecimalRanges& decimal_ranges();
#endif

// The decimal digits; the vector test passes the ASCII digits and every unit
// outside the stretches that DecimalRanges knows to be free of digits.
template <class C>
struct Decimals {
  static constexpr bool kExact = false;
  static constexpr std::size_t kBefore = 0;
  static constexpr std::size_t kAfter = 0;
  bool test(const C* data, std::size_t j, std::size_t) const { return decimal(data[j]); }
#if defined(__SSE2__)
  bool ascii_only;
  Vector digit_low, digit_span, below_low, below_span, above_low, above_span;
  Decimals()
      : digit_low(splat<C>('0')),
        digit_span(span_of<C>(9)),
        below_low(digit_low),
        below_span(digit_span),
        above_low(digit_low),
        above_span(digit_span) {
    constexpr std::uint32_t top = std::numeric_limits<C>::max();
    const DecimalRanges& r = decimal_ranges();
    ascii_only = r.low > top;
    if (ascii_only) return;
    // [low, gap_low) and (gap_high, top]; a range left empty stays the digits.
    const std::uint32_t below_last = std::min<std::uint32_t>(r.gap_low - 1, top);
    below_low = splat<C>(r.low);
    below_span = span_of<C>(below_last - r.low);
    if (r.gap_high < top) {
      above_low = splat<C>(r.gap_high + 1);
      above_span = span_of<C>(top - (r.gap_high + 1));
    }
  }
  APT_INLINE Vector maybe(const C* p) const {
    const Vector x = load(p);
    const Vector digit = within<C>(x, digit_low, digit_span);
    if (ascii_only) return digit;
    const Vector other =
        _mm_or_si128(within<C>(x, below_low, below_span), within<C>(x, above_low, above_span));
    return _mm_or_si128(digit, other);
  }
#endif
};

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define APT_WIDE_CANDIDATES 1
// Whether the passes that have them take 32-byte vectors: the processor has
// AVX2 and APT_SCAN_NARROW_VECTORS (any value) does not ask for the 16-byte
// passes, so that the tests can check those on such a processor.
bool wide_vectors();

// The candidate words of the protected-token scan (Decimals, "@" and
// UriTriggers, in that order in `words`) for the blocks [first, last), with
// 32-byte vectors: the same bits as classify_blocks over those three.  Every
// block must lie where classify_blocks takes the vector test (1 <= first,
// last * kFinderBlock <= n); sets `surrogate` when one of their units is a
// surrogate (U+D800 to U+DFFF).  False, nothing written, when the processor
// lacks the instructions.
template <class C>
bool classify_candidates_wide(const C* data, std::size_t first, std::size_t last, std::uint32_t* const* words,
                              const Decimals<C>& decimals, bool& surrogate);
#endif

}  // namespace scan
}  // namespace apt::core
