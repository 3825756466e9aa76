// NFC of a whole text, at the width of its storage.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/unicode.hpp"

namespace apt::core {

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
  void normalize(Text<C> text, Poll& poll) {
    held_ = Held::none;
    if constexpr (sizeof(C) == 1) {
      return;  // no code point below U+0300 changes under NFC
    } else if constexpr (sizeof(C) == 2) {
      bool changed = false;
      if (!pieces(text, two_, changed, poll)) {
        two_ = {};
        changed = false;
        pieces(text, four_, changed, poll);
        held_ = changed ? Held::four : Held::none;
        return;
      }
      held_ = changed ? Held::two : Held::none;
    } else {
      bool changed = false;
      pieces(text, four_, changed, poll);
      held_ = changed ? Held::four : Held::none;
    }
    if (held_ == Held::none) {
      two_ = {};
      four_ = {};
    }
  }

 private:
  template <class C, class U>
  static bool pieces(Text<C> text, uni::CodeUnits<U>& out, bool& changed, Poll& poll) {
    out.clear();
    const std::size_t n = text.size;
    std::size_t start = 0;
    while (start < n) {
      std::size_t stop = std::min(n, start + kPollStride);
      while (stop < n && uni::nfc_check(text[stop])) ++stop;
      if (!uni::append_nfc(text.data + start, stop - start, out, changed)) return false;
      poll.step(stop - start);
      start = stop;
    }
    return true;
  }

  Held held_ = Held::none;
  uni::CodeUnits<std::uint16_t> two_;
  uni::CodeUnits<std::uint32_t> four_;
};

}  // namespace apt::core
