// NFC of a whole text, at the width of its storage: the check whether a text
// may change under it, and the normalisation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/unicode.hpp"

namespace apt::core {

// Whether the text may change under NFC (otherwise it is NFC already).
template <class C>
bool may_change_under_nfc(Text<C> text);

// unicodedata.normalize("NFC", text) as code units of the text's own width,
// or of four bytes when a code point of the result needs them (a two-byte
// text holding a CJK compatibility ideograph), held only when it differs from
// the text.  No Python: it runs without the interpreter lock.
class NfcText {
 public:
  enum class Held { none, two, four };

  Held held() const { return held_; }
  Text<std::uint16_t> two() const { return {two_.data(), two_.size()}; }
  Text<std::uint32_t> four() const { return {four_.data(), four_.size()}; }

  // Normalises `text`, a piece of up to kPollStride code points at a time
  // (each cut before a code point that NFC leaves alone and never joins to
  // what precedes it), stepping `poll` by the code points read.
  template <class C>
  void normalize(Text<C> text, Poll& poll);

 private:
  template <class C, class U>
  static bool pieces(Text<C> text, uni::CodeUnits<U>& out, bool& changed, Poll& poll);

  Held held_ = Held::none;
  uni::CodeUnits<std::uint16_t> two_;
  uni::CodeUnits<std::uint32_t> four_;
};

}  // namespace apt::core
