// The search engine of the scans over the vector passes (simd/), and the
// string search.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/text.hpp"
#include "core/scan_chars.hpp"
#include "simd/gaps.hpp"
#include "simd/native.hpp"
#include "simd/table.hpp"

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

using simd::DecimalRanges;

// The units Finder tests at a time.
inline constexpr std::size_t kFinderBlock = simd::kBlock;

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
  return simd::nonzero_word<simd::Native::Narrow>(words, from, limit);
}

// The blocks [first, last) of a search over n units that its vector pass
// takes: those it reads whole, kBefore units before them and kAfter after
// them included.  The others are tested unit by unit.
template <class What>
struct VectorBlocks {
  std::size_t first, last;
  VectorBlocks(std::size_t n, std::size_t from, std::size_t to) {
    constexpr std::size_t kBlock = kFinderBlock;
    const std::size_t whole = n >= What::kAfter ? (n - What::kAfter) / kBlock : 0;
    first = std::max(from, (What::kBefore + kBlock - 1) / kBlock);
    last = std::min(to, whole);
    if (first > last) first = last = to;
  }
};

// The word of the block at `at` from what.test, unit by unit (exact).
template <class C, class What>
std::uint32_t exact_word(const C* data, std::size_t n, std::size_t at, const What& what) {
  std::uint32_t bits = 0;
  const std::size_t count = std::min(kFinderBlock, n - at);
  for (std::size_t k = 0; k < count; ++k)
    if (what.test(data, at + k, n)) bits |= std::uint32_t{1} << k;
  return bits;
}

// The words of what's search for the blocks [first, last) of data[0, n)
// into out[0, last - first): from what.words (the vector pass) where it
// reads whole blocks, exact bits elsewhere.
template <class C, class What>
void search_words(const C* data, std::size_t n, std::size_t first, std::size_t last, const What& what,
                  std::uint32_t* out) {
  const VectorBlocks<What> vector(n, first, last);
  for (std::size_t b = first; b < vector.first; ++b)
    out[b - first] = exact_word(data, n, b * kFinderBlock, what);
  if (vector.first < vector.last) what.words(data, vector.first, vector.last, out + (vector.first - first));
  for (std::size_t b = vector.last; b < last; ++b)
    out[b - first] = exact_word(data, n, b * kFinderBlock, what);
}

// A search (`What`) names the positions it wants by what.test(data, j, n),
// j < n, and what.words(data, first, last, out) gives, from a vector pass,
// the words of the blocks [first, last): bits that hold wherever what.test
// does (exactly there when What::kExact); it may read What::kBefore units
// before the blocks and What::kAfter after them.  Finder yields the
// positions left to right, from the words a search was given or, without
// them, from its own, classified a window at a time; a text full of hits
// costs one vector test per block, not one per hit.
template <class C, class What>
class Finder {
 public:
  static constexpr std::size_t kBlock = kFinderBlock;

  // Searches data[0, n).  With classified words, the bits of each block of
  // kBlock units starting at a multiple of kBlock are read from
  // words[block] (holding wherever what.test does, see search_words)
  // instead of classified here.
  Finder(const C* data, std::size_t n, const What& what, Classified classified = {})
      : data_(data),
        n_(n),
        blocks_((n + kBlock - 1) / kBlock),
        what_(what),
        words_(classified.words),
        source_(classified.source) {}

  // The first position >= from that what.test accepts, or n.
  std::size_t next(std::size_t from) {
    if (from >= n_) return n_;
    if (words_ != nullptr) return next_in(words_, 0, from);
    return next_own(from);
  }

 private:
  static constexpr std::size_t kWindow = 64;  // blocks the own words hold

  // next() over words[block - first] for the blocks from `first` on (for the
  // own words, npos when their window ends first).
  template <bool kOwn = false>
  std::size_t next_in(const std::uint32_t* words, std::size_t first, std::size_t from) {
    std::size_t block = from / kBlock;
    const std::size_t blocks = blocks_;
    if constexpr (!kOwn) {
      if (source_ != nullptr && block >= source_->ready) source_->more(block);
    }
    std::uint32_t bits = words[block - first] & (~std::uint32_t{0} << (from % kBlock));
    for (;;) {
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t j = block * kBlock + static_cast<std::size_t>(std::countr_zero(bits));
        if (j >= n_) return n_;
        if (What::kExact || what_.test(data_, j, n_)) return j;
      }
      // The empty words up to the ones classified so far in one tight loop.
      for (++block;;) {
        if (block >= blocks) return n_;
        std::size_t limit;
        if constexpr (kOwn) {
          if (block >= window_last_) return npos;  // the window holds no more
          limit = window_last_;
        } else {
          if (source_ != nullptr && block >= source_->ready) source_->more(block);
          limit = source_ != nullptr ? std::min(source_->ready, blocks) : blocks;
        }
        block = first + nonzero_word(words, block - first, limit - first);
        if (block < limit) break;
      }
      bits = words[block - first];
    }
  }

  // next() over the own words, classified a window at a time.
  std::size_t next_own(std::size_t from) {
    for (;;) {
      const std::size_t block = from / kBlock;
      if (block < window_first_ || block >= window_last_) {
        window_first_ = block;
        window_last_ = std::min(blocks_, block + kWindow);
        search_words(data_, n_, window_first_, window_last_, what_, window_);
      }
      const std::size_t found = next_in<true>(window_, window_first_, from);
      if (found != npos) return found;
      from = window_last_ * kBlock;
    }
  }

  const C* data_;
  std::size_t n_;
  std::size_t blocks_;
  const What& what_;
  const std::uint32_t* words_;
  BlockSource* source_;
  std::size_t window_first_ = 0;  // the blocks of window_
  std::size_t window_last_ = 0;
  std::uint32_t window_[kWindow];
};

// Code units equal to one of two values, both within the range of C.
template <class C>
struct UnitsOf {
  static constexpr bool kExact = true;
  static constexpr std::size_t kBefore = 0;
  static constexpr std::size_t kAfter = 0;
  char32_t a, b;
  UnitsOf(char32_t a_, char32_t b_) : a(a_), b(b_) {}
  bool test(const C* data, std::size_t j, std::size_t) const { return data[j] == a || data[j] == b; }
  void words(const C* data, std::size_t first, std::size_t last, std::uint32_t* out) const {
    simd::passes<C>().unit_words(data, first, last, out, a, b);
  }
};

const DecimalRanges& decimal_ranges();

// The decimal digits; the vector pass passes the ASCII digits and every unit
// outside the stretches that DecimalRanges knows to be free of digits.
template <class C>
struct Decimals {
  static constexpr bool kExact = false;
  static constexpr std::size_t kBefore = 0;
  static constexpr std::size_t kAfter = 0;
  bool test(const C* data, std::size_t j, std::size_t) const { return decimal(data[j]); }
  void words(const C* data, std::size_t first, std::size_t last, std::uint32_t* out) const {
    simd::passes<C>().digit_words(data, first, last, out, decimal_ranges());
  }
};

}  // namespace scan
}  // namespace apt::core
