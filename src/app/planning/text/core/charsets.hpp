// Character sets shared by the text operations.
#pragma once

#include "simd/table.hpp"

namespace apt::core {

// Sentence-ending punctuation: the vector passes' set (. ! ? and U+2026
// HORIZONTAL ELLIPSIS).
inline bool is_terminal(char32_t c) {
  for (char32_t terminal : simd::kTerminals)
    if (c == terminal) return true;
  return false;
}

// "[ \t]": a space or a tab.
inline bool is_blank(char32_t c) { return c == ' ' || c == '\t'; }

// "[ \t\f\v]": the horizontal blanks (a run of them collapses to one space;
// they may stand between the line breaks of one break run).
inline bool is_horizontal_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

}  // namespace apt::core
