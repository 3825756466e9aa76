// What a lane type offers the passes (passes.hpp), in the 16-byte form of
// SSE2; lanes_avx2.hpp, lanes_neon.hpp and lanes_scalar.hpp give the same
// for 32-byte AVX2 vectors, NEON and plain C++.  Only the instruction set's
// own unit includes its header.
//
// A lane type L has a register type L::R of L::kBytes bytes, read as lanes
// of one code unit type C (1, 2 or 4 bytes) where a member takes <C>:
//   load(p), store(p, x)         kBytes bytes, unaligned
//   zero(), splat<C>(v)          v truncated to C
//   equal<C>(a, b)               all ones where a == b, else zero
//   within<C>(x, low, span<C>(s))  where low <= x <= low + s, unsigned
//                                (low + s within C; low a splat<C>)
//   both(a, b), either(a, b), but(a, b) (a and not b), flip(a)
//   pack16_s(a, b), pack16_us(a, b)  2-byte lanes of a, then of b, to bytes,
//                                saturated signed / unsigned (of signed input)
//   pack32_s(a, b), pack32_us(a, b)  4-byte lanes to 2-byte ones alike
//                                (pack32_us takes lanes below 2^31)
//   mask(x)                      the top bit of each byte, byte 0 in bit 0
//   any(m), all(m)               whether any / every lane of a mask is set
//   shift_in(x, previous)        the bytes of x one place up, the last byte of
//                                `previous` in byte 0
//   or_lanes<C>(x)               the lanes or-ed together
//   word(x, k)                   the k-th 8 bytes, as a little-endian word
//                                (16-byte types)
// The passes build the masks they want from these; they never name an
// instruction.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/compiler.hpp"  // APT_INLINE

namespace apt::core::simd {
namespace {

struct Sse2Lanes {
  using R = __m128i;
  static constexpr std::size_t kBytes = 16;

  APT_INLINE static R load(const void* p) { return _mm_loadu_si128(static_cast<const R*>(p)); }
  APT_INLINE static void store(void* p, R x) { _mm_storeu_si128(static_cast<R*>(p), x); }
  APT_INLINE static R zero() { return _mm_setzero_si128(); }
  template <class C>
  APT_INLINE static R splat(std::uint32_t v) {
    if constexpr (sizeof(C) == 1)
      return _mm_set1_epi8(static_cast<char>(v));
    else if constexpr (sizeof(C) == 2)
      return _mm_set1_epi16(static_cast<short>(v));
    else
      return _mm_set1_epi32(static_cast<int>(v));
  }
  template <class C>
  APT_INLINE static R equal(R a, R b) {
    if constexpr (sizeof(C) == 1)
      return _mm_cmpeq_epi8(a, b);
    else if constexpr (sizeof(C) == 2)
      return _mm_cmpeq_epi16(a, b);
    else
      return _mm_cmpeq_epi32(a, b);
  }
  // 4-byte lanes compare signed: their spans are biased by 0x80000000.
  template <class C>
  APT_INLINE static R span(std::uint32_t s) {
    return splat<C>(sizeof(C) == 4 ? s ^ 0x80000000u : s);
  }
  template <class C>
  APT_INLINE static R within(R x, R low, R span) {
    if constexpr (sizeof(C) == 1) {
      return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, low), span), _mm_setzero_si128());
    } else if constexpr (sizeof(C) == 2) {
      return _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(x, low), span), _mm_setzero_si128());
    } else {
      const R bias = _mm_set1_epi32(std::numeric_limits<int>::min());
      const R above = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(x, low), bias), span);
      return _mm_xor_si128(above, _mm_set1_epi32(-1));
    }
  }
  APT_INLINE static R both(R a, R b) { return _mm_and_si128(a, b); }
  APT_INLINE static R either(R a, R b) { return _mm_or_si128(a, b); }
  APT_INLINE static R but(R a, R b) { return _mm_andnot_si128(b, a); }
  APT_INLINE static R flip(R a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
  APT_INLINE static R pack16_s(R a, R b) { return _mm_packs_epi16(a, b); }
  APT_INLINE static R pack16_us(R a, R b) { return _mm_packus_epi16(a, b); }
  APT_INLINE static R pack32_s(R a, R b) { return _mm_packs_epi32(a, b); }
  APT_INLINE static R pack32_us(R a, R b) {
    // A signed pack of the values less 0x8000, which is exact for those up to
    // 0xFFFF and saturates the others to 0x7FFF, and the bias back.
    const R bias = _mm_set1_epi32(0x8000);
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)),
                         _mm_set1_epi16(static_cast<short>(0x8000)));
  }
  APT_INLINE static std::uint32_t mask(R x) { return static_cast<std::uint32_t>(_mm_movemask_epi8(x)); }
  APT_INLINE static bool any(R x) { return _mm_movemask_epi8(x) != 0; }
  APT_INLINE static bool all(R x) { return _mm_movemask_epi8(x) == 0xFFFF; }
  APT_INLINE static R shift_in(R x, R previous) {
    return _mm_or_si128(_mm_slli_si128(x, 1), _mm_srli_si128(previous, 15));
  }
  template <class C>
  APT_INLINE static std::uint32_t or_lanes(R x) {
    x = _mm_or_si128(x, _mm_srli_si128(x, 8));
    x = _mm_or_si128(x, _mm_srli_si128(x, 4));
    if constexpr (sizeof(C) < 4) x = _mm_or_si128(x, _mm_srli_si128(x, 2));
    if constexpr (sizeof(C) < 2) x = _mm_or_si128(x, _mm_srli_si128(x, 1));
    const auto lane = static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
    return sizeof(C) == 4 ? lane : lane & std::numeric_limits<C>::max();
  }
  APT_INLINE static std::uint64_t word(R x, int k) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(k == 0 ? x : _mm_unpackhi_epi64(x, x)));
  }
};

}  // namespace
}  // namespace apt::core::simd
