// The 16-byte lane type of NEON (AArch64; see lanes_sse2.hpp for what a
// lane type offers).  NEON has no byte mask instruction: mask() weighs the
// bytes by their bit and adds each half up; any() and all() take the
// maximum and minimum lane instead.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/compiler.hpp"  // APT_INLINE

namespace apt::core::simd {
namespace {

// Gives the passes their lane operations on NEON registers, held as sixteen bytes and
// reinterpreted as wider lanes only inside the members that need them. Comparisons yield all-ones
// or zero lanes, which the logical members combine and the packs narrow. The results leave the
// vector through mask, any, all, or_lanes or word. Nothing is stored between calls.
struct NeonLanes {
  using R = uint8x16_t;
  static constexpr std::size_t kBytes = 16;

  APT_INLINE static R load(const void* p) { return vld1q_u8(static_cast<const std::uint8_t*>(p)); }
  APT_INLINE static void store(void* p, R x) { vst1q_u8(static_cast<std::uint8_t*>(p), x); }
  APT_INLINE static R zero() { return vdupq_n_u8(0); }
  template <class C>
  APT_INLINE static R splat(std::uint32_t v) {
    if constexpr (sizeof(C) == 1)
      return vdupq_n_u8(static_cast<std::uint8_t>(v));
    else if constexpr (sizeof(C) == 2)
      return vreinterpretq_u8_u16(vdupq_n_u16(static_cast<std::uint16_t>(v)));
    else
      return vreinterpretq_u8_u32(vdupq_n_u32(v));
  }
  template <class C>
  APT_INLINE static R equal(R a, R b) {
    if constexpr (sizeof(C) == 1)
      return vceqq_u8(a, b);
    else if constexpr (sizeof(C) == 2)
      return vreinterpretq_u8_u16(vceqq_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
    else
      return vreinterpretq_u8_u32(vceqq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
  }
  template <class C>
  APT_INLINE static R span(std::uint32_t s) {
    // NEON compares unsigned lanes directly, so the span needs no bias; callers still go through
    // this member because other lane types encode it differently.
    return splat<C>(s);
  }
  template <class C>
  APT_INLINE static R within(R x, R low, R span) {
    if constexpr (sizeof(C) == 1) {
      // One comparison tests both ends, since a value under low wraps round to a large difference.
      // With low 0x30 and span 9, 0x39 gives 9 and matches, while 0x2F gives 0xFF and does not.
      return vcleq_u8(vsubq_u8(x, low), span);
    } else if constexpr (sizeof(C) == 2) {
      const uint16x8_t d = vsubq_u16(vreinterpretq_u16_u8(x), vreinterpretq_u16_u8(low));
      return vreinterpretq_u8_u16(vcleq_u16(d, vreinterpretq_u16_u8(span)));
    } else {
      const uint32x4_t d = vsubq_u32(vreinterpretq_u32_u8(x), vreinterpretq_u32_u8(low));
      return vreinterpretq_u8_u32(vcleq_u32(d, vreinterpretq_u32_u8(span)));
    }
  }
  APT_INLINE static R both(R a, R b) { return vandq_u8(a, b); }
  APT_INLINE static R either(R a, R b) { return vorrq_u8(a, b); }
  // The intrinsic clears in a the bits set in b, so the operands stay in order here.
  APT_INLINE static R but(R a, R b) { return vbicq_u8(a, b); }
  APT_INLINE static R flip(R a) { return vmvnq_u8(a); }
  APT_INLINE static R pack16_s(R a, R b) {
    // Each input narrows to eight bytes; a must be the first argument of the combine to land in
    // bytes 0 to 7.
    return vreinterpretq_u8_s8(
        vcombine_s8(vqmovn_s16(vreinterpretq_s16_u8(a)), vqmovn_s16(vreinterpretq_s16_u8(b))));
  }
  APT_INLINE static R pack16_us(R a, R b) {
    // Input is read as signed and output is unsigned: 0x0141 saturates to 0xFF, and 0xFFFF, being
    // -1, becomes 0.
    return vcombine_u8(vqmovun_s16(vreinterpretq_s16_u8(a)), vqmovun_s16(vreinterpretq_s16_u8(b)));
  }
  APT_INLINE static R pack32_s(R a, R b) {
    return vreinterpretq_u8_s16(
        vcombine_s16(vqmovn_s32(vreinterpretq_s32_u8(a)), vqmovn_s32(vreinterpretq_s32_u8(b))));
  }
  APT_INLINE static R pack32_us(R a, R b) {
    return vreinterpretq_u8_u16(
        vcombine_u16(vqmovun_s32(vreinterpretq_s32_u8(a)), vqmovun_s32(vreinterpretq_s32_u8(b))));
  }
  APT_INLINE static std::uint32_t mask(R x) {
    // The weights restart in the second half so that each half's sum is at most 255 and fits the
    // byte that vaddv_u8 returns.
    static constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    // Reduces each byte to its top bit as 0 or 1, so the lower bits cannot disturb the sums.
    const uint8x16_t bits = vandq_u8(vshrq_n_u8(x, 7), vdupq_n_u8(1));
    const uint8x16_t weighed = vmulq_u8(bits, vld1q_u8(kWeights));
    // With bytes 0 and 9 set, the halves sum to 1 and 2, giving 0x0201.
    return static_cast<std::uint32_t>(vaddv_u8(vget_low_u8(weighed))) |
           static_cast<std::uint32_t>(vaddv_u8(vget_high_u8(weighed))) << 8;
  }
  // Tests whole bytes, not top bits: a byte of 0x01 counts here but not in mask. The two agree on
  // masks made of all-ones and zero lanes.
  APT_INLINE static bool any(R x) { return vmaxvq_u8(x) != 0; }
  APT_INLINE static bool all(R x) { return vminvq_u8(x) == 0xFF; }
  // Takes sixteen bytes of previous followed by x, starting at byte 15 of previous.
  APT_INLINE static R shift_in(R x, R previous) { return vextq_u8(previous, x, 15); }
  template <class C>
  APT_INLINE static std::uint32_t or_lanes(R x) {
    const uint64x2_t halves = vreinterpretq_u64_u8(x);
    // Folds the register in halves until one lane's width holds the or of all: 8 bytes, then 4,
    // then 2 or 1 as C requires.
    std::uint64_t w = vgetq_lane_u64(halves, 0) | vgetq_lane_u64(halves, 1);
    w |= w >> 32;
    if constexpr (sizeof(C) < 4) w |= w >> 16;
    if constexpr (sizeof(C) < 2) w |= w >> 8;
    // The folds leave remnants above the lowest lane, which the mask removes. Byte lanes 0x41 and
    // 0x82, the rest zero, give 0xC3.
    return static_cast<std::uint32_t>(w) & std::numeric_limits<C>::max();
  }
  APT_INLINE static std::uint64_t word(R x, int k) {
    const uint64x2_t halves = vreinterpretq_u64_u8(x);
    // The intrinsic needs a constant lane number, so k selects between two calls.
    return k == 0 ? vgetq_lane_u64(halves, 0) : vgetq_lane_u64(halves, 1);
  }
};

}  // namespace
}  // namespace apt::core::simd
