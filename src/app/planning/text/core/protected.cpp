#include "core/protected.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/interrupt.hpp"
#include "core/email_scan.hpp"
#include "core/literal_candidates.hpp"
#include "core/number_scan.hpp"
#include "core/uri_scan.hpp"
#include "simd/native.hpp"
#include "simd/passes.hpp"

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

// Stages piece k of pieces.spans, while the scan has just read its text.
template <class C>
void stage_piece(Text<C> text, StagedPieces& pieces, std::size_t k) {
  const Span span = pieces.spans[k];
  std::uint8_t* room = pieces.bytes.room((span.second - span.first) * sizeof(C));
  // The record is written in place: one made aside and copied whole would be
  // read back before its fields' stores have landed, a stall per piece.
  StagedPiece& piece = pieces.staged.emplace_back();
  pieces.bytes.commit(simd::PassesOf<simd::Native>::stage_piece(text.data, text.size, span, room,
                                                                pieces.bytes.size(), piece));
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

// The probe of the piece tables (open addressing over the distinct texts of
// pieces, `last` + 1 slots, each naming a piece by its `place` plus one, zero
// for an empty slot, with the piece's hash): the slot of the piece hashed
// `h` for which same(slot) holds, or the empty slot where it goes.
template <class Slot, class Place, class Same>
APT_INLINE Slot& piece_slot(std::vector<Slot>& slots, std::size_t last, Place Slot::* place, std::uint32_t h,
                            Same&& same) {
  for (std::size_t i = h & last;; i = (i + 1) & last) {
    Slot& slot = slots[i];
    if (slot.*place == 0 || (slot.hash == h && same(slot))) return slot;
  }
}

// How many items first_equal_pieces compares with each other at most: a
// window's table and the bytes of its pieces stay in the nearer caches
// however long the text, and equal tokens mostly recur within one.
constexpr std::size_t kEqualWindow = 16384;

// missing_pieces with piece numbers and counts of type Index.
template <class Index>
void missing_items(const StagedPieces& original, const StagedPieces& revised, std::vector<std::size_t>& out) {
  // The distinct texts of the revised pieces (piece_slot): each slot names
  // its first piece, its count and its hash.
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
    if (k + kProbeAhead < available) APT_PREFETCH_WRITE(&slots[revised_staged[k + kProbeAhead].hash & last]);
    poll.step(1);
    const std::uint32_t h = revised_staged[k].hash;
    Slot& slot = piece_slot(slots, last, &Slot::piece, h, [&](const Slot& s) {
      return same_piece(piece_bytes(revised, s.piece - 1), piece_bytes(revised, k));
    });
    if (slot.piece == 0)
      slot = Slot{static_cast<Index>(k + 1), 1, h};
    else
      ++slot.count;
  }
  const std::vector<StagedPiece>& original_staged = original.staged;
  const std::size_t protected_count = original.spans.size();
  for (std::size_t k = 0; k < protected_count; ++k) {
    if (k + kProbeAhead < protected_count)
      APT_PREFETCH_WRITE(&slots[original_staged[k + kProbeAhead].hash & last]);
    poll.step(1);
    const std::uint32_t h = original_staged[k].hash;
    Slot& slot = piece_slot(slots, last, &Slot::piece, h, [&](const Slot& s) {
      return same_piece(piece_bytes(revised, s.piece - 1), piece_bytes(original, k));
    });
    if (slot.piece != 0 && slot.count > 0)
      --slot.count;
    else
      out.push_back(k);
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
    APT_PREFETCH_WRITE(&slots_[pieces_.staged[piece_of_(item)].hash & last_]);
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
    Slot& slot = piece_slot(slots_, last_, &Slot::item, h, [&](const Slot& s) {
      return same_piece(piece_bytes(pieces_, piece_of_(begin_ + s.item - 1)), piece_bytes(pieces_, piece));
    });
    if (slot.item == 0) {
      slot = Slot{static_cast<std::uint32_t>(k + 1), h};
      first_[item] = item;
    } else {
      // Any earlier equal item shares the string; the slot moves on to this
      // one, whose bytes the next equal item finds nearer.
      first_[item] = begin_ + slot.item - 1;
      slot.item = static_cast<std::uint32_t>(k + 1);
    }
  }

 private:
  // The distinct texts of a window (piece_slot): each slot names an item of
  // the window and its hash.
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
