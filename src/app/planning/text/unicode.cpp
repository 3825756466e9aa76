#include "unicode.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <vector>

namespace apt::uni {
namespace tables {

struct FoldEntry {
  std::uint32_t code;
  std::uint8_t length;
  std::uint32_t folded[3];
};

struct CaseInsensitivePair {
  std::uint32_t code;
  std::uint32_t literal;
};

struct DecompositionEntry {
  std::uint32_t code;
  std::uint16_t offset;
  std::uint8_t length;
};

// The flag tables take the external linkage of their declarations in
// unicode.hpp; the other tables stay internal to this file.
#include "unicode_tables.inc"

static_assert(kBlockShift == kFlagShift);

}  // namespace tables

namespace {

using namespace tables;

inline std::uint16_t flags_of(char32_t c) { return flags(c); }

inline std::uint8_t class_of(char32_t c) {
  const std::size_t block = c >> kCccShift;
  if (block >= std::size(kCccIndex)) return 0;
  return kCccData[(static_cast<std::size_t>(kCccIndex[block]) << kCccShift) | (c & ((1u << kCccShift) - 1))];
}

inline bool needs_nfc(char32_t c) { return c >= 0x300 && (flags_of(c) & kNfcCheck); }

const CaseInsensitivePair* find_pair(char32_t c) {
  const auto* end = kCaseInsensitive + sizeof(kCaseInsensitive) / sizeof(kCaseInsensitive[0]);
  const auto* it = std::lower_bound(kCaseInsensitive, end, c,
                                    [](const CaseInsensitivePair& p, char32_t v) { return p.code < v; });
  return (it != end && it->code == c) ? it : nullptr;
}

// Hangul syllables: S = SBase + (L * VCount + V) * TCount + T.
constexpr char32_t kSBase = 0xAC00;
constexpr char32_t kLBase = 0x1100;
constexpr char32_t kVBase = 0x1161;
constexpr char32_t kTBase = 0x11A7;  // T = 0 stands for no trailing consonant
constexpr char32_t kLCount = 19;
constexpr char32_t kVCount = 21;
constexpr char32_t kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount;
constexpr char32_t kSCount = kLCount * kNCount;

// A code point of a stretch being normalised, with its combining class.
struct Unit {
  char32_t c;
  std::uint8_t ccc;
};

void decompose(char32_t c, std::vector<Unit>& buf) {
  if (c - kSBase < kSCount) {
    const char32_t s = c - kSBase;
    buf.push_back({kLBase + s / kNCount, 0});
    buf.push_back({kVBase + s % kNCount / kTCount, 0});
    if (s % kTCount != 0) buf.push_back({kTBase + s % kTCount, 0});
    return;
  }
  if (c < 0x110000 && (flags_of(c) & kDecomposes)) {
    const auto* end = std::end(kDecompositions);
    const auto* it = std::lower_bound(std::begin(kDecompositions), end, c,
                                      [](const DecompositionEntry& e, char32_t v) { return e.code < v; });
    if (it != end && it->code == c) {
      for (std::uint8_t i = 0; i < it->length; ++i) {
        const char32_t part = kDecompositionPool[it->offset + i];
        buf.push_back({part, class_of(part)});
      }
      return;
    }
  }
  buf.push_back({c, class_of(c)});
}

// Stable sort by combining class: insertion for the usual short runs of
// marks, merge sort (O(n log n)) for long ones.
void sort_by_class(std::vector<Unit>::iterator first, std::vector<Unit>::iterator last) {
  if (last - first > 16) {
    std::stable_sort(first, last, [](const Unit& a, const Unit& b) { return a.ccc < b.ccc; });
    return;
  }
  for (auto k = first + 1; k < last; ++k) {
    const Unit u = *k;
    auto m = k;
    for (; m > first && (m - 1)->ccc > u.ccc; --m) *m = *(m - 1);
    *m = u;
  }
}

// Stable sort by combining class of every run of non-starters.
void canonical_order(std::vector<Unit>& buf) {
  const std::size_t n = buf.size();
  std::size_t i = 0;
  while (i < n) {
    if (buf[i].ccc == 0) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ordered = true;
    for (; j < n && buf[j].ccc != 0; ++j) ordered = ordered && buf[j - 1].ccc <= buf[j].ccc;
    if (!ordered)
      sort_by_class(buf.begin() + static_cast<std::ptrdiff_t>(i),
                    buf.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
}

// The primary composite of the pair, or 0 when there is none.
char32_t compose(char32_t first, char32_t second) {
  if (first - kLBase < kLCount && second - kVBase < kVCount)
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  if (first - kSBase < kSCount && (first - kSBase) % kTCount == 0 && second - (kTBase + 1) < kTCount - 1)
    return first + (second - kTBase);
  if ((first | second) >> kCompositionBits) return 0;
  const std::uint64_t key = (static_cast<std::uint64_t>(first) << kCompositionBits) | second;
  constexpr std::size_t kMask = std::size(kCompositionSlots) - 1;
  static_assert((std::size(kCompositionSlots) & kMask) == 0, "the slot count is a power of two");
  constexpr int kShift = 64 - std::countr_zero(std::size(kCompositionSlots));
  for (std::size_t h = (key * kCompositionMultiplier) >> kShift;; h = (h + 1) & kMask) {
    const std::uint64_t slot = kCompositionSlots[h];
    if (slot == 0) return 0;
    if ((slot >> kCompositionBits) == key)
      return static_cast<char32_t>(slot & ((1u << kCompositionBits) - 1));
  }
}

// Canonical composition of a decomposed, canonically ordered stretch, in
// place.  A code point joins the last starter unless it is blocked: some
// code point left between them is a starter or has a class not below its
// own (in canonical order that is the last one left).
void canonical_compose(std::vector<Unit>& buf) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t starter = kNone;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < buf.size(); ++i) {
    const Unit u = buf[i];
    if (starter != kNone && (kept == starter + 1 || buf[kept - 1].ccc < u.ccc)) {
      const char32_t composite = compose(buf[starter].c, u.c);
      if (composite != 0) {
        buf[starter].c = composite;
        continue;
      }
    }
    if (u.ccc == 0) starter = kept;
    buf[kept++] = u;
  }
  buf.resize(kept);
}

template <class C>
void normalize_stretch(const C* data, std::size_t n, std::vector<Unit>& buf, std::u32string& out) {
  buf.clear();
  for (std::size_t i = 0; i < n; ++i) decompose(static_cast<char32_t>(data[i]), buf);
  canonical_order(buf);
  canonical_compose(buf);
  for (const Unit& u : buf) out.push_back(u.c);
}

}  // namespace

std::uint8_t combining_class(char32_t c) { return class_of(c); }

// Code points without kNfcCheck are starters that never come second in a
// composition, and so is the first code point of their decomposition (the
// generator checks this): nothing before such a code point interacts with it
// or with what follows it.  So the text is copied up to the code point before
// the first flagged one, and that code point and the flagged ones after it
// are normalised as one stretch.
template <class C>
void append_nfc(const C* data, std::size_t n, std::u32string& out) {
  if (out.empty()) out.reserve(n);
  // Reused across calls; a large one is given back.
  thread_local std::vector<Unit> buf;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t copy_start = i;
    while (i < n && !needs_nfc(static_cast<char32_t>(data[i]))) ++i;
    const std::size_t start = i < n && i > copy_start ? i - 1 : i;
    for (std::size_t k = copy_start; k < start; ++k) out.push_back(static_cast<char32_t>(data[k]));
    if (i == n) break;
    std::size_t end = i + 1;
    while (end < n && needs_nfc(static_cast<char32_t>(data[end]))) ++end;
    normalize_stretch(data + start, end - start, buf, out);
    i = end;
  }
  if (buf.capacity() > 4096) std::vector<Unit>().swap(buf);
}

template void append_nfc<std::uint8_t>(const std::uint8_t*, std::size_t, std::u32string&);
template void append_nfc<std::uint16_t>(const std::uint16_t*, std::size_t, std::u32string&);
template void append_nfc<std::uint32_t>(const std::uint32_t*, std::size_t, std::u32string&);
template void append_nfc<char32_t>(const char32_t*, std::size_t, std::u32string&);

void append_casefold(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return;
  }
  if (!(flags_of(c) & kFolds)) {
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
