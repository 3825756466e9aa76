// The URI matcher (internal to the core): the matches of _URI_PATTERN one at
// a time, exactly those of the host's finditer, in its order, in linear time
// (UriStream), and the same matches with their trailing punctuation trimmed,
// as the literal spans take them (TrimmedUriStream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/literal_tables.hpp"
#include "core/scan_chars.hpp"
#include "core/unicode.hpp"
#include "core/vector_search.hpp"
#include "simd/native.hpp"
#include "simd/passes.hpp"

namespace apt::core::scan {

using std::literals::string_view_literals::operator""sv;

// The URI triggers: a "." after "w" or "W" (of "www."), a ":" before "/"
// (of "://") or after "o", "l" or "n" (of "mailto:", "tel:", "urn:"; no
// other character equals these letters under IGNORECASE).  The vector test
// passes the full stops of "www." and every colon (far fewer than the full
// stops of a text): test decides on the colons.
template <class C>
struct UriTriggers {
  static constexpr bool kExact = false;
  static constexpr std::size_t kBefore = 1;
  static constexpr std::size_t kAfter = 0;
  bool test(const C* data, std::size_t j, std::size_t n) const {
    const char32_t c = data[j];
    if (c != '.' && c != ':') return false;
    const char32_t before = j > 0 ? (data[j - 1] | 0x20) : 0;
    if (c == '.') return before == 'w';
    return (j + 1 < n && data[j + 1] == '/') || before == 'o' || before == 'l' || before == 'n';
  }
  void words(const C* data, std::size_t first, std::size_t last, std::uint32_t* out) const {
    simd::passes<C>().uri_words(data, first, last, out);
  }
};

// ---------------------------------------------------------------------------
// _URI_PATTERN:
// (?i)(?<![\w.+-])(?:[a-z][a-z0-9+.-]{1,31}://|mailto:|tel:|urn:|www\.)[^\s]+
//
// Every prefix is free of white space and the tail runs to the next white
// space, so a match at p ends at the end of p's non-white-space run whenever
// one alternative's prefix leaves at least one character of that run.
//
// Every scheme character is in [\w.+-], so the look-behind puts p at the
// start of a maximal run of scheme characters.  The scheme run from p cannot
// give characters back, since none of them is ":": the scheme alternative
// needs that run (2 to 32 characters) to end just before "://".  "mailto",
// "tel" and "urn" are such runs, ended by their colon, and "www." ends with
// the "." at p + 3.  So each match is found from one colon or full stop after
// its start (its trigger) by looking at the characters before it.  The start
// found from a trigger never decreases as the triggers go right (a colon ends
// the run before it, a full stop lies in the run it finds the start of), and
// it lies after the end of the previous match (white space is no scheme
// character): going through the triggers left to right yields the matches in
// finditer order.

// (?<![\w.+-]) at p.
template <class C>
APT_INLINE bool uri_free_before(const PatternText<C>& s, std::size_t p) {
  if (p == 0) return true;
  const char32_t c = s.t[p - 1];
  return !(word(c) || c == '.' || c == '+' || c == '-');
}

// The start of the match that the colon or full stop at k completes, or npos.
template <class C>
std::size_t uri_start(const PatternText<C>& s, std::size_t k) {
  const std::size_t n = s.size();
  auto tail = [&](std::size_t e) { return e < n && !space(s.t[e]); };
  if (s.t[k] == '.') {
    if (k >= 3 && tail(k + 1) && s.literal_at(k - 3, U"www"sv) && uri_free_before(s, k - 3)) return k - 3;
    return npos;
  }
  if (k + 2 < n && s.t[k + 1] == '/' && s.t[k + 2] == '/' && tail(k + 3)) {
    // At most 32 steps back: a start inside a longer run fails the
    // look-behind.
    std::size_t r = k;
    while (r > 0 && k - r < 32 && scheme_character(s.t[r - 1])) --r;
    if (k - r >= 2 && (s.t[r] < 0x80 ? uni::ci_ascii_letter(s.t[r]) : ci_ascii_letter_beyond(s.t[r])) &&
        uri_free_before(s, r))
      return r;
  }
  if (tail(k + 1)) {
    if (k >= 6 && s.literal_at(k - 6, U"mailto"sv) && uri_free_before(s, k - 6)) return k - 6;
    if (k >= 3 && (s.literal_at(k - 3, U"tel"sv) || s.literal_at(k - 3, U"urn"sv)) &&
        uri_free_before(s, k - 3))
      return k - 3;
  }
  return npos;
}

// The end of the run of characters other than \s at p: a vector of units at
// a time over the printable ASCII characters that most of a URI is made of.
template <class C>
APT_INLINE std::size_t non_space_end(Text<C> t, std::size_t p) {
  for (;;) {
    p = simd::PassesOf<simd::Native>::printable_end(t.data, p, t.size);
    if (p >= t.size || (t[p] >= 0x21 && t[p] <= 0x7E)) break;  // fewer than a vector's units left
    if (space(t[p])) return p;
    ++p;
  }
  while (p < t.size && !space(t[p])) ++p;
  return p;
}

// The matches one at a time, in finditer order.
template <class C>
class UriStream {
 public:
  // With classified words, the trigger bits of classify_blocks.
  explicit UriStream(Text<C> text, Classified classified = {})
      : s_{text}, finder_(text.data, text.size, triggers_, classified) {
    advance();
  }
  UriStream(const UriStream&) = delete;
  UriStream& operator=(const UriStream&) = delete;

  bool done() const { return done_; }
  Span front() const { return span_; }

  void advance() {
    const std::size_t n = s_.size();
    for (std::size_t k = finder_.next(pos_); k < n; k = finder_.next(pos_)) {
      poll_.step(k + 1 - stepped_);
      stepped_ = k + 1;
      const std::size_t p = uri_start(s_, k);
      if (p == npos) {
        pos_ = k + 1;
        continue;
      }
      const std::size_t e = non_space_end(s_.t, k + 1);
      poll_.step(e - stepped_);
      stepped_ = e;
      span_ = Span{p, e};
      pos_ = e;
      return;
    }
    done_ = true;
  }

 private:
  const PatternText<C> s_;
  const UriTriggers<C> triggers_{};
  Finder<C, UriTriggers<C>> finder_;
  Poll poll_;
  std::size_t stepped_ = 0;  // the positions before it are stepped
  std::size_t pos_ = 0;      // where the next search starts
  Span span_{};
  bool done_ = false;
};

// Calls sink(start, end) for every match, in finditer order.
template <class C, class Sink>
void each_uri(Text<C> text, Sink&& sink) {
  for (UriStream<C> uris(text); !uris.done(); uris.advance()) sink(uris.front().first, uris.front().second);
}

// The URI matches with their trailing punctuation trimmed, those with
// something left, one at a time.
template <class C>
class TrimmedUriStream {
 public:
  TrimmedUriStream(Text<C> text, const LiteralTables& tables, Classified classified = {})
      : text_(text), tables_(tables), uris_(text, classified) {
    advance();
  }

  bool done() const { return done_; }
  Span front() const { return span_; }

  void advance() {
    while (!uris_.done()) {
      Span span = uris_.front();
      uris_.advance();
      while (span.second > span.first && tables_.is_uri_trailing(text_[span.second - 1])) --span.second;
      if (span.second > span.first) {
        span_ = span;
        return;
      }
    }
    done_ = true;
  }

 private:
  const Text<C> text_;
  const LiteralTables& tables_;
  UriStream<C> uris_;
  Span span_{};
  bool done_ = false;
};

// Calls sink(start, end) for every URI match with its trailing punctuation
// trimmed, when something is left.
template <class C, class Sink>
void each_trimmed_uri(Text<C> text, const LiteralTables& tables, Sink&& sink) {
  for (TrimmedUriStream<C> uris(text, tables); !uris.done(); uris.advance())
    sink(uris.front().first, uris.front().second);
}

}  // namespace apt::core::scan
