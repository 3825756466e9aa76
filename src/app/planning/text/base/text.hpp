// Code-point views over host strings, shared by every core unit.
//
// A host `str` stores its code points with 1, 2 or 4 bytes each.  The core
// algorithms are templates over that storage type and read the text in place;
// indexes are code-point indexes, exactly as the host indexes a `str`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace apt {

template <class C>
struct Text {
  const C* data = nullptr;
  std::size_t size = 0;

  char32_t operator[](std::size_t i) const { return static_cast<char32_t>(data[i]); }
  bool empty() const { return size == 0; }
  Text sub(std::size_t start, std::size_t end) const { return Text{data + start, end - start}; }
};

// Protected mask: one byte per code point, non-zero inside an e-mail address or URI.
struct Mask {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  bool operator[](std::size_t i) const { return data[i] != 0; }
};

using Span = std::pair<std::size_t, std::size_t>;  // half-open [first, second)
using Spans = std::vector<Span>;

}  // namespace apt
