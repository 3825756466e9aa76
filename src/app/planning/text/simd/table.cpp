#include "simd/table.hpp"

#include <atomic>

namespace apt::core::simd {

namespace {

struct Implementation {
  const Table& (*table)();
  bool (*runs)();
};

bool always() { return true; }

#if defined(__x86_64__)
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

// The preferred first.
const Implementation kImplementations[] = {
#if defined(__x86_64__)
    {avx2_table, has_avx2},
    {sse2_table, always},
#endif
#if defined(__aarch64__)
    {neon_table, always},
#endif
    {scalar_table, always},
};

std::atomic<const Table*> g_active{nullptr};

const Table* preferred() {
  for (const Implementation& implementation : kImplementations)
    if (implementation.runs()) return &implementation.table();
  return &scalar_table();
}

}  // namespace

std::vector<std::string> available() {
  std::vector<std::string> names;
  for (const Implementation& implementation : kImplementations)
    if (implementation.runs()) names.emplace_back(implementation.table().name);
  return names;
}

bool choose(const std::string& name) {
  for (const Implementation& implementation : kImplementations) {
    if (name == implementation.table().name && implementation.runs()) {
      g_active.store(&implementation.table(), std::memory_order_release);
      return true;
    }
  }
  return false;
}

const Table& active() {
  const Table* table = g_active.load(std::memory_order_acquire);
  if (table == nullptr) [[unlikely]] {
    table = preferred();
    const Table* expected = nullptr;
    if (!g_active.compare_exchange_strong(expected, table)) table = expected;
  }
  return *table;
}

}  // namespace apt::core::simd
