// What each compiler spells its own way: forced inlining (of a function, and
// of a lambda after its parameters), refused inlining and a prefetch hint.
// GCC and Clang (Apple's too) take the GNU forms, MSVC its own keywords; a
// lambda's inlining and the prefetch are left to MSVC's judgement.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#define APT_INLINE __forceinline
#define APT_INLINE_LAMBDA
#define APT_NOINLINE __declspec(noinline)
#define APT_PREFETCH_WRITE(address) static_cast<void>(address)
#else
#define APT_INLINE [[gnu::always_inline]] inline
#define APT_INLINE_LAMBDA __attribute__((always_inline))
#define APT_NOINLINE [[gnu::noinline]]
#define APT_PREFETCH_WRITE(address) __builtin_prefetch(address, 1)
#endif
