#include "unicode.hpp"

#include <algorithm>

namespace apt::uni {
namespace {

struct FoldEntry {
  std::uint32_t code;
  std::uint8_t length;
  std::uint32_t folded[3];
};

struct CaseInsensitivePair {
  std::uint32_t code;
  std::uint32_t literal;
};

#include "unicode_tables.inc"

const CaseInsensitivePair* find_pair(char32_t c) {
  const auto* end = kCaseInsensitive + sizeof(kCaseInsensitive) / sizeof(kCaseInsensitive[0]);
  const auto* it = std::lower_bound(kCaseInsensitive, end, c,
                                    [](const CaseInsensitivePair& p, char32_t v) { return p.code < v; });
  return (it != end && it->code == c) ? it : nullptr;
}

}  // namespace

std::uint16_t flags(char32_t c) {
  return kFlagData[(static_cast<std::size_t>(kFlagIndex[c >> kBlockShift]) << kBlockShift) |
                   (c & ((1u << kBlockShift) - 1))];
}

void append_casefold(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return;
  }
  if (!(flags(c) & kFolds)) {
    out.push_back(c);
    return;
  }
  const auto* end = kFoldTable + sizeof(kFoldTable) / sizeof(kFoldTable[0]);
  const auto* it =
      std::lower_bound(kFoldTable, end, c, [](const FoldEntry& e, char32_t v) { return e.code < v; });
  if (it == end || it->code != c) {
    out.push_back(c);
    return;
  }
  for (std::uint8_t i = 0; i < it->length; ++i) out.push_back(it->folded[i]);
}

bool ci_match(char32_t c, char32_t literal) {
  if (c < 0x80) return ((c >= 'A' && c <= 'Z') ? c + 32 : c) == literal;
  if (c == literal) return true;
  const CaseInsensitivePair* p = find_pair(c);
  return p != nullptr && p->literal == literal;
}

bool ci_ascii_letter_slow(char32_t c) {
  const CaseInsensitivePair* p = find_pair(c);
  return p != nullptr && p->literal < 0x80;
}

const char* tables_version() { return kGeneratedUnidataVersion; }

}  // namespace apt::uni
