// The 32-byte lane type of AVX2 (see lanes_sse2.hpp for what a lane type
// offers).  The packs of AVX2 work within each 16-byte half: a permute puts
// the halves back in order.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/compiler.hpp"  // APT_INLINE

namespace apt::core::simd {
namespace {

// Wraps the 256-bit integer intrinsics as static functions without state, so a pass written over a
// lane type can run on them unchanged. Constants come from splat and span, comparisons turn lanes
// into all-ones or zero masks, the logical members combine those, the packs narrow them, and mask,
// any and all bring the result into ordinary registers. It has no or_lanes or word: code that
// needs those takes a 16-byte type.
struct Avx2Lanes {
  using R = __m256i;
  static constexpr std::size_t kBytes = 32;

  APT_INLINE static R load(const void* p) { return _mm256_loadu_si256(static_cast<const R*>(p)); }
  APT_INLINE static void store(void* p, R x) { _mm256_storeu_si256(static_cast<R*>(p), x); }
  APT_INLINE static R zero() { return _mm256_setzero_si256(); }
  template <class C>
  APT_INLINE static R splat(std::uint32_t v) {
    if constexpr (sizeof(C) == 1)
      return _mm256_set1_epi8(static_cast<char>(v));
    else if constexpr (sizeof(C) == 2)
      return _mm256_set1_epi16(static_cast<short>(v));
    else
      return _mm256_set1_epi32(static_cast<int>(v));
  }
  template <class C>
  APT_INLINE static R equal(R a, R b) {
    if constexpr (sizeof(C) == 1)
      return _mm256_cmpeq_epi8(a, b);
    else if constexpr (sizeof(C) == 2)
      return _mm256_cmpeq_epi16(a, b);
    else
      return _mm256_cmpeq_epi32(a, b);
  }
  template <class C>
  APT_INLINE static R span(std::uint32_t s) {
    // The 4-byte case of within compares signed, so its span carries a flipped top bit: 9 becomes
    // 0x80000009. A plain splat passed there would give wrong masks.
    return splat<C>(sizeof(C) == 4 ? s ^ 0x80000000u : s);
  }
  template <class C>
  APT_INLINE static R within(R x, R low, R span) {
    if constexpr (sizeof(C) == 1) {
      // A value under low wraps to a large difference, and the saturating subtraction leaves zero
      // only where the difference is at most span. With low 0x30 and span 9, 0x35 gives 5 and then
      // 0, a match; 0x2F gives 0xFF and then 0xF6, none.
      return _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(x, low), span), _mm256_setzero_si256());
    } else if constexpr (sizeof(C) == 2) {
      return _mm256_cmpeq_epi16(_mm256_subs_epu16(_mm256_sub_epi16(x, low), span), _mm256_setzero_si256());
    } else {
      // AVX2 compares 4-byte lanes only as signed. Flipping the top bit of the difference maps
      // unsigned order onto signed order, matching the bias already in span.
      const R bias = _mm256_set1_epi32(std::numeric_limits<int>::min());
      const R above = _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_sub_epi32(x, low), bias), span);
      return _mm256_xor_si256(above, _mm256_set1_epi32(-1));
    }
  }
  APT_INLINE static R both(R a, R b) { return _mm256_and_si256(a, b); }
  APT_INLINE static R either(R a, R b) { return _mm256_or_si256(a, b); }
  // The intrinsic complements its first operand, hence b before a.
  APT_INLINE static R but(R a, R b) { return _mm256_andnot_si256(b, a); }
  APT_INLINE static R flip(R a) { return _mm256_xor_si256(a, _mm256_set1_epi32(-1)); }
  // A pack leaves the 8-byte quarters as a low, b low, a high, b high; 0xD8 picks quarters 0, 2,
  // 1, 3, so all of a precedes b.
  APT_INLINE static R in_order(R x) { return _mm256_permute4x64_epi64(x, 0xD8); }
  APT_INLINE static R pack16_s(R a, R b) { return in_order(_mm256_packs_epi16(a, b)); }
  APT_INLINE static R pack16_us(R a, R b) { return in_order(_mm256_packus_epi16(a, b)); }
  APT_INLINE static R pack32_s(R a, R b) { return in_order(_mm256_packs_epi32(a, b)); }
  APT_INLINE static R pack32_us(R a, R b) { return in_order(_mm256_packus_epi32(a, b)); }
  // Unsigned, so that byte 31's bit does not sign-extend when a caller widens the mask to 64 bits.
  APT_INLINE static std::uint32_t mask(R x) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(x)); }
  APT_INLINE static bool any(R x) { return !_mm256_testz_si256(x, x); }
  APT_INLINE static bool all(R x) { return _mm256_movemask_epi8(x) == -1; }
  APT_INLINE static R shift_in(R x, R previous) {
    // The permute builds previous's high half followed by x's low half. The align then works in
    // each half: byte 0 receives previous's byte 31, and byte 16 receives x's byte 15.
    return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(previous, x, 0x21), 15);
  }
};

}  // namespace
}  // namespace apt::core::simd
