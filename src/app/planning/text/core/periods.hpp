// The period rules: whether a full stop ends a sentence (abbreviations,
// initials, numbers, ellipses, protected literals), which the revision's
// spacing, the duration and the segmentation share; and the tables of the
// sentence rules (the abbreviations and closing punctuation the period rules
// read, and the segmentation's safe-split marks).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace apt::core {

// The word list and character sets the sentence rules read: the keys of
// _COMMON_ABBREVIATIONS and the code points of _CLOSING_PUNCTUATION and
// _SAFE_SPLIT_PUNCTUATION, derived from the module's objects (the binding
// builds one per set of objects).
class SegmentationTables {
 public:
  SegmentationTables(std::vector<std::u32string> abbreviations, std::u32string closing,
                     std::u32string safe_split);

  // Whether the key (NFC, then case folding) is one of the abbreviations.
  bool is_abbreviation(const char32_t* key, std::size_t size) const;
  std::size_t longest_abbreviation() const { return longest_; }
  // Whether `c` is one of _CLOSING_PUNCTUATION, of _SAFE_SPLIT_PUNCTUATION.
  bool is_closing(char32_t c) const { return closing_.contains(c); }
  bool is_safe_mark(char32_t c) const { return safe_split_.contains(c); }

 private:
  class CharSet {
   public:
    explicit CharSet(std::u32string chars);
    bool contains(char32_t c) const {
      if (c < 128) return (ascii_[c >> 6] >> (c & 63)) & 1;
      for (char32_t other : others_)
        if (other == c) return true;
      return false;
    }

   private:
    std::array<std::uint64_t, 2> ascii_{};
    std::u32string others_;
  };
  std::vector<std::u32string> abbreviations_;  // sorted
  std::size_t longest_ = 0;
  CharSet closing_;
  CharSet safe_split_;
};

// The white-space delimited word ending at `index` (included, at most 33 code
// points), with closing quotation marks and brackets stripped from both ends.
// Requires index < text.size.
template <class C>
Span previous_token(Text<C> text, std::size_t index, const SegmentationTables& tables);

// Whether the full stop at `index` does not end a sentence.  Requires
// index < text.size and a mask at least as long as the text.
template <class C>
bool is_protected_period(Text<C> text, std::size_t index, Mask protected_mask,
                         const SegmentationTables& tables);

}  // namespace apt::core
