// The huge-page allocation of base/huge_pages.hpp.
#include "base/huge_pages.hpp"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace apt {

void* allocate_huge_pages(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t{1} << 21;
  if (bytes >= kHuge / 2) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 3 MiB is rounded up to 4
    // MiB.
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p == nullptr) throw std::bad_alloc();
    // Only a hint: its result is ignored because the storage is usable with ordinary pages too.
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
  }
#endif
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Blocks from aligned_alloc and from malloc both go back through free, which ignores null.
void release_huge_pages(void* p) noexcept { std::free(p); }

}  // namespace apt
