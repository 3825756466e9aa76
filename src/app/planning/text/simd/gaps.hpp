// The empty stretches of a search's words (one 32-bit word of candidate bits
// a block), skipped a vector of words at a time, over a lane type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/compiler.hpp"  // APT_INLINE, APT_LOWEST_BIT

namespace apt::core::simd {
namespace {

// The place of the lowest bit set (x != 0).  The passes call no function of
// the standard library that an instruction set's unit could compile for the
// others (each unit's copy of such a function template may stand in for all).
APT_INLINE std::size_t first_bit(std::uint64_t x) { return static_cast<std::size_t>(APT_LOWEST_BIT(x)); }

// The first of words[from, limit) that is not zero, or limit.
template <class V>
APT_INLINE std::size_t nonzero_word(const std::uint32_t* words, std::size_t from, std::size_t limit) {
  constexpr std::size_t kWords = 2 * V::kBytes / 4;  // two vectors of them
  const typename V::R zero = V::zero();
  for (; limit - from >= kWords; from += kWords) {
    const typename V::R a = V::template equal<std::uint32_t>(V::load(words + from), zero);
    const typename V::R b = V::template equal<std::uint32_t>(V::load(words + from + kWords / 2), zero);
    // One bit a byte of the empty words' lanes: four a word.
    const std::uint64_t empty = std::uint64_t{V::mask(a)} | std::uint64_t{V::mask(b)} << V::kBytes;
    if (empty != (std::uint64_t{1} << (2 * V::kBytes)) - 1) return from + first_bit(~empty) / 4;
  }
  while (from < limit && words[from] == 0) ++from;
  return from;
}

}  // namespace
}  // namespace apt::core::simd
