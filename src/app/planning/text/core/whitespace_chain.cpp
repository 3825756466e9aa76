// The white-space chain: the five rewrites of line breaks and blanks, applied
// to each cluster of white space on its own, the clusters found by skipping
// lone spaces a block at a time.
#include "core/whitespace_chain.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/interrupt.hpp"
#include "core/charsets.hpp"
#include "simd/table.hpp"

namespace apt::core {

namespace {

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
    const std::size_t chunk_end = std::min(n, i + kPollStride);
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

}  // namespace

template <class C>
void whitespace_chain(Revision<C>& revision, ChainCounts& counts) {
  revision.settle();
  bool narrow = false;
  chain_edits(revision.text(), revision, counts, narrow);
  revision.finish_step();
  if (narrow) revision.set_may_narrow();
}

#define APT_INSTANTIATE(C) template void whitespace_chain<C>(Revision<C>&, ChainCounts&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
