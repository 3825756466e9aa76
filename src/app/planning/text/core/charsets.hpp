// Punctuation sets shared by the text operations.
#pragma once

namespace apt::core {

// Sentence-ending punctuation: . ! ? and U+2026 HORIZONTAL ELLIPSIS.
inline bool is_terminal(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }

}  // namespace apt::core
