// The passes in AVX2: 32-byte vectors for the long scans, the 16-byte ones
// (VEX-encoded) for the short.  Compiled with -mavx2 where the target is
// x86-64; chosen only where the processor has AVX2.
#if defined(__x86_64__) && defined(__AVX2__)
#include "simd/lanes_avx2.hpp"
#include "simd/lanes_sse2.hpp"
#include "simd/passes.hpp"

namespace apt::core::simd {
namespace {
struct Avx2 {
  using Wide = Avx2Lanes;
  using Narrow = Sse2Lanes;
};
constexpr Table kAvx2 = make_table<Avx2>("avx2");
}  // namespace

const Table& avx2_table() { return kAvx2; }

}  // namespace apt::core::simd
#endif
