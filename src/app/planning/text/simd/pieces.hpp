// The staging of protected pieces: the buffer their code units are copied
// into at their narrowest width, each piece's place and width, and the hash
// of its bytes, which the vector passes that stage short pieces compute
// alike (passes.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "base/compiler.hpp"

namespace apt::core {

// The bytes past the end of a ByteBuffer that stay readable and writable
// (and may hold anything), so that short pieces can be read a word and
// written a vector at a time.
inline constexpr std::size_t kStagedSlack = 32;

// Bytes appended without being cleared first (std::vector zero-fills what it
// grows by, which staging would then overwrite).
class ByteBuffer {
 public:
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  // Room for `n` bytes in all before the next growth.
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n - size_);
  }
  // Room for `n` more bytes at the end, counted in size() from now on.
  APT_INLINE std::uint8_t* append(std::size_t n) {
    std::uint8_t* at = room(n);
    size_ += n;
    return at;
  }
  // Room for `n` more bytes at the end, of which commit(k) counts the first k
  // in size().
  APT_INLINE std::uint8_t* room(std::size_t n) {
    if (capacity_ - size_ < n || !data_) [[unlikely]]
      grow(n);
    return data_.get() + size_;
  }
  void commit(std::size_t n) { size_ += n; }

 private:
  APT_NOINLINE void grow(std::size_t n) {
    const std::size_t capacity = std::max<std::size_t>({64, 2 * capacity_, size_ + n});
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[capacity + kStagedSlack]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct StagedPiece {
  std::size_t offset;  // where it starts in `bytes`
  char32_t top;        // a code point as wide as its largest one (and ASCII when it is)
  std::uint32_t hash;  // of its bytes and width: equal texts hash alike
};

APT_INLINE std::uint64_t load_word(const std::uint8_t* from) {
  std::uint64_t value;
  std::memcpy(&value, from, 8);
  return value;
}

// The low min(n, 8) bytes of a word set.
APT_INLINE std::uint64_t low_bytes(std::size_t n) {
  return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
}

APT_INLINE std::uint64_t mix(std::uint64_t h, std::uint64_t value) {
  h = (h ^ value) * 0xbf58476d1ce4e5b9u;
  return h ^ (h >> 31);
}

// The hash of `n` staged bytes of a piece of `width`: eight bytes at a time,
// at least two words (the staged bytes are readable kStagedSlack bytes past
// their end; what lies beyond the piece is masked off), so that a short
// piece hashes alike from the vectors that staged it.
APT_INLINE std::uint64_t piece_hash_seed(std::size_t n, std::size_t width) {
  return 0x9e3779b97f4a7c15u ^ (n * 4 + width);
}
APT_INLINE std::uint32_t piece_hash(const std::uint8_t* from, std::size_t n, std::size_t width) {
  std::uint64_t h = piece_hash_seed(n, width);
  h = mix(h, load_word(from) & low_bytes(n));
  h = mix(h, load_word(from + 8) & low_bytes(n > 8 ? n - 8 : 0));
  for (std::size_t i = 16; i < n; i += 8) h = mix(h, load_word(from + i) & low_bytes(n - i));
  return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace apt::core
