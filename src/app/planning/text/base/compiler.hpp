// What each compiler spells its own way: forced inlining (of a function, and
// of a lambda after its parameters), refused inlining, a prefetch hint, the
// place of the lowest bit set of a 64-bit word (x != 0; a builtin rather than
// std::countr_zero, so that the vector units instantiate no template of the
// standard library) and whether the processor runs AVX2 (x86-64).  GCC and
// Clang (Apple's too) take the GNU forms, MSVC its own keywords and
// intrinsics; a lambda's inlining and the prefetch are left to MSVC's
// judgement.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define APT_INLINE __forceinline
#define APT_INLINE_LAMBDA
#define APT_NOINLINE __declspec(noinline)
#define APT_PREFETCH_WRITE(address) static_cast<void>(address)
inline unsigned apt_lowest_bit(unsigned __int64 x) {
  unsigned long at;
  _BitScanForward64(&at, x);
  return at;
}
#define APT_LOWEST_BIT(x) apt_lowest_bit(x)
#if defined(_M_X64)
// AVX2 (CPUID leaf 7, EBX bit 5) with the YMM state saved by the system
// (OSXSAVE, and XCR0 bits 1 and 2).
inline bool apt_cpu_has_avx2() {
  int info[4];
  __cpuid(info, 1);
  if ((info[2] & (1 << 27)) == 0) return false;
  if ((_xgetbv(0) & 6) != 6) return false;
  __cpuidex(info, 7, 0);
  return (info[1] & (1 << 5)) != 0;
}
#define APT_CPU_HAS_AVX2() apt_cpu_has_avx2()
#endif
#else
#define APT_INLINE [[gnu::always_inline]] inline
#define APT_INLINE_LAMBDA __attribute__((always_inline))
#define APT_NOINLINE [[gnu::noinline]]
#define APT_PREFETCH_WRITE(address) __builtin_prefetch(address, 1)
#define APT_LOWEST_BIT(x) __builtin_ctzll(x)
#if defined(__x86_64__)
#define APT_CPU_HAS_AVX2() __builtin_cpu_supports("avx2")
#endif
#endif
