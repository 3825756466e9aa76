// Punctuation spacing: its three steps, each over the output of the one
// before, and the finder of the marks they look for.
#include "core/punctuation_spacing.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "base/interrupt.hpp"
#include "core/charsets.hpp"
#include "core/literals.hpp"
#include "core/periods.hpp"
#include "core/unicode.hpp"
#include "simd/table.hpp"

namespace apt::core {

namespace {

// A sentence end directly followed by a sentence end or by one of these gets
// no space.
bool is_no_space_after_sentence(char32_t c) {
  if (is_terminal(c)) return true;
  switch (c) {
    case ',':
    case ';':
    case ':':
    case '%':
    case 0x2014:
    case 0x2013:
      return true;
    default:
      return false;
  }
}

// The protected mask of one text, built on first use.
template <class C>
class LazyMask {
 public:
  LazyMask(Text<C> text, MaskStorage& storage, const LiteralTables& literals)
      : text_(text), storage_(storage), literals_(literals) {}

  Mask get() {
    if (bytes_ == nullptr) {
      bytes_ = storage_.zeroed(text_.size);
      mark_literal_spans(text_, bytes_, literals_);
    }
    return Mask{bytes_, text_.size};
  }

 private:
  Text<C> text_;
  MaskStorage& storage_;
  const LiteralTables& literals_;
  std::uint8_t* bytes_ = nullptr;
};

// The mark sets the steps look for, by name (simd::kPreMarks, kClauseMarks,
// kTerminals).
using simd::MarkSet;

// Calls hit(i) for every position i in [from, end) that holds one of `set`,
// in text order, the vector pass marking a chunk at a time; hit returns the
// position the search resumes from (past i; it may lie beyond the chunk or
// `end`).
template <class C, class Hit>
void each_mark(Text<C> text, std::size_t from, std::size_t end, MarkSet set, Hit&& hit) {
  Poll poll;
  const simd::Passes<C>& passes = simd::passes<C>();
  std::uint64_t bits[kPollStride / 64];
  std::size_t i = from;
  while (i < end) {
    const std::size_t begin = i;
    const std::size_t stop = std::min(end, begin + kPollStride);
    poll.step(stop - begin);
    passes.marks(text.data + begin, stop - begin, set, bits);
    for (std::size_t word = 0; word * 64 < stop - begin; ++word) {
      for (std::uint64_t w = bits[word]; w != 0; w &= w - 1) {
        const std::size_t k = begin + word * 64 + static_cast<std::size_t>(std::countr_zero(w));
        if (k < i) continue;
        i = hit(k);
        if (i >= stop) break;
      }
      if (i >= stop) break;
    }
    i = std::max(i, stop);
  }
}

// Step 1: every run of blanks directly in front of a pre-punctuation mark is
// removed, except a run whose preceding code point lies in an e-mail address
// or URI (the mark would otherwise join the literal).  Each removed run is an
// edit.
template <class C>
std::size_t remove_blanks_before_marks(Text<C> text, Revision<C>& edits, MaskStorage& mask_storage,
                                       const LiteralTables& literals) {
  LazyMask<C> mask(text, mask_storage, literals);
  std::size_t count = 0;
  each_mark(text, 1, text.size, MarkSet::pre, [&](std::size_t i) {
    if (!is_blank(text[i - 1])) return i + 1;
    std::size_t start = i - 1;
    while (start > 0 && is_blank(text[start - 1])) --start;
    if (start > 0 && mask.get()[start - 1]) return i + 1;
    edits.remove(start, i);
    ++count;
    return i + 1;
  });
  return count;
}

// Step 2: one space after a clause mark glued to the next word.  A mark at
// the end has no following code point.
template <class C>
std::size_t space_after_clause_marks(Text<C> text, Revision<C>& edits, MaskStorage& mask_storage,
                                     const SegmentationTables& tables, const LiteralTables& literals) {
  LazyMask<C> mask(text, mask_storage, literals);
  std::size_t count = 0;
  const std::size_t last = text.size ? text.size - 1 : 0;
  each_mark(text, 0, last, MarkSet::clause, [&](std::size_t i) {
    const char32_t c = text[i];
    const char32_t following = text[i + 1];
    if (uni::is_space(following) || tables.is_closing(following)) return i + 1;
    const bool digits = i > 0 && uni::is_digit(text[i - 1]) && uni::is_digit(following);
    if (c == ':' && (following == '/' || digits)) return i + 1;
    if (c == ',' && digits) return i + 1;
    if (mask.get()[i]) return i + 1;
    edits.insert_space(i + 1);
    ++count;
    return i + 1;
  });
  return count;
}

// Step 3: one space after a sentence end glued to the next word.  The run of
// terminal marks and closing punctuation that ends the sentence stays whole.
template <class C>
std::size_t space_after_sentence_ends(Text<C> text, Revision<C>& edits, MaskStorage& mask_storage,
                                      const SegmentationTables& tables, const LiteralTables& literals) {
  LazyMask<C> lazy(text, mask_storage, literals);
  std::size_t count = 0;
  const std::size_t n = text.size;
  each_mark(text, 0, n, MarkSet::terminals, [&](std::size_t i) {
    const char32_t c = text[i];
    const Mask mask = lazy.get();
    if (mask[i] || (c == '.' && is_protected_period(text, i, mask, tables))) return i + 1;
    ++i;
    while (i < n && is_terminal(text[i]) && !mask[i]) ++i;
    while (i < n && tables.is_closing(text[i])) ++i;
    // The closing run may reach into an e-mail address (an apostrophe or
    // "}" can begin its local part): no space goes inside the literal.
    if (i < n && !uni::is_space(text[i]) && !is_no_space_after_sentence(text[i]) &&
        !(mask[i - 1] && mask[i])) {
      edits.insert_space(i);
      ++count;
    }
    return i;
  });
  return count;
}

}  // namespace

template <class C>
std::size_t punctuation_spacing(Revision<C>& revision, const SegmentationTables& tables,
                                const LiteralTables& literals) {
  revision.settle();
  std::size_t count =
      remove_blanks_before_marks(revision.text(), revision, revision.mask_storage(), literals);
  revision.finish_step();
  revision.settle();
  count += space_after_clause_marks(revision.text(), revision, revision.mask_storage(), tables, literals);
  revision.finish_step();
  revision.settle();
  count += space_after_sentence_ends(revision.text(), revision, revision.mask_storage(), tables, literals);
  revision.finish_step();
  revision.release_spare();
  revision.mask_storage().release();
  return count;
}

#define APT_INSTANTIATE(C) \
  template std::size_t punctuation_spacing<C>(Revision<C>&, const SegmentationTables&, const LiteralTables&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
