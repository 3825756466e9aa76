/*
 * Scans a text once for commas, clause marks and dashes, and once more for runs of sentence-ending
 * marks, leaving out positions the mask sets. pause_counts does the first scan and takes its last
 * field from terminal_count, which leaves the verdict on a full stop to is_protected_period. Both
 * only read the text and the mask.
 */
#include "duration.hpp"

#include <cstdint>

#include "segmentation.hpp"
#include "unicode.hpp"

namespace apt::core {

namespace {

inline bool is_terminal(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }

// The bounds tests come first, so a mark at either edge of the text is never between digits and no
// index leaves the text.
template <class C>
bool between_digits(Text<C> text, std::size_t i) {
  return i > 0 && i + 1 < text.size && uni::is_digit(text[i - 1]) && uni::is_digit(text[i + 1]);
}

}  // namespace

template <class C>
std::size_t terminal_count(Text<C> text, Mask protected_mask) {
  std::size_t count = 0;
  std::size_t i = 0;
  const std::size_t n = text.size;
  while (i < n) {
    const char32_t c = text[i];
    if (!is_terminal(c) || protected_mask[i] || (c == '.' && is_protected_period(text, i, protected_mask))) {
      ++i;
      continue;
    }
    // Only the first mark of a run is put to is_protected_period; the loop below swallows the
    // rest, so "?!." counts once.
    ++count;
    ++i;
    while (i < n && is_terminal(text[i]) && !protected_mask[i]) ++i;
  }
  return count;
}

template <class C>
PauseCounts pause_counts(Text<C> text, Mask protected_mask) {
  PauseCounts counts;
  const std::size_t n = text.size;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = text[i];
    switch (c) {
      case ',':
        if (!protected_mask[i] && !between_digits(text, i)) ++counts.comma;
        break;
      case ':':
        if (!protected_mask[i] && !(i + 1 < n && text[i + 1] == '/') && !between_digits(text, i))
          ++counts.clause;
        break;
      case ';':
        if (!protected_mask[i]) ++counts.clause;
        break;
      case 0x2014:
      case 0x2013:
        if (!protected_mask[i]) ++counts.dash;
        break;
      default:
        break;
    }
  }
  counts.terminal = terminal_count(text, protected_mask);
  return counts;
}

#define APT_INSTANTIATE(C)                               \
  template std::size_t terminal_count<C>(Text<C>, Mask); \
  template PauseCounts pause_counts<C>(Text<C>, Mask);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
