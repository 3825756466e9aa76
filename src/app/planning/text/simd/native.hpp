// The lane types that every processor of the target runs (SSE2 on x86-64,
// NEON on AArch64, plain C++ elsewhere), for the passes the core runs inline
// rather than through the table, because they run once a token, a piece or
// a gap in the middle of a scan, where a call costs about what the pass
// does: a token's parts and the staging of each protected piece
// (passes.hpp), the skipping of the empty words of a search (gaps.hpp).  The
// tables hold the same passes, for the tests.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#include "simd/lanes_sse2.hpp"
#elif defined(__aarch64__) || defined(_M_ARM64)
#include "simd/lanes_neon.hpp"
#else
#include "simd/lanes_scalar.hpp"
#endif

namespace apt::core::simd {
namespace {

struct Native {
#if defined(__x86_64__) || defined(_M_X64)
  using Wide = Sse2Lanes;
  using Narrow = Sse2Lanes;
#elif defined(__aarch64__) || defined(_M_ARM64)
  using Wide = NeonLanes;
  using Narrow = NeonLanes;
#else
  using Wide = ScalarLanes;
  using Narrow = ScalarLanes;
#endif
};

}  // namespace
}  // namespace apt::core::simd
