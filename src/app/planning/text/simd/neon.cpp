// The passes in NEON, which every AArch64 processor has: 16-byte vectors,
// the same shape as the SSE2 passes.
#if defined(__aarch64__)
#include "simd/lanes_neon.hpp"
#include "simd/passes.hpp"

namespace apt::core::simd {
namespace {
struct Neon {
  using Wide = NeonLanes;
  using Narrow = NeonLanes;
};
constexpr Table kNeon = make_table<Neon>("neon");
}  // namespace

const Table& neon_table() { return kNeon; }

}  // namespace apt::core::simd
#endif
