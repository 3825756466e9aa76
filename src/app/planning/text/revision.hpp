// Punctuation spacing and the deterministic normalisation chain of a script
// revision.  No Python here: the binding builds the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text.hpp"

namespace apt::core {

// Code points of a text being rewritten, in the host's 4-byte storage.
using Buffer = std::vector<std::uint32_t>;

inline Text<std::uint32_t> view(const Buffer& buffer) { return {buffer.data(), buffer.size()}; }

// Whether the text may change under NFC (otherwise it is NFC already).
template <class C>
bool may_change_under_nfc(Text<C> text);

// unicodedata.normalize("NFC", text) into `out` (replacing its contents).
// Returns whether it differs from the text.
template <class C>
bool nfc(Text<C> text, std::u32string& out);

// The spacing around punctuation: blanks before marks removed (unless the
// run directly follows an e-mail address or URI), one space after glued
// clause marks and sentence ends (never between two code points of an e-mail
// address or URI).  Writes the result to `out` (replacing its contents) and
// returns the number of edits.
template <class C>
std::size_t punctuation_spacing(Text<C> text, Buffer& out);

// Edit counts of the chain that follows NFC, by change kind.
struct ChainCounts {
  std::size_t line_breaks = 0;
  std::size_t duplicate_spaces = 0;
  std::size_t line_whitespace = 0;
  std::size_t punctuation_spacing = 0;

  bool any() const { return line_breaks + duplicate_spaces + line_whitespace + punctuation_spacing != 0; }
};

// Line breaks, duplicate blanks, line-edge white space and punctuation
// spacing, in that order, on a text in NFC.  Writes the result to `out`
// (replacing its contents).  Reaches is_protected_period (see above).
template <class C>
ChainCounts normalize_script(Text<C> text, Buffer& out);

}  // namespace apt::core
