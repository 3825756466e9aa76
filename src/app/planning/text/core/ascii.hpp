// The character facts of the ASCII range: uni::flags of each c < 0x80 (the
// generated tables give the same, which the probe's tests compare), as a
// constant expression, so that the scans that answer ASCII from a table of
// their own (the literal scans' classes, the search's scan) build it from
// these facts instead of spelling them again.
#pragma once

#include <cstdint>

#include "core/unicode.hpp"

namespace apt::core {

constexpr std::uint16_t ascii_flags(char32_t c) {
  const bool digit = c >= '0' && c <= '9';
  const bool upper = c >= 'A' && c <= 'Z';
  const bool letter = upper || (c >= 'a' && c <= 'z');
  std::uint16_t f = 0;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) f |= uni::kSpace;
  if (digit) f |= uni::kDecimal | uni::kDigit | uni::kNumber | uni::kAlnum;
  if (letter) f |= uni::kLetter | uni::kAlnum;
  if (upper) f |= uni::kUpper | uni::kFolds;
  return f;
}

}  // namespace apt::core
