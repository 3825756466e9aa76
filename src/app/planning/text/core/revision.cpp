// The revision's chain after NFC (the white-space chain, then the punctuation
// spacing), and the NFC check of a whole text.
#include "core/revision.hpp"

#include "base/interrupt.hpp"
#include "core/punctuation_spacing.hpp"
#include "core/unicode.hpp"
#include "core/whitespace_chain.hpp"
#include "simd/table.hpp"

namespace apt::core {

namespace {

// The scans look for an interruption once per this many code points.
constexpr std::size_t kChunk = kPollStride;

}  // namespace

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
    for (std::size_t start = 0; start < text.size; start += kChunk) {
      const std::size_t n = std::min(text.size - start, kChunk);
      if (passes.nfc_flags(text.data + start, n, bits) & 1) return true;
      poll.step(n);
    }
    return false;
  }
}

template <class C>
ChainCounts normalize_script(Revision<C>& revision, const SegmentationTables& tables,
                             const LiteralTables& literals) {
  ChainCounts counts;
  whitespace_chain(revision, counts);
  counts.punctuation_spacing = punctuation_spacing(revision, tables, literals);
  return counts;
}

#define APT_INSTANTIATE(C)                        \
  template bool may_change_under_nfc<C>(Text<C>); \
  template ChainCounts normalize_script<C>(Revision<C>&, const SegmentationTables&, const LiteralTables&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
