// Large scratch arrays backed by huge pages where the system offers them
// (fewer page faults on first touch): the allocation, its deleter, and an
// owning array that grows by reallocation.  No Python, no text knowledge.
#pragma once

#include <cstddef>
#include <memory>

namespace apt {

// `bytes` of storage (huge-page aligned and advised from 1 MiB on, on Linux).
// Throws std::bad_alloc.
void* allocate_huge_pages(std::size_t bytes);
void release_huge_pages(void* p) noexcept;

// The deleter of a huge-page allocation.
struct HugePageRelease {
  void operator()(void* p) const noexcept { release_huge_pages(p); }
};

// Room for up to capacity() elements of a trivially copyable T, in one
// huge-page allocation.
template <class T>
class HugePageArray {
 public:
  T* data() const { return data_.get(); }
  std::size_t capacity() const { return capacity_; }

  // Room for n elements; what the array held is lost when it grows.
  void reserve(std::size_t n) {
    if (n <= capacity_ && data_) return;
    data_.reset();
    data_.reset(static_cast<T*>(allocate_huge_pages(n ? n * sizeof(T) : 1)));
    capacity_ = n;
  }
  // Gives the allocation back.
  void release() {
    data_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<T, HugePageRelease> data_;
  std::size_t capacity_ = 0;
};

}  // namespace apt
