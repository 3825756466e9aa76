// Punctuation sets shared by the text operations.
#pragma once

namespace apt::core {

// Sentence-ending punctuation: . ! ? and U+2026 HORIZONTAL ELLIPSIS.
inline bool is_terminal(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }

// _CLOSING_PUNCTUATION: " ' U+201D U+2019 U+00BB ) ] }, the marks that may close
// a quotation or bracket right after a sentence or a literal.
inline bool is_closing(char32_t c) {
  switch (c) {
    case '"':
    case '\'':
    case 0x201D:
    case 0x2019:
    case 0x00BB:
    case ')':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace apt::core
