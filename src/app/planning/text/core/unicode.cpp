#include "core/unicode.hpp"

#include <algorithm>
#include <array>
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

// A caller's array of `capacity` code points.  When the result outgrows it,
// the writing starts over at its beginning and the result is void (what is
// asked for at once never exceeds the capacity that nfc_short gives).
struct ArraySink {
  using Unit = char32_t;
  char32_t* out;
  std::size_t capacity;
  std::size_t size = 0;
  bool overflow = false;
  char32_t* room(std::size_t k) {
    if (size + k > capacity) {
      overflow = true;
      size = 0;
    }
    return out + size;
  }
  void end_at(const char32_t* p) { size = static_cast<std::size_t>(p - out); }
  void finish() {}
  static constexpr bool fits(char32_t) { return true; }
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
// or the letters with tones they have composed with already (U+1E00..U+1EFF):
// for the starters below U+1F00 the composites are at hand in a direct
// table, a row a starter and a column a mark, derived from the composition
// table; any other pair is looked up there.
struct Diacritic {
  std::uint8_t ccc;     // the class of a mark without a decomposition, else 0
  std::uint8_t column;  // its column of LatinPairs
};

class LatinPairs {
 public:
  // Starters below kRowsEnd have a row (the letters with tones end there).
  static constexpr char32_t kRowsEnd = 0x1F00;
  static constexpr char32_t kMarksBase = 0x300;
  static constexpr std::size_t kMarks = 0x70;
  // An entry holds the composite (16 bits) and the composite's own row above
  // it.  kAskCompose, a noncharacter, stands for a pair the table has no
  // room for (its starter's row or its mark's column), which compose()
  // gives.
  static constexpr char32_t kAskCompose = 0xFFFF;
  static constexpr unsigned kRowShift = 16;
  static constexpr std::uint8_t kColumns = 32;
  static constexpr std::uint8_t kNoPair = kColumns - 2;  // a column of zeros
  static constexpr std::uint8_t kAskColumn = kColumns - 1;
  static constexpr std::uint8_t kRows = 255;
  static constexpr std::uint8_t kAskRow = kRows - 1;  // row 0 is of zeros
  static constexpr std::uint32_t kAsk = kAskCompose | std::uint32_t{kAskRow} << kRowShift;

  LatinPairs() {
    std::fill(std::begin(row_), std::end(row_), std::uint8_t{0});
    row_[kRowsEnd] = kAskRow;  // any other starter
    for (char32_t c = kMarksBase; c < kMarksBase + kMarks; ++c)
      of_[c - kMarksBase] = {needs_nfc(c) && !decomposes(c) ? class_of(c) : std::uint8_t{0}, kNoPair};
    // Rows and columns first, then the entries, each with its composite's
    // row.
    std::uint8_t rows = 1;
    std::uint8_t columns = 0;
    each_pair([&](std::size_t k, Diacritic& mark, char32_t composite) {
      if (row_[k] == 0) row_[k] = rows < kAskRow ? rows++ : kAskRow;
      if (mark.column == kNoPair) mark.column = columns < kNoPair ? columns++ : kAskColumn;
      if (composite >= kAskCompose) row_[k] = kAskRow;
    });
    for (auto& row : pairs_) row[kAskColumn] = kAsk;
    std::fill(std::begin(pairs_[kAskRow]), std::end(pairs_[kAskRow]), kAsk);
    each_pair([&](std::size_t k, Diacritic& mark, char32_t composite) {
      if (row_[k] != kAskRow && mark.column != kAskColumn)
        pairs_[row_[k]][mark.column] = composite | std::uint32_t{row(composite)} << kRowShift;
    });
  }

  // What the composer knows of the mark c - kMarksBase < kMarks.
  APT_INLINE Diacritic mark(char32_t c) const { return of_[c - kMarksBase]; }
  // The row of a starter.
  APT_INLINE std::uint8_t row(char32_t first) const { return row_[first < kRowsEnd ? first : kRowsEnd]; }
  // The entry of a starter's row and a mark: its composite is 0 when there
  // is none, or kAskCompose.
  APT_INLINE std::uint32_t entry(std::uint32_t row, Diacritic mark) const { return pairs_[row][mark.column]; }

  // The primary composite of the starter `first` and the mark c, or 0.
  APT_INLINE char32_t composite(char32_t first, char32_t c, Diacritic mark) const {
    const char32_t composite = entry(row(first), mark) & kAskCompose;
    return composite != kAskCompose ? composite : compose(first, c);
  }

 private:
  // f(place of the starter in row_, its mark, composite) for each primary
  // composite of a starter below kRowsEnd and a mark of U+0300..U+036F.
  template <class F>
  void each_pair(F f) {
    constexpr std::uint64_t kPart = (std::uint64_t{1} << kCompositionBits) - 1;
    for (const std::uint64_t slot : kCompositionSlots) {
      if (slot == 0) continue;
      const auto first = static_cast<char32_t>(slot >> (2 * kCompositionBits));
      const auto second = static_cast<char32_t>((slot >> kCompositionBits) & kPart);
      if (first >= kRowsEnd || second - kMarksBase >= kMarks) continue;
      f(first, of_[second - kMarksBase], static_cast<char32_t>(slot & kPart));
    }
  }

  Diacritic of_[kMarks];
  std::uint8_t row_[kRowsEnd + 1];
  std::uint32_t pairs_[kRows][kColumns] = {};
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
  if constexpr (!std::is_same_v<C, char32_t>) {
    if (n > 64) {
      core::simd::passes<C>().nfc_marks(data, n, kNfcQuiet, words);
      return;
    }
  }
  // A short text (a token), or code points of the core's own: looked at
  // here rather than through the table (all of those from U+0300 on).
  for (std::size_t i = 0; i < n; i += 64) {
    std::uint64_t word = 0;
    for (std::size_t k = i; k < std::min(n, i + 64); ++k)
      word |= std::uint64_t{static_cast<char32_t>(data[k]) >= 0x300} << (k - i);
    words[i / 64] = word;
  }
}

// NFC of data[0, n) into the sink, a stretch at a time as it is read (see
// above); false when a code point of the result does not fit the sink.
template <class C, class Sink>
class Composer {
  using U = typename Sink::Unit;

 public:
  Composer(const C* data, std::size_t n, Sink& sink, bool& changed)
      : data_(data), n_(n), sink_(sink), changed_out_(changed), changed_(changed) {}

  bool run() {
    // Composing as it reads, the output takes at most one unit per code
    // point read, and a run copy writes up to kRunCopy - 1 units past that.
    Place p{sink_.room(n_ + kRunCopy), 0};
    // No unit below U+0300 changes: one-byte text is copied.
    if constexpr (sizeof(C) > 1) {
      std::uint64_t words[kMarkWords];
      for (std::size_t base = 0; base < n_; base += 64 * kMarkWords) {
        const std::size_t count = std::min(n_ - base, 64 * kMarkWords);
        nfc_mark_words(data_ + base, count, words);
        for (std::size_t w = 0; w * 64 < count; ++w) {
          for (std::uint64_t word = words[w]; word != 0; word &= word - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(word));
            const std::size_t at = base + 64 * w + bit;
            if (at < p.from) continue;  // normalised with the stretch before
            if (at != p.from) {
              // The usual stretch of Latin text: a starter after a run and
              // one or two marks of U+0300..U+036F in canonical order that
              // compose with it, without a branch on which.
              const bool two = ((word >> bit) >> 1) & 1;
              const auto first = static_cast<char32_t>(data_[at - 1]);
              const auto c1 = static_cast<char32_t>(data_[at]);
              const auto c2 = static_cast<char32_t>(data_[at + two]);
              if (c1 - LatinPairs::kMarksBase < LatinPairs::kMarks &&
                  c2 - LatinPairs::kMarksBase < LatinPairs::kMarks && !decomposes(first) &&
                  at + kRunCopy <= n_) {
                const Diacritic m1 = kLatinPairs.mark(c1);
                const Diacritic m2 = kLatinPairs.mark(c2);
                const std::uint32_t e1 = kLatinPairs.entry(kLatinPairs.row(first), m1);
                const std::uint32_t e2 = kLatinPairs.entry(e1 >> LatinPairs::kRowShift, m2);
                const char32_t one = e1 & LatinPairs::kAskCompose;
                const char32_t both = e2 & LatinPairs::kAskCompose;
                // Chosen by masks: which one is data, and a branch on it
                // would be missed often.
                const char32_t pick = 0u - static_cast<char32_t>(two);
                const char32_t result = (both & pick) | (one & ~pick);
                const auto last = static_cast<std::uint8_t>((m2.ccc & pick) | (m1.ccc & ~pick));
                if (m1.ccc != 0 && one - 1 < LatinPairs::kAskCompose - 1 && last >= m1.ccc &&
                    result - 1 < LatinPairs::kAskCompose - 1) {
                  p.to = copy_before(p, at);
                  p.to[-1] = static_cast<U>(result);
                  stretch_ = {p.to - 1, result, at - 1, changed_, last, 0};
                  changed_ = true;
                  p.from = at + 1 + two;
                  word &= ~((std::uint64_t{two} << bit) << 1);
                  continue;
                }
              }
            }
            p = unit(p, at);
            if (p.to == nullptr) return false;
          }
        }
      }
    }
    p.to = copy(p, n_);
    sink_.end_at(p.to);
    sink_.finish();
    changed_out_ = changed_;
    return true;
  }

 private:
  // Where the output goes on (`to`), and the first unit not yet written.
  struct Place {
    U* to;
    std::size_t from;
  };
  // The stretch being composed as it is read: where its starter was written
  // (null: none), what it holds now, where it was read, `changed` before it,
  // the class of the last mark read and of the last one kept after the
  // starter (0: none).
  struct Stretch {
    U* starter = nullptr;
    char32_t composed = 0;
    std::size_t in_starter = 0;
    bool changed_before = false;
    std::uint8_t last_class = 0;
    std::uint8_t kept_class = 0;
  };

  // Units [p.from, end) written as they are; where the output goes on.
  APT_INLINE U* copy(Place p, std::size_t end) const {
    const std::size_t length = end - p.from;
    const C* in = data_ + p.from;
    std::size_t k = 0;
    if (n_ - p.from >= (length + kRunCopy - 1) / kRunCopy * kRunCopy) {
      for (; k < length; k += kRunCopy) {
        if constexpr (sizeof(U) == sizeof(C)) {
          std::memcpy(p.to + k, in + k, kRunCopy * sizeof(C));
        } else {
          for (std::size_t j = 0; j < kRunCopy; ++j) p.to[k + j] = static_cast<U>(in[k + j]);
        }
      }
    } else {
      for (; k < length; ++k) p.to[k] = static_cast<U>(in[k]);
    }
    return p.to + length;
  }

  // The same for p.from < end <= n_ - kRunCopy: whole copies only.
  APT_INLINE U* copy_before(Place p, std::size_t end) const {
    const std::size_t length = end - p.from;
    const C* in = data_ + p.from;
    std::size_t k = 0;
    do {
      if constexpr (sizeof(U) == sizeof(C)) {
        std::memcpy(p.to + k, in + k, kRunCopy * sizeof(C));
      } else {
        for (std::size_t j = 0; j < kRunCopy; ++j) p.to[k + j] = static_cast<U>(in[k + j]);
      }
      k += kRunCopy;
    } while (k < length);
    return p.to + length;
  }

  // Any other unit the pass marked, at `at` (p.from <= at): a starter that
  // stays in the run, or a code point of a stretch.  p.to is null when a
  // code point did not fit the sink.
  APT_NOINLINE Place unit(Place p, std::size_t at) {
    const auto c = static_cast<char32_t>(data_[at]);
    Diacritic mark{0, LatinPairs::kAskColumn};
    if (c - LatinPairs::kMarksBase < LatinPairs::kMarks) mark = kLatinPairs.mark(c);
    if (mark.ccc == 0) {
      if (!needs_nfc(c)) return p;  // a starter that stays in the run
      mark.ccc = class_of(c);
      if (mark.ccc == 0 || decomposes(c)) {
        // A flagged starter, or a mark that decomposes.
        const bool fresh = at != p.from;
        if (fresh) p = {copy(p, at), at};
        return whole(p, at, fresh);
      }
    }
    // A mark without a decomposition.
    Stretch& s = stretch_;
    if (at != p.from) {
      p = {copy(p, at), at};
      const auto first = static_cast<char32_t>(data_[at - 1]);
      if (decomposes(first)) return whole(p, at, true);
      s = {p.to - 1, first, at - 1, changed_, 0, 0};
    } else if (s.starter == nullptr || mark.ccc < s.last_class) {
      return whole(p, at, false);
    }
    const char32_t composite =
        s.kept_class < mark.ccc ? kLatinPairs.composite(s.composed, c, mark) : char32_t{0};
    if (composite == 0) {
      *p.to++ = static_cast<U>(c);
      s.kept_class = mark.ccc;
    } else if (sink_.fits(composite)) {
      *s.starter = static_cast<U>(composite);
      s.composed = composite;
      changed_ = true;
    } else {
      return whole(p, at, false);
    }
    s.last_class = mark.ccc;
    return {p.to, at + 1};
  }

  // The stretch from the starter of the code point at `at` (or from `at`,
  // when none precedes it) to the last flagged code point after it,
  // decomposed, ordered and composed whole.  `fresh`: the unit before `at`
  // was written as it is and starts the stretch.
  Place whole(Place p, std::size_t at, bool fresh) {
    std::size_t start = at;
    if (fresh) {
      start = at - 1;
      --p.to;
    } else if (stretch_.starter != nullptr) {
      start = stretch_.in_starter;
      p.to = stretch_.starter;
      changed_ = stretch_.changed_before;
    }
    std::size_t end = at + 1;
    while (end < n_ && needs_nfc(static_cast<char32_t>(data_[end]))) ++end;
    sink_.end_at(p.to);
    stretch_.starter = nullptr;
    if (!normalize_stretch(data_ + start, end - start, buf_, sink_, changed_)) return {nullptr, end};
    return {sink_.room(n_ - end + kRunCopy), end};
  }

  const C* data_;
  std::size_t n_;
  Sink& sink_;
  bool& changed_out_;  // set from changed_ at the end
  bool changed_;
  Stretch stretch_;
  Units buf_;
};

template <class C, class Sink>
bool nfc_into(const C* data, std::size_t n, Sink& sink, bool& changed) {
  return Composer<C, Sink>(data, n, sink, changed).run();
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

template <class C>
std::size_t nfc_short(const C* data, std::size_t n, char32_t* out, std::size_t capacity) {
  if (capacity < kShortNfcRoom * n + kShortNfcSlack) return kNoShortNfc;
  // A code point at a time while the text keeps to starters that need no
  // look and marks of U+0300..U+036F after starters without a decomposition,
  // in canonical order, composed through the direct table; the composer for
  // anything else.
  std::size_t m = 0;
  bool marks = false;  // out[m - 1] (or the starter before it) takes the marks
  std::size_t starter = 0;
  std::uint32_t row = 0;
  std::uint8_t last_class = 0;
  std::uint8_t kept_class = 0;
  std::size_t k = 0;
  for (; k < n; ++k) {
    const auto c = static_cast<char32_t>(data[k]);
    if (c - LatinPairs::kMarksBase >= LatinPairs::kMarks) {
      if (c >= LatinPairs::kMarksBase && needs_nfc(c)) break;
      out[m++] = c;
      marks = false;
      continue;
    }
    const Diacritic mark = kLatinPairs.mark(c);
    if (mark.ccc == 0) break;
    if (!marks) {
      if (m == 0 || decomposes(out[m - 1])) break;
      starter = m - 1;
      row = kLatinPairs.row(out[starter]);
      last_class = kept_class = 0;
      marks = true;
    } else if (mark.ccc < last_class) {
      break;
    }
    const std::uint32_t entry = kept_class < mark.ccc ? kLatinPairs.entry(row, mark) : 0;
    const char32_t composite = entry & LatinPairs::kAskCompose;
    if (composite == LatinPairs::kAskCompose) break;
    if (composite != 0) {
      out[starter] = composite;
      row = entry >> LatinPairs::kRowShift;
    } else {
      out[m++] = c;
      kept_class = mark.ccc;
    }
    last_class = mark.ccc;
  }
  if (k == n) return m;
  ArraySink sink{out, capacity};
  bool changed = false;
  nfc_into(data, n, sink, changed);
  return sink.overflow ? kNoShortNfc : sink.size;
}

template std::size_t nfc_short(const std::uint8_t*, std::size_t, char32_t*, std::size_t);
template std::size_t nfc_short(const std::uint16_t*, std::size_t, char32_t*, std::size_t);
template std::size_t nfc_short(const std::uint32_t*, std::size_t, char32_t*, std::size_t);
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

namespace tables {

// From the fold table and the flags, in code point order.
constexpr std::array<std::uint32_t, 0x10000> kKeyFacts = [] {
  std::array<std::uint32_t, 0x10000> t{};
  const FoldEntry* fold = kFoldTable;
  const FoldEntry* const fold_end = kFoldTable + std::size(kFoldTable);
  for (char32_t c = 0; c < 0x10000; ++c) {
    const std::uint16_t f = kFlagData[(static_cast<std::size_t>(kFlagIndex[c >> kFlagShift]) << kFlagShift) |
                                      (c & ((1u << kFlagShift) - 1))];
    std::uint32_t e = 0;
    while (fold != fold_end && fold->code < c) ++fold;
    if (c >= 'A' && c <= 'Z')
      e = 32;
    else if (c >= 0x80 && (f & kFolds) && fold != fold_end && fold->code == c)
      e = fold->length == 1 ? ((fold->folded[0] - c) & 0xFFFF) : kKeyLong;
    t[c] = e | key_flag_facts(c, f);
  }
  return t;
}();

}  // namespace tables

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
