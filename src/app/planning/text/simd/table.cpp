/*
 * Picks the table of passes in use from a list in order of preference, keeping to the entries
 * whose check passes on this processor. The choice is one atomic pointer, null until choose()
 * stores a table or active() finds it null and calls first_use(). A later choose() replaces it,
 * but references already handed out still name the earlier table.
 */
#include "simd/table.hpp"

#include <atomic>

#include "base/compiler.hpp"  // APT_CPU_HAS_AVX2

namespace apt::core::simd {

namespace {

struct Implementation {
  const Table& (*table)();
  bool (*runs)();
};

bool always() { return true; }

#if defined(APT_CPU_HAS_AVX2)
bool has_avx2() { return APT_CPU_HAS_AVX2(); }
#endif

// The preferred first.
const Implementation kImplementations[] = {
#if defined(__x86_64__) || defined(_M_X64)
    {avx2_table, has_avx2},
    {sse2_table, always},
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
    {neon_table, always},
#endif
    {scalar_table, always},
};

const Table* preferred() {
  for (const Implementation& implementation : kImplementations)
    if (implementation.runs()) return &implementation.table();
  // Not reached while the list ends with the scalar entry, whose check always passes.
  return &scalar_table();
}

}  // namespace

std::vector<std::string> available() {
  std::vector<std::string> names;
  for (const Implementation& implementation : kImplementations)
    if (implementation.runs()) names.emplace_back(implementation.table().name);
  return names;
}

namespace detail {

// The tables are constants: the pointer needs no ordering of its own.
std::atomic<const Table*> g_active{nullptr};

const Table& first_use() {
  const Table* table = preferred();
  const Table* expected = nullptr;
  // A failed exchange loads the pointer already there into `expected`, so a table that choose() or
  // another thread stored meanwhile is kept and returned.
  if (!g_active.compare_exchange_strong(expected, table, std::memory_order_relaxed)) table = expected;
  return *table;
}

}  // namespace detail

bool choose(const std::string& name) {
  for (const Implementation& implementation : kImplementations) {
    // A listed name whose check fails is refused just like an unknown one.
    if (name == implementation.table().name && implementation.runs()) {
      detail::g_active.store(&implementation.table(), std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace apt::core::simd
