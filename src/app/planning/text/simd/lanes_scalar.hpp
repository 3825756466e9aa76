// The lane type in plain C++: 16 bytes, each operation a loop over the lanes
// (see lanes_sse2.hpp for what a lane type offers).  Its unit is compiled
// without the compiler's own vectorising, so that it runs as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/compiler.hpp"  // APT_INLINE

namespace apt::core::simd {
namespace {

// Carries out the lane operations on a plain array of sixteen bytes, reading and writing lanes of
// the requested width by copying. Two-input operations mostly go through map, and the four packs
// share one saturating loop. Comparisons produce the same all-ones or zero lanes as vector
// hardware, so the byte-wise logical members can combine masks of any lane width. The functions
// keep no state and return new values.
struct ScalarLanes {
  struct R {
    std::uint8_t b[16];
  };
  static constexpr std::size_t kBytes = 16;

  // k counts lanes of T, not bytes. Copying avoids any demand on alignment, as R is only a byte
  // array.
  template <class T>
  APT_INLINE static T lane(const R& x, std::size_t k) {
    T v;
    std::memcpy(&v, x.b + k * sizeof(T), sizeof(T));
    return v;
  }
  template <class T>
  APT_INLINE static void set(R& x, std::size_t k, T v) {
    std::memcpy(x.b + k * sizeof(T), &v, sizeof(T));
  }
  // f of the lanes of a and b, lane by lane, as T.
  template <class T, class F>
  APT_INLINE static R map(R a, R b, F f) {
    R out;
    for (std::size_t k = 0; k < kBytes / sizeof(T); ++k) set<T>(out, k, f(lane<T>(a, k), lane<T>(b, k)));
    return out;
  }
  // The maximum has every bit set only for an unsigned T; a signed lane type would leave the top
  // bit clear, and mask reads that bit.
  template <class T>
  static constexpr T kOnes = std::numeric_limits<T>::max();

  APT_INLINE static R load(const void* p) {
    R x;
    std::memcpy(x.b, p, kBytes);
    return x;
  }
  APT_INLINE static void store(void* p, R x) { std::memcpy(p, x.b, kBytes); }
  APT_INLINE static R zero() { return R{}; }
  template <class C>
  APT_INLINE static R splat(std::uint32_t v) {
    R x;
    for (std::size_t k = 0; k < kBytes / sizeof(C); ++k) set<C>(x, k, static_cast<C>(v));
    return x;
  }
  template <class C>
  APT_INLINE static R equal(R a, R b) {
    return map<C>(a, b, [](C x, C y) { return x == y ? kOnes<C> : C{0}; });
  }
  template <class C>
  APT_INLINE static R span(std::uint32_t s) {
    return splat<C>(s);
  }
  template <class C>
  APT_INLINE static R within(R x, R low, R span) {
    R out;
    for (std::size_t k = 0; k < kBytes / sizeof(C); ++k) {
      // Narrow operands are promoted to int, so the difference can be negative; the cast wraps it
      // back to the lane's width. With byte lanes, 0x2F less 0x30 is -1, becomes 0xFF, and exceeds
      // a span of 9.
      const auto d = static_cast<C>(lane<C>(x, k) - lane<C>(low, k));
      set<C>(out, k, d <= lane<C>(span, k) ? kOnes<C> : C{0});
    }
    return out;
  }
  APT_INLINE static R both(R a, R b) {
    return map<std::uint8_t>(a, b, [](std::uint8_t x, std::uint8_t y) { return std::uint8_t(x & y); });
  }
  APT_INLINE static R either(R a, R b) {
    return map<std::uint8_t>(a, b, [](std::uint8_t x, std::uint8_t y) { return std::uint8_t(x | y); });
  }
  APT_INLINE static R but(R a, R b) {
    return map<std::uint8_t>(a, b, [](std::uint8_t x, std::uint8_t y) { return std::uint8_t(x & ~y); });
  }
  APT_INLINE static R flip(R a) {
    return map<std::uint8_t>(a, a, [](std::uint8_t x, std::uint8_t) { return std::uint8_t(~x); });
  }
  // The lanes of a, then those of b, of signed type From, saturated to To.
  template <class From, class To>
  APT_INLINE static R pack(R a, R b) {
    using Signed = std::make_signed_t<From>;
    // Lanes in one input; the output has twice as many, each half as wide, so it fills the
    // register exactly.
    constexpr std::size_t kHalf = kBytes / sizeof(From);
    R out;
    for (std::size_t k = 0; k < 2 * kHalf; ++k) {
      // The first half of the output reads a and the second b. The cast makes the input signed
      // before clamping, so 0xFFFF counts as -1.
      const auto v = static_cast<Signed>(lane<From>(k < kHalf ? a : b, k % kHalf));
      // Both limits of To fit in Signed because To is half as wide. For 0x0141 (321) the result is
      // 127 as int8_t and 255 as uint8_t; for -1 it is -1 and 0.
      const auto low = static_cast<Signed>(std::numeric_limits<To>::min());
      const auto high = static_cast<Signed>(std::numeric_limits<To>::max());
      set<To>(out, k, static_cast<To>(v < low ? low : v > high ? high : v));
    }
    return out;
  }
  APT_INLINE static R pack16_s(R a, R b) { return pack<std::uint16_t, std::int8_t>(a, b); }
  APT_INLINE static R pack16_us(R a, R b) { return pack<std::uint16_t, std::uint8_t>(a, b); }
  APT_INLINE static R pack32_s(R a, R b) { return pack<std::uint32_t, std::int16_t>(a, b); }
  APT_INLINE static R pack32_us(R a, R b) { return pack<std::uint32_t, std::uint16_t>(a, b); }
  APT_INLINE static std::uint32_t mask(R x) {
    std::uint32_t bits = 0;
    // Only the top bit of each byte counts, placed at the byte's own index: bytes 0 and 9 set give
    // 0x0201.
    for (std::size_t k = 0; k < kBytes; ++k) bits |= static_cast<std::uint32_t>(x.b[k] >> 7) << k;
    return bits;
  }
  APT_INLINE static bool any(R x) { return mask(x) != 0; }
  // One bit for each of the sixteen bytes; like any, this goes by top bits alone.
  APT_INLINE static bool all(R x) { return mask(x) == 0xFFFF; }
  APT_INLINE static R shift_in(R x, R previous) {
    R out;
    // The last byte of x drops out; a pass that walks forward hands it in as previous on the next
    // step.
    out.b[0] = previous.b[kBytes - 1];
    std::memcpy(out.b + 1, x.b, kBytes - 1);
    return out;
  }
  template <class C>
  APT_INLINE static std::uint32_t or_lanes(R x) {
    std::uint32_t all = 0;
    // Lanes widen to 32 bits without sign for unsigned C, so the result has no bits above the
    // lane's width.
    for (std::size_t k = 0; k < kBytes / sizeof(C); ++k) all |= lane<C>(x, k);
    return all;
  }
  APT_INLINE static std::uint64_t word(R x, int k) {
    std::uint64_t w;
    // k must be 0 or 1, as the copy starts at byte 8 * k of sixteen.
    std::memcpy(&w, x.b + 8 * k, 8);
    return w;
  }
};

}  // namespace
}  // namespace apt::core::simd
