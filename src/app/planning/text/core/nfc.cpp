#include "core/nfc.hpp"

#include <algorithm>

#include "simd/table.hpp"

namespace apt::core {

namespace {

bool nfc_check_beyond_plane(char32_t c) { return uni::nfc_check(c); }

// uni::nfc_check of the first 64K code points, one bit each, and for each
// block of 256 code points whether none of it is set (no code point below
// U+0300 ever is).
const simd::NfcBits& nfc_bits() {
  static const simd::NfcBits bits = [] {
    simd::NfcBits b;
    for (char32_t c = 0; c < 0x10000; ++c)
      if (uni::nfc_check(c)) b.words[c >> 6] |= std::uint64_t{1} << (c & 63);
    for (std::size_t block = 0; block < 256; ++block)
      b.quiet[block] = (b.words[4 * block] | b.words[4 * block + 1] | b.words[4 * block + 2] |
                        b.words[4 * block + 3]) == 0;
    b.beyond_plane = nfc_check_beyond_plane;
    return b;
  }();
  return bits;
}

}  // namespace

template <class C>
bool may_change_under_nfc(Text<C> text) {
  // No code point below U+0300 may change.
  if constexpr (sizeof(C) == 1) {
    (void)text;
    return false;
  } else {
    Poll poll;
    const simd::NfcBits& bits = nfc_bits();
    const simd::Passes<C>& passes = simd::passes<C>();
    // No early exit inside a chunk.
    for (std::size_t start = 0; start < text.size; start += kPollStride) {
      const std::size_t n = std::min(text.size - start, kPollStride);
      if (passes.nfc_flags(text.data + start, n, bits) & 1) return true;
      poll.step(n);
    }
    return false;
  }
}

template <class C>
void NfcText::normalize(Text<C> text, Poll& poll) {
  held_ = Held::none;
  if constexpr (sizeof(C) == 1) {
    (void)text;
    (void)poll;
    return;  // no code point below U+0300 changes under NFC
  } else if constexpr (sizeof(C) == 2) {
    bool changed = false;
    if (!pieces(text, two_, changed, poll)) {
      two_.release();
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
    two_.release();
    four_.release();
  }
}

template <class C, class U>
bool NfcText::pieces(Text<C> text, uni::CodeUnits<U>& out, bool& changed, Poll& poll) {
  const std::size_t n = text.size;
  // NFC seldom makes a text longer: room for it at once, not grown piece by
  // piece (each growth a copy, and fresh pages to touch).
  out.clear();
  out.reserve(n + 64);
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

#define APT_INSTANTIATE(C)                        \
  template bool may_change_under_nfc<C>(Text<C>); \
  template void NfcText::normalize<C>(Text<C>, Poll&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
