// Character classes of the literal scans (internal to the core), and the
// text as their patterns read it (PatternText).
//
// The ASCII range is answered by one table lookup (the hot loops meet mostly
// ASCII), the rest by the Unicode tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/compiler.hpp"  // APT_INLINE, APT_INLINE_LAMBDA
#include "base/text.hpp"
#include "core/ascii.hpp"
#include "core/unicode.hpp"

namespace apt::core::scan {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

enum AsciiClass : std::uint8_t {
  kSpaceClass = 1 << 0,    // \s
  kWordClass = 1 << 1,     // \w
  kTokenClass = 1 << 2,    // letters and digits
  kDomainClass = 1 << 3,   // e-mail domain: tokens, "-" and "."
  kSchemeClass = 1 << 4,   // [a-z0-9+.-] under IGNORECASE
  kDecimalClass = 1 << 5,  // \d
};

constexpr std::uint8_t ascii_classes(char32_t c) {
  const std::uint16_t f = ascii_flags(c);
  const bool token = (f & (uni::kLetter | uni::kMark | uni::kNumber)) != 0;
  std::uint8_t k = 0;
  if (f & uni::kSpace) k |= kSpaceClass;
  if ((f & uni::kAlnum) || c == '_') k |= kWordClass;
  if (token) k |= kTokenClass | kDomainClass;
  if (c == '-' || c == '.') k |= kDomainClass;
  if (token || c == '+' || c == '.' || c == '-') k |= kSchemeClass;
  if (f & uni::kDecimal) k |= kDecimalClass;
  return k;
}

struct AsciiClasses {
  std::uint8_t value[128];
  constexpr AsciiClasses() : value() {
    for (char32_t c = 0; c < 128; ++c) value[c] = ascii_classes(c);
  }
};
constexpr AsciiClasses kAsciiClasses;

// The hot loops call these at every step: always inlined.

APT_INLINE bool has(char32_t c, AsciiClass ascii, std::uint16_t other) {
  return c < 0x80 ? (kAsciiClasses.value[c] & ascii) != 0 : (uni::flags(c) & other) != 0;
}
APT_INLINE bool space(char32_t c) { return has(c, kSpaceClass, uni::kSpace); }
APT_INLINE bool word(char32_t c) { return has(c, kWordClass, uni::kAlnum); }
APT_INLINE bool decimal(char32_t c) { return has(c, kDecimalClass, uni::kDecimal); }
APT_INLINE bool token(char32_t c) { return has(c, kTokenClass, uni::kLetter | uni::kMark | uni::kNumber); }
APT_INLINE bool domain_character(char32_t c) {
  return has(c, kDomainClass, uni::kLetter | uni::kMark | uni::kNumber);
}
// [a-z] under IGNORECASE for c beyond ASCII: only U+0130, U+0131, U+017F
// and U+212A can match, so the others are answered without the case table.
APT_INLINE bool ci_ascii_letter_beyond(char32_t c) {
  return ((c | 1) == 0x131 || c == 0x17F || c == 0x212A) && uni::ci_ascii_letter_slow(c);
}
// Whether c, beyond ASCII, matches the (lower-case) literal character under
// IGNORECASE: an ASCII one only by one of those four.
APT_INLINE bool ci_match_beyond(char32_t c, char32_t literal) {
  return literal < 0x80 ? ci_ascii_letter_beyond(c) && uni::ci_match(c, literal) : uni::ci_match(c, literal);
}
inline bool scheme_character(char32_t c) {
  return c < 0x80 ? (kAsciiClasses.value[c] & kSchemeClass) != 0 : ci_ascii_letter_beyond(c);
}

inline bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_date_separator(char32_t c) { return c == '-' || c == '/' || c == '.'; }
inline bool is_currency_symbol(char32_t c) {
  return c == '$' || c == 0x20AC || c == 0x00A3 || c == 0x00A5 || c == 0x20AB;
}

// uni::flags of the ASCII range.
struct AsciiFlags {
  std::uint16_t value[128];
  constexpr AsciiFlags() : value() {
    for (char32_t c = 0; c < 128; ++c) value[c] = ascii_flags(c);
  }
};
constexpr AsciiFlags kAsciiFlags;

// One text as the literal patterns read it: the look-arounds and runs they
// are built of.
template <class C>
struct PatternText {
  Text<C> t;

  std::size_t size() const { return t.size; }
  // (?![\w]) at p
  APT_INLINE bool free_after(std::size_t p) const { return p >= t.size || !word(t[p]); }
  APT_INLINE bool decimal_at(std::size_t p) const { return p < t.size && decimal(t[p]); }
  APT_INLINE bool space_at(std::size_t p) const { return p < t.size && space(t[p]); }
  // The end of the run of \s starting at p.
  APT_INLINE std::size_t spaces_end(std::size_t p) const {
    while (p < t.size && space(t[p])) ++p;
    return p;
  }
  // The end of the run of \d at p (most digits are ASCII).
  APT_INLINE std::size_t decimals_end(std::size_t p) const {
    for (; p < t.size; ++p) {
      const char32_t c = t[p];
      if (c - '0' > 9 && (c < 0x80 || !decimal(c))) break;
    }
    return p;
  }
  // The number of \d at p, counting no further than `limit`.
  APT_INLINE std::size_t decimals(std::size_t p, std::size_t limit) const {
    std::size_t k = 0;
    while (k < limit && p + k < t.size && decimal(t[p + k])) ++k;
    return k;
  }
  // A literal under IGNORECASE at p (ASCII lower-case letters and the
  // Vietnamese lower-case letters of the patterns).
  APT_INLINE bool literal_at(std::size_t p, std::u32string_view literal) const {
    if (literal.size() > t.size || p > t.size - literal.size()) return false;
    for (std::size_t i = 0; i < literal.size(); ++i) {
      const char32_t c = t[p + i];
      if (c == literal[i]) continue;
      if (c < 0x80 ? ((c >= 'A' && c <= 'Z') ? c + 32 : c) != literal[i] : !ci_match_beyond(c, literal[i]))
        return false;
    }
    return true;
  }
};

}  // namespace apt::core::scan
