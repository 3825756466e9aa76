#include "core/unicode.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/compiler.hpp"
#include "simd/table.hpp"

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

// The code points of a stretch: on the stack for the usual few, on the heap
// past that.
class Units {
 public:
  Unit* begin() { return data_; }
  Unit* end() { return data_ + size_; }
  std::size_t size() const { return size_; }
  Unit& operator[](std::size_t i) { return data_[i]; }
  void clear() { size_ = 0; }
  void resize(std::size_t n) { size_ = n; }
  void push_back(Unit u) {
    if (size_ == capacity_) grow();
    data_[size_++] = u;
  }

 private:
  void grow() {
    std::vector<Unit> bigger(2 * capacity_);
    std::copy(data_, data_ + size_, bigger.begin());
    heap_.swap(bigger);
    data_ = heap_.data();
    capacity_ = heap_.size();
  }
  static constexpr std::size_t kLocal = 32;
  Unit local_[kLocal];
  std::vector<Unit> heap_;
  Unit* data_ = local_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kLocal;
};

void decompose(char32_t c, Units& buf) {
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
void sort_by_class(Unit* first, Unit* last) {
  if (last - first > 16) {
    std::stable_sort(first, last, [](const Unit& a, const Unit& b) { return a.ccc < b.ccc; });
    return;
  }
  for (Unit* k = first + 1; k < last; ++k) {
    const Unit u = *k;
    Unit* m = k;
    for (; m > first && (m - 1)->ccc > u.ccc; --m) *m = *(m - 1);
    *m = u;
  }
}

// Stable sort by combining class of every run of non-starters.
void canonical_order(Units& buf) {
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
    if (!ordered) sort_by_class(buf.begin() + i, buf.begin() + j);
    i = j;
  }
}

// The primary composite of the pair, or 0 when there is none.
APT_INLINE char32_t compose(char32_t first, char32_t second) {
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
void canonical_compose(Units& buf) {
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

// Where the normalised code points go: a std::u32string, or code units of
// the text's own width (which fail on a code point too wide for them).  The
// writer asks for room (`room`, a pointer to at least `k` writable units past
// the end) and then says where it stopped (`end_at`).
struct WideSink {
  using Unit = char32_t;
  std::u32string& out;
  std::size_t size;
  explicit WideSink(std::u32string& o) : out(o), size(o.size()) {}
  char32_t* room(std::size_t k) {
    if (out.size() < size + k) out.resize(std::max(size + k, out.size() + out.size() / 2));
    return out.data() + size;
  }
  void end_at(const char32_t* p) { size = static_cast<std::size_t>(p - out.data()); }
  void finish() { out.resize(size); }
  static constexpr bool fits(char32_t) { return true; }
};

template <class U>
struct UnitSink {
  using Unit = U;
  CodeUnits<U>& out;
  explicit UnitSink(CodeUnits<U>& o) : out(o) {}
  U* room(std::size_t k) {
    const std::size_t size = out.size();
    out.extend(k);
    out.truncate(size);
    return const_cast<U*>(out.data()) + size;
  }
  void end_at(const U* p) { out.truncate(static_cast<std::size_t>(p - out.data())); }
  void finish() {}
  static bool fits(char32_t c) { return sizeof(U) >= 4 || c <= std::numeric_limits<U>::max(); }
};

// NFC of one stretch appended to `sink`; false when a code point does not
// fit it.
template <class C, class Sink>
bool normalize_stretch(const C* data, std::size_t n, Units& buf, Sink& sink, bool& changed) {
  buf.clear();
  for (std::size_t i = 0; i < n; ++i) decompose(static_cast<char32_t>(data[i]), buf);
  canonical_order(buf);
  canonical_compose(buf);
  const std::size_t m = buf.size();
  if (m != n) changed = true;
  typename Sink::Unit* to = sink.room(m);
  for (std::size_t k = 0; k < m; ++k) {
    const char32_t c = buf[k].c;
    if (!sink.fits(c)) {
      sink.end_at(to + k);
      return false;
    }
    if (k < n && c != static_cast<char32_t>(data[k])) changed = true;
    to[k] = static_cast<typename Sink::Unit>(c);
  }
  sink.end_at(to + m);
  return true;
}

// Whether `c` has a canonical decomposition (none below U+00C0).
inline bool decomposes(char32_t c) {
  return c >= 0xC0 && (c - kSBase < kSCount || (flags_of(c) & kDecomposes));
}

// Code points without kNfcCheck are starters that never come second in a
// composition, and so is the first code point of their decomposition (the
// generator checks this): nothing before such a code point interacts with it
// or with what follows it.  NFC is therefore worked out stretch by stretch:
// such a code point and the flagged ones after it.
//
// Most stretches are a starter without a decomposition and marks without one
// in canonical order (decomposed text is like that): such a stretch is its own
// NFD, and its composition is done as it is read, each mark joined to the
// starter unless the last mark kept has a class not below its own, exactly as
// canonical_compose does.  Any other stretch (a starter or mark that
// decomposes, marks out of order, a flagged starter, marks with no starter
// before them) is decomposed, ordered and composed whole from its starter on.
//
// The combining diacritical marks (U+0300..U+036F) are most of the marks of
// decomposed Latin and Vietnamese text, and their starters are Latin letters
// (U+0000..U+024F) or the letters with tones they have composed with already
// (U+1E00..U+1EFF): for those the composites are at hand in a direct table,
// a row a starter and a column a mark, derived from the composition table;
// any other pair is looked up there.
struct Diacritic {
  std::uint8_t ccc;     // the class of a mark without a decomposition, else 0
  std::uint8_t column;  // its column of LatinPairs (kNoPair: none composes with it)
};

class LatinPairs {
 public:
  static constexpr char32_t kLatinEnd = 0x250;
  static constexpr char32_t kTonesBase = 0x1E00;
  static constexpr char32_t kMarksBase = 0x300;
  static constexpr std::size_t kMarks = 0x70;
  static constexpr std::uint8_t kColumns = 32;
  static constexpr std::uint8_t kNoPair = kColumns - 1;  // a column of zeros
  static constexpr std::uint8_t kAsk = 0xFF;             // a row or column the table lacks: ask compose()
  static constexpr std::size_t kRows = 255;

  LatinPairs() {
    std::fill(std::begin(row_), std::end(row_), std::uint8_t{0});
    for (char32_t c = kMarksBase; c < kMarksBase + kMarks; ++c)
      of_[c - kMarksBase] = {needs_nfc(c) && !decomposes(c) ? class_of(c) : std::uint8_t{0}, kNoPair};
    // Row 0 and column kNoPair hold no composite.  A starter or mark the
    // table has no room for, or a composite beyond 16 bits, is asked of
    // compose() for every pair.
    std::uint8_t rows = 1;
    std::uint8_t columns = 0;
    constexpr std::uint64_t kPart = (std::uint64_t{1} << kCompositionBits) - 1;
    for (const std::uint64_t slot : kCompositionSlots) {
      if (slot == 0) continue;
      const auto first = static_cast<char32_t>(slot >> (2 * kCompositionBits));
      const auto second = static_cast<char32_t>((slot >> kCompositionBits) & kPart);
      const auto composite = static_cast<char32_t>(slot & kPart);
      std::uint8_t* row = row_of(first);
      if (second - kMarksBase >= kMarks || row == nullptr) continue;
      Diacritic& mark = of_[second - kMarksBase];
      if (*row == 0) *row = rows < kRows ? rows++ : kAsk;
      if (mark.column == kNoPair) mark.column = columns < kNoPair ? columns++ : kAsk;
      if (composite > 0xFFFF) *row = kAsk;
      if (*row != kAsk && mark.column != kAsk)
        pairs_[*row][mark.column] = static_cast<std::uint16_t>(composite);
    }
  }

  // What the composer knows of the mark c - kMarksBase < kMarks.
  APT_INLINE Diacritic mark(char32_t c) const { return of_[c - kMarksBase]; }

  // The primary composite of the starter `first` and the mark c, or 0.
  APT_INLINE char32_t compose_with(char32_t first, char32_t c, Diacritic mark) const {
    const std::uint8_t row = first < kLatinEnd            ? row_[first]
                             : first - kTonesBase < 0x100 ? row_[kLatinEnd + (first - kTonesBase)]
                                                          : kAsk;
    if (row != kAsk && mark.column != kAsk) return pairs_[row][mark.column];
    return compose(first, c);
  }

 private:
  std::uint8_t* row_of(char32_t first) {
    if (first < kLatinEnd) return &row_[first];
    if (first - kTonesBase < 0x100) return &row_[kLatinEnd + (first - kTonesBase)];
    return nullptr;
  }

  Diacritic of_[kMarks];
  std::uint8_t row_[kLatinEnd + 0x100];
  std::uint16_t pairs_[kRows][kColumns] = {};
};
const LatinPairs kLatinPairs;

// The text is read 64 units a word of bits, one for each unit the composer
// looks at (simd::Passes::nfc_marks: the units from U+0300 on outside the
// quiet stretches, every flagged one among them); the units between them are
// copied a run at a time, kRunCopy units a copy.
constexpr std::size_t kRunCopy = 16;
// The words of this many units are worked out at a time.
constexpr std::size_t kMarkWords = 16;

const core::simd::NfcQuiet kNfcQuiet = [] {
  core::simd::NfcQuiet quiet;
  // The widest unflagged stretch around each of a Vietnamese letter with a
  // tone and an en dash.
  const char32_t around[2] = {0x1EA0, 0x2013};
  for (int k = 0; k < 2; ++k) {
    char32_t low = around[k];
    char32_t high = around[k];
    if (needs_nfc(low)) continue;
    while (low > 0x300 && !needs_nfc(low - 1)) --low;
    while (high < 0xFFFF && !needs_nfc(high + 1)) ++high;
    quiet.low[k] = low;
    quiet.high[k] = high;
  }
  return quiet;
}();

template <class C>
void nfc_mark_words(const C* data, std::size_t n, std::uint64_t* words) {
  if (n <= 64) {
    // A short text (a token): looked at here rather than through the table.
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < n; ++k) word |= std::uint64_t{static_cast<char32_t>(data[k]) >= 0x300} << k;
    words[0] = word;
    return;
  }
  if constexpr (sizeof(C) == 4) {
    core::simd::passes<std::uint32_t>().nfc_marks(reinterpret_cast<const std::uint32_t*>(data), n, kNfcQuiet,
                                                  words);
  } else {
    core::simd::passes<C>().nfc_marks(data, n, kNfcQuiet, words);
  }
}

template <class C, class Sink>
bool nfc_into(const C* data, std::size_t n, Sink& sink, bool& changed) {
  using U = typename Sink::Unit;
  Units buf;
  // Composing as it reads, the output takes at most one unit per code point
  // read, and a run copy writes up to kRunCopy - 1 units past that.
  U* to = sink.room(n + kRunCopy);
  if constexpr (sizeof(C) == 1) {
    for (std::size_t k = 0; k < n; ++k) to[k] = data[k];  // no unit below U+0300 changes
    sink.end_at(to + n);
    sink.finish();
    return true;
  } else {
    std::size_t from = 0;  // the first unit not yet written
    // The stretch being composed as it is read: where its starter was
    // written (null: none), where it was read, `changed` before it, the
    // class of the last mark read and of the last one kept after the
    // starter (0: none).
    U* starter = nullptr;
    char32_t composed = 0;  // what it holds now
    std::size_t in_starter = 0;
    bool changed_before = false;
    std::uint8_t last_class = 0;
    std::uint8_t kept_class = 0;

    // Units [from, end) written as they are.
    const auto run = [&](std::size_t end) APT_INLINE_LAMBDA {
      const std::size_t length = end - from;
      std::size_t k = 0;
      if (n - from >= (length + kRunCopy - 1) / kRunCopy * kRunCopy) {
        for (; k < length; k += kRunCopy) {
          if constexpr (sizeof(U) == sizeof(C)) {
            std::memcpy(to + k, data + from + k, kRunCopy * sizeof(C));
          } else {
            for (std::size_t j = 0; j < kRunCopy; ++j) to[k + j] = static_cast<U>(data[from + k + j]);
          }
        }
      } else {
        for (; k < length; ++k) to[k] = static_cast<U>(data[from + k]);
      }
      to += length;
      from = end;
    };
    // The stretch from the starter of the mark at `at` (or from `at`, when
    // none precedes it) to the last flagged code point after it, decomposed,
    // ordered and composed whole.  `fresh`: the unit before `at` was written
    // by run() and starts the stretch.
    const auto whole = [&](std::size_t at, bool fresh) -> bool {
      std::size_t start = at;
      if (fresh) {
        start = at - 1;
        --to;
      } else if (starter != nullptr) {
        start = in_starter;
        to = starter;
        changed = changed_before;
      }
      std::size_t end = at + 1;
      while (end < n && needs_nfc(static_cast<char32_t>(data[end]))) ++end;
      sink.end_at(to);
      if (!normalize_stretch(data + start, end - start, buf, sink, changed)) return false;
      to = sink.room(n - end + kRunCopy);
      from = end;
      starter = nullptr;
      return true;
    };

    std::uint64_t words[kMarkWords];
    for (std::size_t base = 0; base < n; base += 64 * kMarkWords) {
      const std::size_t count = std::min(n - base, 64 * kMarkWords);
      nfc_mark_words(data + base, count, words);
      for (std::size_t w = 0; w * 64 < count; ++w) {
        for (std::uint64_t word = words[w]; word != 0; word &= word - 1) {
          const std::size_t at = base + 64 * w + static_cast<std::size_t>(std::countr_zero(word));
          if (at < from) continue;  // normalised with the stretch before
          const auto c = static_cast<char32_t>(data[at]);
          Diacritic mark{0, LatinPairs::kAsk};
          if (c - LatinPairs::kMarksBase < LatinPairs::kMarks) mark = kLatinPairs.mark(c);
          if (mark.ccc == 0) {
            if (!needs_nfc(c)) continue;  // a starter that stays in the run
            mark.ccc = class_of(c);
            if (mark.ccc == 0 || decomposes(c)) {
              // A flagged starter, or a mark that decomposes.
              const bool fresh = at != from && at != 0;
              if (at != from) run(at);
              if (!whole(at, fresh)) return false;
              continue;
            }
          }
          // A mark without a decomposition.
          if (at != from) {
            run(at);
            const auto first = static_cast<char32_t>(data[at - 1]);
            if (decomposes(first)) {
              if (!whole(at, true)) return false;
              continue;
            }
            starter = to - 1;
            composed = first;
            in_starter = at - 1;
            changed_before = changed;
            last_class = kept_class = 0;
          } else if (starter == nullptr || mark.ccc < last_class) {
            if (!whole(at, false)) return false;
            continue;
          }
          const char32_t composite =
              kept_class < mark.ccc ? kLatinPairs.compose_with(composed, c, mark) : char32_t{0};
          if (composite == 0) {
            *to++ = static_cast<U>(c);
            kept_class = mark.ccc;
          } else if (sink.fits(composite)) {
            *starter = static_cast<U>(composite);
            composed = composite;
            changed = true;
          } else {
            if (!whole(at, false)) return false;
            continue;
          }
          last_class = mark.ccc;
          from = at + 1;
        }
      }
    }
    run(n);
    sink.end_at(to);
    sink.finish();
    return true;
  }
}

}  // namespace

std::uint8_t combining_class(char32_t c) { return class_of(c); }

template <class C>
void append_nfc(const C* data, std::size_t n, std::u32string& out) {
  WideSink sink(out);
  bool changed = false;
  nfc_into(data, n, sink, changed);
}

template <class C, class U>
bool append_nfc(const C* data, std::size_t n, CodeUnits<U>& out, bool& changed) {
  UnitSink<U> sink(out);
  return nfc_into(data, n, sink, changed);
}

template void append_nfc<std::uint8_t>(const std::uint8_t*, std::size_t, std::u32string&);
template void append_nfc<std::uint16_t>(const std::uint16_t*, std::size_t, std::u32string&);
template void append_nfc<std::uint32_t>(const std::uint32_t*, std::size_t, std::u32string&);
template void append_nfc<char32_t>(const char32_t*, std::size_t, std::u32string&);
template bool append_nfc(const std::uint16_t*, std::size_t, CodeUnits<std::uint16_t>&, bool&);
template bool append_nfc(const std::uint16_t*, std::size_t, CodeUnits<std::uint32_t>&, bool&);
template bool append_nfc(const std::uint32_t*, std::size_t, CodeUnits<std::uint32_t>&, bool&);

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
