// Sentence ranges, long-range splitting, line-break runs and the section
// driver.
#include "core/segmentation.hpp"

#include "core/charsets.hpp"
#include "core/sentence_ends.hpp"
#include "core/unicode.hpp"

namespace apt::core {

namespace {

// Cuts a text into sections in three nested steps: line-break runs separate blocks, sentence ends
// divide a block into ranges, and a range longer than the maximum is split into pieces. Every step
// works with index positions into the same text, and ranges and pieces are trimmed, so blank
// stretches yield no section. The room left under the section limit is passed down, and a false
// return ends the whole walk while sections already appended stay in the output.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

}  // namespace

template <class C>
Span trim_range(Text<C> text, std::size_t start, std::size_t end) {
  while (start < end && uni::is_space(text[start])) ++start;
  while (end > start && uni::is_space(text[end - 1])) --end;
  // A range of nothing but white space comes back with both ends equal, which callers test as
  // first < second. For " a " over 0 to 3 the result is {1, 2}.
  return {start, end};
}

template <class C>
bool is_safe_split_punctuation(Text<C> text, std::size_t index, Mask protected_mask,
                               const SegmentationTables& tables) {
  const char32_t c = text[index];
  if (!tables.is_safe_mark(c) || protected_mask[index]) return false;
  // A comma or colon between two digits belongs to a number or time, so "1,5" and "10:30" stay
  // whole. The neighbours are read from the whole text, not the range being split, hence the
  // checks against 0 and text.size.
  if ((c == ',' || c == ':') && index > 0 && index + 1 < text.size && uni::is_digit(text[index - 1]) &&
      uni::is_digit(text[index + 1]))
    return false;
  return true;
}

template <class C>
bool sentence_ranges(Text<C> text, std::size_t start, std::size_t end, Mask protected_mask,
                     long long maximum_ranges, std::vector<Range>& out, Poll& poll,
                     const SegmentationTables& tables) {
  long long held = 0;
  std::size_t cursor = start;
  SentenceEnds<C> ends(text, start, end, protected_mask, tables, poll);
  Span run;
  while (ends.next(cursor, run)) {
    // Closing marks directly after the run stay with the sentence they close instead of opening
    // the next one.
    std::size_t punctuation_end = run.second;
    while (punctuation_end < end && tables.is_closing(text[punctuation_end])) ++punctuation_end;
    const Span span = trim_range(text, cursor, punctuation_end);
    if (span.first < span.second) {
      // Tested before the push, so a maximum of 0 still succeeds on a blank range and fails on the
      // first real one.
      if (held >= maximum_ranges) return false;
      out.push_back({span.first, span.second, Boundary::sentence});
      ++held;
    }
    // The cursor always lands beyond the run just used, which keeps the queries to SentenceEnds
    // from going down.
    cursor = punctuation_end;
    while (cursor < end && uni::is_space(text[cursor])) ++cursor;
  }
  // Text after the last sentence end still forms a range, marked as the end. When a sentence end
  // closes the text, nothing is left here and the last range stays marked as a sentence.
  const Span span = trim_range(text, cursor, end);
  if (span.first < span.second) {
    if (held >= maximum_ranges) return false;
    out.push_back({span.first, span.second, Boundary::end});
  }
  return true;
}

namespace {

// The last position p <= x holding a match, for queries x that never go
// down: every position is examined once over all queries.
template <class Predicate>
class LastMatch {
 public:
  LastMatch(std::size_t first, Predicate predicate) : next_(first), predicate_(predicate) {}
  std::size_t at_or_before(std::size_t x) {
    // A smaller x than before would get a wrong answer, since found_ may already lie beyond it.
    for (; next_ <= x; ++next_)
      if (predicate_(next_)) found_ = next_;
    return found_;
  }

 private:
  std::size_t next_;
  std::size_t found_ = npos;
  Predicate predicate_;
};

// The first position p >= x (p < end) holding a match, for queries x that
// never go down.
template <class Predicate>
class NextMatch {
 public:
  NextMatch(std::size_t end, Predicate predicate) : end_(end), predicate_(predicate) {}
  std::size_t at_or_after(std::size_t x) {
    // A match found earlier that still lies at or after x is the answer, without a new scan.
    if (found_ != npos && found_ >= x) return found_;
    if (next_ < x) next_ = x;
    for (; next_ < end_; ++next_) {
      if (predicate_(next_)) {
        // Stepping past the match lets a later query resume behind it. Once the scan reaches the
        // end, later queries return npos at once.
        found_ = next_++;
        return found_;
      }
    }
    found_ = npos;
    return npos;
  }

 private:
  std::size_t end_;
  std::size_t next_ = 0;
  std::size_t found_ = npos;
  Predicate predicate_;
};

}  // namespace

template <class C>
bool split_long_range(Text<C> text, std::size_t start, std::size_t end, std::size_t maximum,
                      Mask protected_mask, long long maximum_spans, std::vector<Piece>& out, Poll& poll,
                      const SegmentationTables& tables) {
  if (start >= end) return true;
  long long held = 0;
  auto append = [&](std::size_t piece_start, std::size_t piece_end, bool safe_punctuation) {
    // The extra 1 makes even an empty piece count as a step.
    poll.step(piece_end - piece_start + 1);
    const Span piece = trim_range(text, piece_start, piece_end);
    if (piece.first >= piece.second) return true;
    if (held >= maximum_spans) return false;
    // Length is judged after trimming, so white space at the edges never makes a piece exceed.
    out.push_back({piece.first, piece.second, safe_punctuation, piece.second - piece.first > maximum});
    ++held;
    return true;
  };

  auto safe = [&](std::size_t p) { return is_safe_split_punctuation(text, p, protected_mask, tables); };
  auto blank = [&](std::size_t p) { return is_blank(text[p]); };
  // Windows move forward with the cursor, so each search resumes where it
  // stopped: the last safe mark before `limit` and before `lower`, the last
  // blank at or before `limit` and before `lower`, the first blank from `limit`.
  LastMatch late_safe(start, safe);
  // The early searches need their own state: the late ones have already run past `lower` and may
  // have replaced the match that lies before it.
  LastMatch early_safe(start, safe);
  LastMatch late_blank(start, blank);
  LastMatch early_blank(start, blank);
  NextMatch next_blank(end, blank);

  // The integer part of 0.6 * maximum, computed as the host computes it.
  const auto lower_offset = static_cast<std::size_t>(0.6 * static_cast<double>(maximum));
  std::size_t cursor = start;
  while (end - cursor > maximum) {
    // The loop condition keeps `limit` below `end`, so text[limit] can be read below.
    const std::size_t limit = cursor + maximum;
    const std::size_t lower = cursor + lower_offset;
    std::size_t safe_cut = npos;
    // A mark stays in its piece, so it must lie before `limit`. With maximum 10 and cursor 0,
    // `lower` is 6 and a mark at 8 gives the piece [0, 9).
    std::size_t p = late_safe.at_or_before(limit - 1);
    if (p != npos && p >= lower) safe_cut = p + 1;
    if (safe_cut == npos) {
      p = late_blank.at_or_before(limit);
      // A blank is left out of the piece, so one exactly at `limit` still fits. Requiring p >
      // cursor guarantees progress when `lower` equals the cursor, as with maximum 1.
      if (p != npos && p >= lower && p > cursor) safe_cut = p;
    }
    // With no good cut in the upper part of the window, accept a short piece: first after a safe
    // mark, then at a blank. Matches before the cursor are stale and are rejected.
    if (safe_cut == npos && lower > cursor + 1) {
      p = early_safe.at_or_before(lower - 1);
      if (p != npos && p >= cursor + 1) safe_cut = p + 1;
    }
    if (safe_cut == npos && lower > cursor + 1) {
      p = early_blank.at_or_before(lower - 1);
      if (p != npos && p >= cursor + 1) safe_cut = p;
    }
    // Nothing in the window can be cut, so the piece runs past `limit` to the next blank, or to
    // the end of the range.
    if (safe_cut == npos) {
      p = next_blank.at_or_after(limit);
      if (p != npos) safe_cut = p;
    }
    if (safe_cut == npos) safe_cut = end;

    if (!append(cursor, safe_cut, true)) return false;
    cursor = safe_cut;
    while (cursor < end && uni::is_space(text[cursor])) ++cursor;
    if (cursor >= end) break;
  }
  // The remainder fits the maximum and carries false, so it takes the sentence's own boundary. A
  // range that was short from the start comes here directly.
  if (cursor < end && !append(cursor, end, false)) return false;
  return true;
}

template <class C>
void line_break_runs(Text<C> text, std::vector<BreakRun>& out, Poll& poll) {
  const std::size_t n = text.size;
  // Length of the line break at i (CR LF, CR, LF, U+2028, U+2029), or 0.
  auto break_at = [&](std::size_t i) -> std::size_t {
    if (i >= n) return 0;
    const char32_t c = text[i];
    // CR LF is one break of length 2; counted as two, it would turn a plain line break into a
    // paragraph break.
    if (c == '\r') return (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    return (c == '\n' || c == 0x2028 || c == 0x2029) ? 1 : 0;
  };
  std::size_t i = 0;
  std::size_t polled = 0;
  while (i < n) {
    if (i - polled >= 4096) {
      poll.step(i - polled);
      polled = i;
    }
    std::size_t length = break_at(i);
    if (length == 0) {
      ++i;
      continue;
    }
    BreakRun run{i, i + length, 1};
    for (;;) {
      // Blanks are taken into the run only if another break follows. "a\n \nb" gives [1, 4) with 2
      // breaks, while "a\n  b" gives [1, 2) with 1.
      std::size_t j = run.end;
      while (j < n && is_horizontal_blank(text[j])) ++j;
      length = break_at(j);
      if (length == 0) break;
      run.end = j + length;
      ++run.breaks;
    }
    out.push_back(run);
    i = run.end;
  }
  poll.step(n - polled);
}

template <class C>
bool segment_text(Text<C> text, Mask protected_mask, std::size_t max_chars, long long maximum_sections,
                  std::vector<Section>& out, Poll& poll, const SegmentationTables& tables) {
  std::vector<Range> ranges;
  std::vector<Piece> pieces;
  // Counts everything in `out`, including entries the caller left there.
  auto remaining = [&] { return maximum_sections - static_cast<long long>(out.size()); };
  auto append_block = [&](std::size_t block_start, std::size_t block_end, Boundary block_boundary) {
    const Span block = trim_range(text, block_start, block_end);
    if (block.first >= block.second) return true;
    ranges.clear();
    if (!sentence_ranges(text, block.first, block.second, protected_mask, remaining(), ranges, poll, tables))
      return false;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // The last sentence of a block ends where the block does, so it takes the block's boundary
      // in place of its own.
      const Boundary boundary = i + 1 == ranges.size() ? block_boundary : ranges[i].boundary;
      pieces.clear();
      const bool fits = split_long_range(text, ranges[i].start, ranges[i].end, max_chars, protected_mask,
                                         remaining(), pieces, poll, tables);
      // Pieces are copied before `fits` is tested, so those within the limit survive a failure.
      for (const Piece& piece : pieces)
        out.push_back({piece.start, piece.end, piece.safe_punctuation ? Boundary::safe_punctuation : boundary,
                       piece.exceeds});
      if (!fits) return false;
    }
    return true;
  };

  std::vector<BreakRun> runs;
  line_break_runs(text, runs, poll);
  std::size_t cursor = 0;
  for (const BreakRun& run : runs) {
    // A run at the very start gives an empty block, which appends nothing and succeeds.
    if (!append_block(cursor, run.start, run.breaks > 1 ? Boundary::paragraph_break : Boundary::line_break))
      return false;
    cursor = run.end;
  }
  return append_block(cursor, text.size, Boundary::end);
}

#define APT_INSTANTIATE(C)                                                                                  \
  template Span trim_range<C>(Text<C>, std::size_t, std::size_t);                                           \
  template bool is_safe_split_punctuation<C>(Text<C>, std::size_t, Mask, const SegmentationTables&);        \
  template bool sentence_ranges<C>(Text<C>, std::size_t, std::size_t, Mask, long long, std::vector<Range>&, \
                                   Poll&, const SegmentationTables&);                                       \
  template bool split_long_range<C>(Text<C>, std::size_t, std::size_t, std::size_t, Mask, long long,        \
                                    std::vector<Piece>&, Poll&, const SegmentationTables&);                 \
  template void line_break_runs<C>(Text<C>, std::vector<BreakRun>&, Poll&);                                 \
  template bool segment_text<C>(Text<C>, Mask, std::size_t, long long, std::vector<Section>&, Poll&,        \
                                const SegmentationTables&);
// The template bodies live in this file, so other files can link only against the widths listed
// here.
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
