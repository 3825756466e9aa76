// The passes in plain C++, on every processor: the lanes of lanes_scalar.hpp,
// compiled without the compiler's vectorising (see CMakeLists.txt).
#include "simd/lanes_scalar.hpp"
#include "simd/passes.hpp"

namespace apt::core::simd {
namespace {
struct Scalar {
  using Wide = ScalarLanes;
  using Narrow = ScalarLanes;
};
constexpr Table kScalar = make_table<Scalar>("scalar");
}  // namespace

const Table& scalar_table() { return kScalar; }

}  // namespace apt::core::simd
