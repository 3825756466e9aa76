#include "core/revision.hpp"

#include <bit>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base/interrupt.hpp"
#include "core/protected.hpp"
#include "core/segmentation.hpp"
#include "core/unicode.hpp"
#include "simd/table.hpp"

namespace apt::core {

namespace {

using simd::kEllipsis;

// The scans look for an interruption once per this many code points.
constexpr std::size_t kChunk = kPollStride;

bool is_blank(char32_t c) { return c == ' ' || c == '\t'; }

// A sentence end directly followed by one of these gets no space.
bool is_no_space_after_sentence(char32_t c) {
  switch (c) {
    case ',':
    case '.':
    case ';':
    case ':':
    case '!':
    case '?':
    case '%':
    case kEllipsis:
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

// ---------------------------------------------------------------------------
// The line-break and blank rewrites.
//
// Each of them matches only runs of the code points below, and none of them
// turns such a run into nothing or into anything else, so the chain of five
// rewrites over the text equals the chain applied to each maximal run of
// these code points on its own (a cluster), the code points between the
// clusters staying as they are.

constexpr std::uint64_t kClusterBits = (std::uint64_t{1} << '\t') | (std::uint64_t{1} << '\n') |
                                       (std::uint64_t{1} << '\v') | (std::uint64_t{1} << '\f') |
                                       (std::uint64_t{1} << '\r') | (std::uint64_t{1} << ' ');

inline bool in_cluster(char32_t c) {
  return c <= ' ' ? ((kClusterBits >> c) & 1) != 0 : (c == 0x2028 || c == 0x2029);
}

bool is_horizontal_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// "\r\n?|\u2028|\u2029" -> "\n".
template <class C>
std::size_t rewrite_line_breaks(const C* in, std::size_t n, std::vector<C>& out, Poll& poll) {
  out.clear();
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    poll.step();
    const char32_t c = in[i];
    if (c == '\r' || c == 0x2028 || c == 0x2029) {
      if (c == '\r' && i + 1 < n && in[i + 1] == '\n') ++i;
      out.push_back(static_cast<C>('\n'));
      ++count;
    } else {
      out.push_back(in[i]);
    }
  }
  return count;
}

// "[ \t\f\v]{2,}" -> " ".
template <class C>
std::size_t collapse_blank_runs(const C* in, std::size_t n, std::vector<C>& out, Poll& poll) {
  out.clear();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    poll.step();
    if (!is_horizontal_blank(in[i])) {
      out.push_back(in[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < n && is_horizontal_blank(in[run_end])) ++run_end;
    poll.step(run_end - i);
    if (run_end - i >= 2) {
      out.push_back(static_cast<C>(' '));
      ++count;
    } else {
      out.push_back(in[i]);
    }
    i = run_end;
  }
  return count;
}

// "[ \t]+\n" -> "\n".
template <class C>
std::size_t remove_blanks_before_line_feeds(const C* in, std::size_t n, std::vector<C>& out, Poll& poll) {
  out.clear();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    poll.step();
    if (!is_blank(in[i])) {
      out.push_back(in[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < n && is_blank(in[run_end])) ++run_end;
    poll.step(run_end - i);
    if (run_end < n && in[run_end] == '\n')
      ++count;
    else
      out.insert(out.end(), in + i, in + run_end);
    i = run_end;
  }
  return count;
}

// "\n[ \t]+" -> "\n".
template <class C>
std::size_t remove_blanks_after_line_feeds(const C* in, std::size_t n, std::vector<C>& out, Poll& poll) {
  out.clear();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    poll.step();
    const C c = in[i++];
    out.push_back(c);
    if (c != '\n' || i >= n || !is_blank(in[i])) continue;
    while (i < n && is_blank(in[i])) {
      poll.step();
      ++i;
    }
    ++count;
  }
  return count;
}

// "\n{3,}" -> "\n\n".
template <class C>
std::size_t cut_blank_lines(const C* in, std::size_t n, std::vector<C>& out, Poll& poll) {
  out.clear();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    poll.step();
    if (in[i] != '\n') {
      out.push_back(in[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < n && in[run_end] == '\n') ++run_end;
    poll.step(run_end - i);
    const std::size_t kept = run_end - i >= 3 ? 2 : run_end - i;
    if (run_end - i >= 3) ++count;
    out.insert(out.end(), kept, static_cast<C>('\n'));
    i = run_end;
  }
  return count;
}

// The five rewrites of one cluster (n code units at `data`); `a` ends up
// holding the result.
template <class C>
void rewrite_cluster(const C* data, std::size_t n, std::vector<C>& a, std::vector<C>& b, ChainCounts& counts,
                     Poll& poll) {
  counts.line_breaks += rewrite_line_breaks(data, n, a, poll);
  counts.duplicate_spaces += collapse_blank_runs(a.data(), a.size(), b, poll);
  counts.line_whitespace += remove_blanks_before_line_feeds(b.data(), b.size(), a, poll);
  counts.line_whitespace += remove_blanks_after_line_feeds(a.data(), a.size(), b, poll);
  counts.line_whitespace += cut_blank_lines(b.data(), b.size(), a, poll);
}

// Where a cluster other than a lone space may start: a cluster code point
// other than a space, or a space followed by another cluster code point.
inline bool is_cluster_other_than_space(char32_t c) { return (c - 9u <= 4u) | (c - 0x2028u <= 1u); }

// The first position in [i, stop) where a cluster other than a lone space
// may start (see is_cluster_other_than_space), or a position before it.
template <class C>
std::size_t skip_lone_spaces(Text<C> text, std::size_t i, std::size_t stop) {
  return simd::passes<C>().skip_lone_spaces(text.data, i, stop);
}

template <class C>
void chain_edits(Text<C> text, Revision<C>& edits, ChainCounts& counts, bool& narrow) {
  Poll poll;
  std::vector<C> rewritten;
  std::vector<C> spare;
  const std::size_t n = text.size;
  auto interesting = [&](std::size_t k) {
    const char32_t c = text[k];
    return is_cluster_other_than_space(c) || (c == ' ' && k + 1 < n && in_cluster(text[k + 1]));
  };
  std::size_t i = 0;
  while (i < n) {
    const std::size_t chunk_end = std::min(n, i + kChunk);
    poll.step(chunk_end - i);
    while (i < chunk_end) {
      // Skip what holds no cluster but lone spaces, a block at a time.
      i = skip_lone_spaces(text, i, chunk_end);
      while (i < chunk_end && !interesting(i)) ++i;
      if (i == chunk_end) break;
      // The cluster may begin with a space before this position.
      std::size_t start = i;
      while (start > 0 && in_cluster(text[start - 1])) --start;
      std::size_t end = i + 1;
      while (end < n && in_cluster(text[end])) ++end;
      const char32_t first = text[start];
      // A lone blank or line feed, or a paragraph break, stays as it is.
      if ((end == start + 1 && first != '\r' && first < 0x80) ||
          (end == start + 2 && first == '\n' && text[start + 1] == '\n')) {
        i = end;
        continue;
      }
      poll.step(end - start);
      bool wide = false;
      for (std::size_t k = start; k < end; ++k) wide = wide || text[k] >= 0x80;
      // Every rewrite that matches changes the cluster: it changed when any
      // count grew.
      const std::size_t before = counts.line_breaks + counts.duplicate_spaces + counts.line_whitespace;
      rewrite_cluster(text.data + start, end - start, rewritten, spare, counts, poll);
      if (counts.line_breaks + counts.duplicate_spaces + counts.line_whitespace != before) {
        edits.replace(start, end, rewritten.data(), rewritten.size());
        narrow = narrow || wide;
      }
      i = end;
    }
  }
}

// ---------------------------------------------------------------------------
// Punctuation spacing, three steps; each reads the output of the one before.

// What the punctuation steps look for.
using simd::kClauseMarks;
using simd::kPreMarks;
using simd::kTerminals;
using simd::MarkSet;

template <std::size_t K>
bool is_one_of(char32_t c, const char32_t (&set)[K]) {
  for (char32_t member : set)
    if (c == member) return true;
  return false;
}

// Calls hit(i) for every position i in [from, end) that holds one of `set`,
// in text order, the vector pass marking a chunk at a time; hit returns the
// position the search resumes from (past i; it may lie beyond the chunk or
// `end`).
template <class C, class Hit>
void each_mark(Text<C> text, std::size_t from, std::size_t end, MarkSet set, Hit&& hit) {
  Poll poll;
  const simd::Passes<C>& passes = simd::passes<C>();
  std::uint64_t bits[kChunk / 64];
  std::size_t i = from;
  while (i < end) {
    const std::size_t begin = i;
    const std::size_t stop = std::min(end, begin + kChunk);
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
    while (i < n && is_one_of(text[i], kTerminals) && !mask[i]) ++i;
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

void* allocate_units(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t{1} << 21;
  if (bytes >= kHuge / 2) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
  }
#endif
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release_units(void* p) noexcept { std::free(p); }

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

template <class C>
ChainCounts normalize_script(Revision<C>& revision, const SegmentationTables& tables,
                             const LiteralTables& literals) {
  ChainCounts counts;
  revision.settle();
  bool narrow = false;
  chain_edits(revision.text(), revision, counts, narrow);
  revision.finish_step();
  if (narrow) revision.set_may_narrow();
  counts.punctuation_spacing = punctuation_spacing(revision, tables, literals);
  return counts;
}

#define APT_INSTANTIATE(C)                                                             \
  template std::size_t punctuation_spacing<C>(Revision<C>&, const SegmentationTables&, \
                                              const LiteralTables&);                   \
  template ChainCounts normalize_script<C>(Revision<C>&, const SegmentationTables&, const LiteralTables&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
