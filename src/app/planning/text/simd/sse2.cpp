// The passes in SSE2, which every x86-64 processor has: 16-byte vectors.
#if defined(__x86_64__)
#include "simd/lanes_sse2.hpp"
#include "simd/passes.hpp"

namespace apt::core::simd {
namespace {
struct Sse2 {
  using Wide = Sse2Lanes;
  using Narrow = Sse2Lanes;
};
constexpr Table kSse2 = make_table<Sse2>("sse2");
}  // namespace

const Table& sse2_table() { return kSse2; }

}  // namespace apt::core::simd
#endif
