#include "core/segmentation.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "core/charsets.hpp"
#include "core/primitives.hpp"
#include "core/unicode.hpp"

namespace apt::core {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

inline bool is_blank(char32_t c) { return c == ' ' || c == '\t'; }

// Whether the key of text[start:end] is one of the abbreviations.
template <class C>
bool word_is_abbreviation(Text<C> text, std::size_t start, std::size_t end,
                          const SegmentationTables& tables) {
  const Text<C> word = text.sub(start, end);
  bool needs_nfc = false;
  for (std::size_t i = 0; i < word.size; ++i)
    if (word[i] >= 0x300 && (uni::flags(word[i]) & uni::kNfcCheck)) needs_nfc = true;
  if (needs_nfc) {
    std::u32string key;
    append_key(word, key);
    return tables.is_abbreviation(key.data(), key.size());
  }
  // Case folding never shortens a word: a key longer than the longest
  // abbreviation is none.
  const std::size_t longest = tables.longest_abbreviation();
  if (word.size > longest) return false;
  // A word has at most 33 code points (previous_token) and each folds to at
  // most three.
  char32_t key[128];
  std::size_t size = 0;
  std::u32string folded;
  for (std::size_t i = 0; i < word.size; ++i) {
    const char32_t c = word[i];
    folded.clear();
    if (c < 0x80)
      folded.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
    else
      uni::append_casefold(c, folded);
    if (size + folded.size() > longest || size + folded.size() > std::size(key)) return false;
    for (char32_t f : folded) key[size++] = f;
  }
  return tables.is_abbreviation(key, size);
}

}  // namespace

SegmentationTables::CharSet::CharSet(std::u32string chars) {
  for (char32_t c : chars) {
    if (c < 128)
      ascii_[c >> 6] |= std::uint64_t{1} << (c & 63);
    else
      others_.push_back(c);
  }
}

SegmentationTables::SegmentationTables(std::vector<std::u32string> abbreviations, std::u32string closing,
                                       std::u32string safe_split)
    : abbreviations_(std::move(abbreviations)),
      closing_(std::move(closing)),
      safe_split_(std::move(safe_split)) {
  std::sort(abbreviations_.begin(), abbreviations_.end());
  for (const std::u32string& entry : abbreviations_) longest_ = std::max(longest_, entry.size());
}

bool SegmentationTables::is_abbreviation(const char32_t* key, std::size_t size) const {
  if (size > longest_ || abbreviations_.empty()) return false;
  return std::binary_search(abbreviations_.begin(), abbreviations_.end(), std::u32string_view(key, size),
                            [](std::u32string_view a, std::u32string_view b) { return a < b; });
}

template <class C>
Span trim_range(Text<C> text, std::size_t start, std::size_t end) {
  while (start < end && uni::is_space(text[start])) ++start;
  while (end > start && uni::is_space(text[end - 1])) --end;
  return {start, end};
}

template <class C>
Span previous_token(Text<C> text, std::size_t index, const SegmentationTables& tables) {
  const std::size_t lower = index > 32 ? index - 32 : 0;
  std::size_t start = index;
  while (start > lower && !uni::is_space(text[start - 1])) --start;
  std::size_t end = index + 1;
  while (start < end && tables.is_closing(text[start])) ++start;
  while (end > start && tables.is_closing(text[end - 1])) --end;
  return {start, end};
}

template <class C>
bool is_protected_period(Text<C> text, std::size_t index, Mask protected_mask,
                         const SegmentationTables& tables) {
  const std::size_t n = text.size;
  const bool has_previous = index > 0;
  const bool has_following = index + 1 < n;
  const char32_t previous = has_previous ? text[index - 1] : 0;
  const char32_t following = has_following ? text[index + 1] : 0;
  if (protected_mask[index]) return true;
  if (has_previous && has_following && uni::is_digit(previous) && uni::is_digit(following)) return true;
  if (has_following && following == '.') return true;
  if (has_previous && previous == '.') return false;

  const Span word = previous_token(text, index, tables);
  if (word_is_abbreviation(text, word.first, word.second, tables)) return true;

  // A single letter (with up to eight combining marks) standing as a word.
  const auto signed_index = static_cast<long long>(index);
  long long letter_index = signed_index - 1;
  const long long combining_limit = std::max(-1LL, signed_index - 9);
  while (letter_index > combining_limit && uni::is_mark(text[static_cast<std::size_t>(letter_index)]))
    --letter_index;
  const bool is_initial =
      letter_index >= 0 && uni::is_letter(text[static_cast<std::size_t>(letter_index)]) &&
      (letter_index == 0 || !uni::is_token(text[static_cast<std::size_t>(letter_index - 1)]));
  if (!is_initial) return false;

  std::size_t next_index = index + 1;
  const std::size_t next_limit = std::min(index + 33, n);
  while (next_index < next_limit && (uni::is_space(text[next_index]) || tables.is_closing(text[next_index])))
    ++next_index;
  return next_index < next_limit && uni::is_upper(text[next_index]);
}

template <class C>
bool is_safe_split_punctuation(Text<C> text, std::size_t index, Mask protected_mask,
                               const SegmentationTables& tables) {
  const char32_t c = text[index];
  if (!tables.is_safe_mark(c) || protected_mask[index]) return false;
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
  std::size_t index = start;
  std::size_t polled = start;
  while (index < end) {
    if (index - polled >= 4096) {
      poll.step(index - polled);
      polled = index;
    }
    const char32_t c = text[index];
    if (!is_terminal(c) || protected_mask[index] ||
        (c == '.' && is_protected_period(text, index, protected_mask, tables))) {
      ++index;
      continue;
    }
    std::size_t punctuation_end = index + 1;
    while (punctuation_end < end && is_terminal(text[punctuation_end]) && !protected_mask[punctuation_end])
      ++punctuation_end;
    while (punctuation_end < end && tables.is_closing(text[punctuation_end])) ++punctuation_end;
    const Span span = trim_range(text, cursor, punctuation_end);
    if (span.first < span.second) {
      if (held >= maximum_ranges) return false;
      out.push_back({span.first, span.second, Boundary::sentence});
      ++held;
    }
    cursor = punctuation_end;
    while (cursor < end && uni::is_space(text[cursor])) ++cursor;
    index = cursor;
  }
  poll.step(end - polled);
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
    if (found_ != npos && found_ >= x) return found_;
    if (next_ < x) next_ = x;
    for (; next_ < end_; ++next_) {
      if (predicate_(next_)) {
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
    poll.step(piece_end - piece_start + 1);
    const Span piece = trim_range(text, piece_start, piece_end);
    if (piece.first >= piece.second) return true;
    if (held >= maximum_spans) return false;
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
  LastMatch early_safe(start, safe);
  LastMatch late_blank(start, blank);
  LastMatch early_blank(start, blank);
  NextMatch next_blank(end, blank);

  // The integer part of 0.6 * maximum, computed as the host computes it.
  const auto lower_offset = static_cast<std::size_t>(0.6 * static_cast<double>(maximum));
  std::size_t cursor = start;
  while (end - cursor > maximum) {
    const std::size_t limit = cursor + maximum;
    const std::size_t lower = cursor + lower_offset;
    std::size_t safe_cut = npos;
    std::size_t p = late_safe.at_or_before(limit - 1);
    if (p != npos && p >= lower) safe_cut = p + 1;
    if (safe_cut == npos) {
      p = late_blank.at_or_before(limit);
      if (p != npos && p >= lower && p > cursor) safe_cut = p;
    }
    if (safe_cut == npos && lower > cursor + 1) {
      p = early_safe.at_or_before(lower - 1);
      if (p != npos && p >= cursor + 1) safe_cut = p + 1;
    }
    if (safe_cut == npos && lower > cursor + 1) {
      p = early_blank.at_or_before(lower - 1);
      if (p != npos && p >= cursor + 1) safe_cut = p;
    }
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
    if (c == '\r') return (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    return (c == '\n' || c == 0x2028 || c == 0x2029) ? 1 : 0;
  };
  auto is_line_blank = [](char32_t c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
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
      std::size_t j = run.end;
      while (j < n && is_line_blank(text[j])) ++j;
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
  auto remaining = [&] { return maximum_sections - static_cast<long long>(out.size()); };
  auto append_block = [&](std::size_t block_start, std::size_t block_end, Boundary block_boundary) {
    const Span block = trim_range(text, block_start, block_end);
    if (block.first >= block.second) return true;
    ranges.clear();
    if (!sentence_ranges(text, block.first, block.second, protected_mask, remaining(), ranges, poll, tables))
      return false;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const Boundary boundary = i + 1 == ranges.size() ? block_boundary : ranges[i].boundary;
      pieces.clear();
      const bool fits = split_long_range(text, ranges[i].start, ranges[i].end, max_chars, protected_mask,
                                         remaining(), pieces, poll, tables);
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
    if (!append_block(cursor, run.start, run.breaks > 1 ? Boundary::paragraph_break : Boundary::line_break))
      return false;
    cursor = run.end;
  }
  return append_block(cursor, text.size, Boundary::end);
}

#define APT_INSTANTIATE(C)                                                                                  \
  template Span trim_range<C>(Text<C>, std::size_t, std::size_t);                                           \
  template Span previous_token<C>(Text<C>, std::size_t, const SegmentationTables&);                         \
  template bool is_protected_period<C>(Text<C>, std::size_t, Mask, const SegmentationTables&);              \
  template bool is_safe_split_punctuation<C>(Text<C>, std::size_t, Mask, const SegmentationTables&);        \
  template bool sentence_ranges<C>(Text<C>, std::size_t, std::size_t, Mask, long long, std::vector<Range>&, \
                                   Poll&, const SegmentationTables&);                                       \
  template bool split_long_range<C>(Text<C>, std::size_t, std::size_t, std::size_t, Mask, long long,        \
                                    std::vector<Piece>&, Poll&, const SegmentationTables&);                 \
  template void line_break_runs<C>(Text<C>, std::vector<BreakRun>&, Poll&);                                 \
  template bool segment_text<C>(Text<C>, Mask, std::size_t, long long, std::vector<Section>&, Poll&,        \
                                const SegmentationTables&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
