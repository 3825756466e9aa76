#include "protected.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "interrupt.hpp"
#include "literal_scans.hpp"

namespace apt::core {

using namespace scan;

namespace {

// The selection of protected_token_spans, fed with the candidates in order
// of their start.  Among the candidates sorted by (start, -length, priority)
// the first one of each start is the longest, and the priority decides only
// between equal spans; so a start is taken with its longest candidate when it
// lies at or after the end of the last span taken.  The candidates of one
// start come one after the other and may only lengthen the span taken.
//
// A span taken is final once the next one is taken (or the candidates are
// done): `settled(k)` is then called with its index in `out`, while the scan
// has its text in the caches.
struct NothingSettled {
  APT_INLINE void operator()(std::size_t) const {}
};

template <class Settled = NothingSettled>
class Selection {
 public:
  explicit Selection(Spans& out, Settled settled = {}) : out_(out), settled_(settled) {}

  APT_INLINE void add(std::size_t start, std::size_t end) {
    if (start == last_start_) {
      if (end > max_end_) out_.back().second = max_end_ = end;
      return;
    }
    if (start < max_end_) return;
    if (last_start_ != npos) settled_(out_.size() - 1);
    out_.emplace_back(start, end);
    last_start_ = start;
    max_end_ = end;
  }

  // After the last candidate.
  void finish() {
    if (last_start_ != npos) settled_(out_.size() - 1);
    last_start_ = npos;
  }

 private:
  Spans& out_;
  Settled settled_;
  std::size_t last_start_ = npos;  // of the last span taken (its end is max_end_)
  std::size_t max_end_ = 0;
};

APT_INLINE std::uint64_t load_word(const std::uint8_t* from) {
  std::uint64_t value;
  std::memcpy(&value, from, 8);
  return value;
}

// The low min(n, 8) bytes of a word set.
APT_INLINE std::uint64_t low_bytes(std::size_t n) {
  return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
}

APT_INLINE std::uint64_t mix(std::uint64_t h, std::uint64_t value) {
  h = (h ^ value) * 0xbf58476d1ce4e5b9u;
  return h ^ (h >> 31);
}

// The hash of `n` staged bytes of a piece of `width`: eight bytes at a time,
// at least two words (the staged bytes are readable kStagedSlack bytes past
// their end; what lies beyond the piece is masked off), so that a short
// piece hashes alike from the vectors that staged it.
APT_INLINE std::uint64_t piece_hash_seed(std::size_t n, std::size_t width) {
  return 0x9e3779b97f4a7c15u ^ (n * 4 + width);
}
APT_INLINE std::uint32_t piece_hash(const std::uint8_t* from, std::size_t n, std::size_t width) {
  std::uint64_t h = piece_hash_seed(n, width);
  h = mix(h, load_word(from) & low_bytes(n));
  h = mix(h, load_word(from + 8) & low_bytes(n > 8 ? n - 8 : 0));
  for (std::size_t i = 16; i < n; i += 8) h = mix(h, load_word(from + i) & low_bytes(n - i));
  return static_cast<std::uint32_t>(h >> 32);
}

// The units of from[0, n) or-ed together.
template <class C>
APT_INLINE std::uint32_t or_units(const C* from, std::size_t n) {
  std::size_t i = 0;
  std::uint32_t any = 0;
#if defined(__SSE2__)
  constexpr std::size_t kLanes = 16 / sizeof(C);
  if (n >= kLanes) {
    // Whole vectors, the last one overlapping the one before it.
    Vector all = load(from + n - kLanes);
    for (; i + kLanes < n; i += kLanes) all = _mm_or_si128(all, load(from + i));
    all = _mm_or_si128(all, _mm_srli_si128(all, 8));
    all = _mm_or_si128(all, _mm_srli_si128(all, 4));
    if constexpr (sizeof(C) < 4) all = _mm_or_si128(all, _mm_srli_si128(all, 2));
    if constexpr (sizeof(C) < 2) all = _mm_or_si128(all, _mm_srli_si128(all, 1));
    const auto lane = static_cast<std::uint32_t>(_mm_cvtsi128_si32(all));
    return sizeof(C) == 4 ? lane : lane & std::numeric_limits<C>::max();
  }
#endif
  for (; i < n; ++i) any |= from[i];
  return any;
}

// to[i] = from[i] for i < n, each unit narrowed to one byte (all are below
// 0x100).
template <class C>
APT_INLINE void narrow_units(std::uint8_t* to, const C* from, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(C) > 1) {
    if (n >= 8) {
      // Eight units at a time, the last eight overlapping the ones before.
      for (;; i += 8) {
        if (i + 8 > n) i = n - 8;
        Vector x = load(from + i);
        if constexpr (sizeof(C) == 4) x = _mm_packs_epi32(x, load(from + i + 4));
        _mm_storel_epi64(reinterpret_cast<Vector*>(to + i), _mm_packus_epi16(x, x));
        if (i + 8 == n) return;
      }
    }
  }
#endif
  for (; i < n; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
}

#if defined(__SSE2__)
// The 64-bit halves of a vector.
APT_INLINE std::uint64_t low_word(Vector v) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)); }
APT_INLINE std::uint64_t high_word(Vector v) { return low_word(_mm_unpackhi_epi64(v, v)); }

// stage_piece of a piece of n <= 16 units below 0x10000, given as the
// 2-byte lanes x0 (units 0-7) and x1 (8-15), those beyond the piece
// cleared: the vectors are stored whole (into the bytes that the next piece
// overwrites or the buffer's slack) and hashed as they are.
APT_INLINE void stage_short_units(Vector x0, Vector x1, std::size_t n, StagedPieces& pieces) {
  Vector any = _mm_or_si128(x0, x1);
  any = _mm_or_si128(any, _mm_srli_si128(any, 8));
  any = _mm_or_si128(any, _mm_srli_si128(any, 4));
  any = _mm_or_si128(any, _mm_srli_si128(any, 2));
  const auto top = static_cast<char32_t>(_mm_cvtsi128_si32(any) & 0xFFFF);
  const std::size_t at = pieces.bytes.size();
  std::uint64_t h;
  if (top < 0x100) {
    const Vector packed = _mm_packus_epi16(x0, x1);
    _mm_storeu_si128(reinterpret_cast<Vector*>(pieces.bytes.append(n)), packed);
    h = mix(mix(piece_hash_seed(n, 1), low_word(packed)), high_word(packed));
  } else {
    std::uint8_t* to = pieces.bytes.append(2 * n);
    _mm_storeu_si128(reinterpret_cast<Vector*>(to), x0);
    _mm_storeu_si128(reinterpret_cast<Vector*>(to + 16), x1);
    h = mix(mix(piece_hash_seed(2 * n, 2), low_word(x0)), high_word(x0));
    if (n > 8) {
      h = mix(h, low_word(x1));
      if (n > 12) h = mix(h, high_word(x1));
    }
  }
  pieces.staged.push_back(StagedPiece{at, top, static_cast<std::uint32_t>(h >> 32)});
}

// The lanes of 2-byte units 0-7 (8-15 with `high`) that lie below n: all
// ones, the others zero.
APT_INLINE Vector units_below(std::size_t n, bool high) {
  const Vector count = _mm_set1_epi16(static_cast<short>(n));
  return _mm_cmpgt_epi16(
      count, high ? _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15) : _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
}

// stage_piece of the n <= 16 two-byte units at `from`, sixteen of which are
// readable.
APT_INLINE void stage_short_piece(const std::uint16_t* from, std::size_t n, StagedPieces& pieces) {
  stage_short_units(_mm_and_si128(load(from), units_below(n, false)),
                    _mm_and_si128(load(from + 8), units_below(n, true)), n, pieces);
}

// The same for n <= 16 four-byte units: false, with nothing staged, when one
// of them is 0x10000 or more (the piece is staged at four bytes a unit).  The
// units are narrowed to two bytes by a signed pack of their values less
// 0x8000, which is exact for every value below 0x10000.
APT_INLINE bool stage_short_piece(const std::uint32_t* from, std::size_t n, StagedPieces& pieces) {
  const Vector low = units_below(n, false);
  const Vector high = units_below(n, true);
  // The 2-byte masks widened to the four vectors of 4-byte lanes.
  const Vector x0 = _mm_and_si128(load(from), _mm_unpacklo_epi16(low, low));
  const Vector x1 = _mm_and_si128(load(from + 4), _mm_unpackhi_epi16(low, low));
  const Vector x2 = _mm_and_si128(load(from + 8), _mm_unpacklo_epi16(high, high));
  const Vector x3 = _mm_and_si128(load(from + 12), _mm_unpackhi_epi16(high, high));
  const Vector wide = _mm_or_si128(_mm_or_si128(x0, x1), _mm_or_si128(x2, x3));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi32(wide, 16), _mm_setzero_si128())) != 0xFFFF)
    return false;
  const Vector bias = _mm_set1_epi32(0x8000);
  const Vector back = _mm_set1_epi16(static_cast<short>(0x8000));
  const Vector y0 = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(x0, bias), _mm_sub_epi32(x1, bias)), back);
  const Vector y1 = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(x2, bias), _mm_sub_epi32(x3, bias)), back);
  stage_short_units(y0, y1, n, pieces);
  return true;
}
#endif

template <class C>
void stage_piece(Text<C> text, StagedPieces& pieces, std::size_t k) {
  const Span span = pieces.spans[k];
  const std::size_t end = std::min(span.second, text.size);
  const std::size_t start = std::min(span.first, end);
  const std::size_t n = end - start;
  const C* from = text.data + start;
#if defined(__SSE2__)
  if constexpr (sizeof(C) == 2) {
    if (n <= 16 && text.size - start >= 16) return stage_short_piece(from, n, pieces);
  } else if constexpr (sizeof(C) == 4) {
    if (n <= 16 && text.size - start >= 16 && stage_short_piece(from, n, pieces)) return;
  }
#endif
  // The units or-ed together fall in the width class of the largest one (a
  // unit of 0x80 or more has a bit of 0x80 or more, and so on): one pass
  // without a compare per unit.
  const char32_t top = std::min<char32_t>(or_units(from, n), 0x10FFFF);
  const std::size_t width = top < 0x100 ? 1 : top < 0x10000 ? 2 : 4;
  const std::size_t at = pieces.bytes.size();
  std::uint8_t* to = pieces.bytes.append(n * width);
  if (width == sizeof(C)) {
    std::memcpy(to, from, n * sizeof(C));
  } else if (width == 1) {
    narrow_units(to, from, n);
  } else if (width == 2) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto unit = static_cast<std::uint16_t>(from[i]);
      std::memcpy(to + 2 * i, &unit, 2);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const auto unit = static_cast<std::uint32_t>(from[i]);
      std::memcpy(to + 4 * i, &unit, 4);
    }
  }
  pieces.staged.push_back(StagedPiece{at, top, piece_hash(to, n * width, width)});
}

// protected_token_spans, calling settled(k) for each span k of `out` once it
// is final (see Selection).  With `check_surrogates`, false when the text
// holds a surrogate (found by the classifying pass).
template <class C, class Settled = NothingSettled>
bool select_protected(Text<C> text, const Spans& explicit_spans, const LiteralTables& tables, Spans& out,
                      bool check_surrogates = false, Settled settled = {}) {
  // The candidates: the explicit spans, the literal spans (the e-mail spans,
  // then the URI spans, each by start) and the currency, date and number
  // matches, which the numeric scan yields by start.  One vector pass
  // classifies the text for the three searches (digits, "@" and the URI
  // triggers) a stretch at a time; each scan starts only at its own
  // candidates.  The literal scans run alongside the numeric one, a match
  // ahead of it at most, so that the three read the same stretch of text
  // while it is in the caches.
  // Room for the spans of a script dense with tokens (one in about a
  // hundred code points, with room to spare).
  out.reserve(out.size() + text.size / 64 + 16);
  Spans explicit_sorted(explicit_spans);
  std::sort(explicit_sorted.begin(), explicit_sorted.end());
  const Span* next_explicit = explicit_sorted.data();
  const Span* const explicit_end = next_explicit + explicit_sorted.size();
  LiteralCandidates<C> candidates(text, check_surrogates);
  EmailStream<C> emails(text, 0, text.size, tables, candidates.at_signs());
  TrimmedUriStream<C> uris(text, tables, candidates.uri_triggers());
  Selection<Settled> selection(out, settled);
  // The start of the next explicit or literal span, npos when none is left.
  auto next_start = [&] {
    std::size_t start = npos;
    if (next_explicit != explicit_end) start = next_explicit->first;
    if (!emails.done()) start = std::min(start, emails.front().first);
    if (!uris.done()) start = std::min(start, uris.front().first);
    return start;
  };
  std::size_t pending = next_start();
  // Hands on every explicit and literal span that starts at or before limit.
  auto drain = [&](std::size_t limit) {
    for (;;) {
      const std::size_t start = pending = next_start();
      if (start == npos || start > limit) return;
      for (; next_explicit != explicit_end && next_explicit->first == start; ++next_explicit)
        selection.add(start, next_explicit->second);
      for (; !emails.done() && emails.front().first == start; emails.advance())
        selection.add(start, emails.front().second);
      for (; !uris.done() && uris.front().first == start; uris.advance())
        selection.add(start, uris.front().second);
    }
  };
  auto take = [&](std::size_t s, std::size_t e) APT_INLINE_LAMBDA {
    if (pending <= s) drain(s);
    selection.add(s, e);
  };
  each_numeric(text, NumericWanted{true, true, true}, take, candidates.digits());
  drain(npos);
  selection.finish();
  if (!check_surrogates) return true;
  candidates.finish();
  return !candidates.surrogate();
}

}  // namespace

namespace {

// The staged text of piece k: its bytes and its width (1, 2 or 4 bytes a
// code point, the narrowest that holds it).  Equal texts have equal bytes
// and widths.
struct PieceBytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t width;
};

APT_INLINE PieceBytes piece_bytes(const StagedPieces& pieces, std::size_t k) {
  const StagedPiece& piece = pieces.staged[k];
  const char32_t top = piece.top;
  return PieceBytes{pieces.bytes.data() + piece.offset, pieces.end(k) - piece.offset,
                    top < 0x100     ? 1u
                    : top < 0x10000 ? 2u
                                    : 4u};
}

APT_INLINE bool same_piece(PieceBytes a, PieceBytes b) {
  if (a.size != b.size || a.width != b.width) return false;
  const std::size_t n = a.size;
  // Most pieces are short: two masked words compare them (the staged bytes
  // are readable kStagedSlack bytes past their end).
  if (n <= 16)
    return ((load_word(a.data) ^ load_word(b.data)) & low_bytes(n)) == 0 &&
           ((load_word(a.data + 8) ^ load_word(b.data + 8)) & low_bytes(n > 8 ? n - 8 : 0)) == 0;
  return std::memcmp(a.data, b.data, n) == 0;
}

// How far ahead of its probe a slot is fetched: the tables are larger than
// the nearer caches, and a probe otherwise waits for its slot.
constexpr std::size_t kProbeAhead = 16;

// How many items first_equal_pieces compares with each other at most: a
// window's table and the bytes of its pieces stay in the nearer caches
// however long the text, and equal tokens mostly recur within one.
constexpr std::size_t kEqualWindow = 16384;

// missing_pieces with piece numbers and counts of type Index.
template <class Index>
void missing_items(const StagedPieces& original, const StagedPieces& revised, std::vector<std::size_t>& out) {
  // Open addressing over the distinct texts of the revised pieces: each slot
  // names its first piece (plus one; zero is empty), its count and its hash.
  struct Slot {
    Index piece = 0;
    Index count = 0;
    std::uint32_t hash = 0;
  };
  const std::size_t available = revised.spans.size();
  std::size_t capacity = 16;
  while (capacity < 2 * available) capacity *= 2;
  std::vector<Slot> slots(capacity);
  const std::size_t last = capacity - 1;
  Poll poll;
  const std::vector<StagedPiece>& revised_staged = revised.staged;
  for (std::size_t k = 0; k < available; ++k) {
    if (k + kProbeAhead < available)
      __builtin_prefetch(&slots[revised_staged[k + kProbeAhead].hash & last], 1);
    poll.step(1);
    const std::uint32_t h = revised_staged[k].hash;
    for (std::size_t i = h & last;; i = (i + 1) & last) {
      Slot& slot = slots[i];
      if (slot.piece == 0) {
        slot = Slot{static_cast<Index>(k + 1), 1, h};
        break;
      }
      if (slot.hash == h && same_piece(piece_bytes(revised, slot.piece - 1), piece_bytes(revised, k))) {
        ++slot.count;
        break;
      }
    }
  }
  const std::vector<StagedPiece>& original_staged = original.staged;
  const std::size_t protected_count = original.spans.size();
  for (std::size_t k = 0; k < protected_count; ++k) {
    if (k + kProbeAhead < protected_count)
      __builtin_prefetch(&slots[original_staged[k + kProbeAhead].hash & last], 1);
    poll.step(1);
    const std::uint32_t h = original_staged[k].hash;
    bool taken = false;
    for (std::size_t i = h & last;; i = (i + 1) & last) {
      Slot& slot = slots[i];
      if (slot.piece == 0) break;
      if (slot.hash == h && same_piece(piece_bytes(revised, slot.piece - 1), piece_bytes(original, k))) {
        if (slot.count > 0) {
          --slot.count;
          taken = true;
        }
        break;
      }
    }
    if (!taken) out.push_back(k);
  }
}

}  // namespace

void missing_pieces(const StagedPieces& original, const StagedPieces& revised,
                    std::vector<std::size_t>& out) {
  if (revised.spans.size() < std::numeric_limits<std::uint32_t>::max())
    missing_items<std::uint32_t>(original, revised, out);
  else
    missing_items<std::size_t>(original, revised, out);
}

namespace {

// For items in order (piece_of(item) naming each one's piece), an earlier
// item with an equal text within the same window of kEqualWindow items, or
// the item itself.
template <class PieceOf>
class EqualItems {
 public:
  EqualItems(const StagedPieces& pieces, std::size_t count, PieceOf piece_of, std::size_t* first)
      : pieces_(pieces), piece_of_(piece_of), first_(first) {
    std::size_t capacity = 16;
    while (capacity < 2 * std::min(count, kEqualWindow)) capacity *= 2;
    slots_.resize(capacity);
    last_ = capacity - 1;
  }

  // Fetches the first slot that item's probe reads.
  APT_INLINE void prefetch(std::size_t item) const {
    __builtin_prefetch(&slots_[pieces_.staged[piece_of_(item)].hash & last_], 1);
  }

  // The next item: first[item] set.
  APT_INLINE void add(std::size_t item) {
    if (item - begin_ == kEqualWindow) {
      begin_ = item;
      std::fill(slots_.begin(), slots_.end(), Slot{});
    }
    const std::size_t k = item - begin_;
    const std::size_t piece = piece_of_(item);
    const std::uint32_t h = pieces_.staged[piece].hash;
    for (std::size_t i = h & last_;; i = (i + 1) & last_) {
      Slot& slot = slots_[i];
      if (slot.item == 0) {
        slot = Slot{static_cast<std::uint32_t>(k + 1), h};
        first_[item] = item;
        return;
      }
      const std::size_t seen = begin_ + slot.item - 1;
      if (slot.hash == h && same_piece(piece_bytes(pieces_, piece_of_(seen)), piece_bytes(pieces_, piece))) {
        // Any earlier equal item shares the string; the slot moves on to
        // this one, whose bytes the next equal item finds nearer.
        first_[item] = seen;
        slot.item = static_cast<std::uint32_t>(k + 1);
        return;
      }
    }
  }

 private:
  // Open addressing over the distinct texts of a window: each slot names an
  // item of the window (its place plus one; zero is empty) and its hash.
  struct Slot {
    std::uint32_t item = 0;
    std::uint32_t hash = 0;
  };
  const StagedPieces& pieces_;
  const PieceOf piece_of_;
  std::size_t* const first_;
  std::vector<Slot> slots_;
  std::size_t last_ = 0;
  std::size_t begin_ = 0;  // the first item of the window
};

template <class PieceOf>
void first_equal_items(const StagedPieces& pieces, std::size_t count, PieceOf piece_of,
                       std::vector<std::size_t>& out) {
  out.resize(count);
  EqualItems<PieceOf> equal(pieces, count, piece_of, out.data());
  Poll poll;
  for (std::size_t item = 0; item < count; ++item) {
    if (item + kProbeAhead < count) equal.prefetch(item + kProbeAhead);
    poll.step(1);
    equal.add(item);
  }
}

}  // namespace

void first_equal_pieces(const StagedPieces& pieces, const std::vector<std::size_t>* selected,
                        std::vector<std::size_t>& out) {
  if (selected != nullptr) {
    const std::size_t* const items = selected->data();
    first_equal_items(pieces, selected->size(), [items](std::size_t item) { return items[item]; }, out);
  } else {
    first_equal_items(pieces, pieces.spans.size(), [](std::size_t item) { return item; }, out);
  }
}

template <class C>
void protected_token_spans(Text<C> text, const Spans& explicit_spans, const LiteralTables& tables,
                           Spans& out) {
  select_protected(text, explicit_spans, tables, out);
}

template <class C>
bool protected_token_pieces(Text<C> text, const Spans& explicit_spans, const LiteralTables& tables,
                            StagedPieces& out, bool check_surrogates, std::vector<std::size_t>* first) {
  // Each piece is staged as soon as the selection settles it, while the
  // scan has just read its text; room for the pieces of a script dense with
  // tokens is made first (the bytes grow beyond it when needed).
  out.staged.reserve(text.size / 64 + 16);
  out.bytes.reserve((text.size / 16 + 64) * sizeof(C));
  Poll poll;
  const auto settle = [&](std::size_t k) APT_INLINE_LAMBDA {
    poll.step(1);
    stage_piece(text, out, k);
  };
  const bool clean = select_protected(text, explicit_spans, tables, out.spans, check_surrogates, settle);
  if (first != nullptr) first_equal_pieces(out, nullptr, *first);
  return clean;
}

#define APT_INSTANTIATE(C)                                                                                  \
  template void protected_token_spans<C>(Text<C>, const Spans&, const LiteralTables&, Spans&);              \
  template bool protected_token_pieces<C>(Text<C>, const Spans&, const LiteralTables&, StagedPieces&, bool, \
                                          std::vector<std::size_t>*);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
