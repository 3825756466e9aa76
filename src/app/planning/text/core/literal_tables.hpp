// The character tables of the literal scans that come from the module's
// data (LiteralTables): what the e-mail matcher takes for a local-part
// character and what the URI matcher trims from the end of a match.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/scan_chars.hpp"
#include "core/unicode.hpp"

namespace apt::core {

// The character sets of the literal scans that come from the module's data:
// the specials an e-mail local part may hold besides letters, marks and
// numbers (_EMAIL_LOCAL_SPECIALS), and the marks trimmed from the end of a
// URI (_URI_TRAILING_PUNCTUATION).  The binding builds one per pair of
// objects.
class LiteralTables {
 public:
  // The tables of these characters, or null when the local specials hold
  // "@" or white space: the scans rely on a local part holding neither (an
  // e-mail scan never passes another "@" nor leaves a run of non-white
  // space).
  static std::shared_ptr<const LiteralTables> make(const std::u32string& local_specials,
                                                   const std::u32string& uri_trailing) {
    auto tables = std::make_shared<LiteralTables>();
    for (char32_t c = 0; c < 128; ++c) tables->local_ascii_[c] = scan::token(c) ? 1 : 0;
    for (char32_t c : local_specials) {
      if (c == '@' || scan::space(c)) return nullptr;
      if (c < 128)
        tables->local_ascii_[c] = 1;
      else
        tables->local_others_.push_back(c);
    }
    for (char32_t c : uri_trailing) {
      if (c < 128)
        tables->trailing_ascii_[c] = 1;
      else
        tables->trailing_others_.push_back(c);
    }
    return tables;
  }

  // Whether c may stand in an e-mail local part (what
  // _is_email_local_character answers).
  bool local_character(char32_t c) const {
    if (c < 128) return local_ascii_[c] != 0;
    if (uni::flags(c) & (uni::kLetter | uni::kMark | uni::kNumber)) return true;
    return contains(local_others_, c);
  }
  bool is_uri_trailing(char32_t c) const {
    if (c < 128) return trailing_ascii_[c] != 0;
    return contains(trailing_others_, c);
  }

 private:
  static bool contains(const std::u32string& chars, char32_t c) {
    for (char32_t other : chars)
      if (other == c) return true;
    return false;
  }
  std::array<std::uint8_t, 128> local_ascii_{};  // letters, digits and the ASCII specials
  std::u32string local_others_;                  // the specials beyond ASCII
  std::array<std::uint8_t, 128> trailing_ascii_{};
  std::u32string trailing_others_;
};

}  // namespace apt::core
