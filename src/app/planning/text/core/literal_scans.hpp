// The pattern matchers behind the literal and protected-token scans
// (internal to the core): streams and callbacks over one text, each yielding
// exactly the matches of one of the module's compiled patterns, in finditer
// order, in linear time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/literals.hpp"
#include "core/scan_chars.hpp"
#include "core/unicode.hpp"
#include "core/vector_search.hpp"
#include "simd/native.hpp"
#include "simd/passes.hpp"

namespace apt::core::scan {

using std::literals::string_view_literals::operator""sv;

inline bool is_sign(char32_t c) { return c == '+' || c == '-'; }
// a "." after "w" or "W" (of "www."), a ":" before "/" (of "://") or after
// "o", "l" or "n" (of "mailto:", "tel:", "urn:"; no other character equals
// these letters under IGNORECASE).  The vector test passes the full stops
// of "www." and every colon (far fewer than the full stops of a text): test
// decides on the colons.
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

// The currency codes, and the one that an ASCII character can start (under
// IGNORECASE it matches only its own letter, in either case).
constexpr std::u32string_view kCurrencyCodes[] = {U"usd", U"vnd", U"eur", U"gbp", U"jpy"};
APT_INLINE constexpr std::u32string_view currency_code(char32_t ascii) {
  // The letters u, v, e, g and j as bits of (letter - 'a'): most characters
  // are none of them.
  constexpr std::uint32_t kFirstLetters =
      1u << ('u' - 'a') | 1u << ('v' - 'a') | 1u << ('e' - 'a') | 1u << ('g' - 'a') | 1u << ('j' - 'a');
  const char32_t offset = (ascii | 0x20) - 'a';
  if (offset >= 26 || !((kFirstLetters >> offset) & 1)) return {};
  switch (ascii | 0x20) {
    case 'u':
      return kCurrencyCodes[0];
    case 'v':
      return kCurrencyCodes[1];
    case 'e':
      return kCurrencyCodes[2];
    case 'g':
      return kCurrencyCodes[3];
    case 'j':
      return kCurrencyCodes[4];
    default:
      return {};
  }
}

// Helpers over one text: the look-arounds and runs the patterns are built of.
template <class C>
struct Scan {
  Text<C> t;

  std::size_t size() const { return t.size; }
  // (?![\w]) at p
  APT_INLINE bool free_after(std::size_t p) const { return p >= t.size || !word(t[p]); }
  APT_INLINE bool decimal_at(std::size_t p) const { return p < t.size && decimal(t[p]); }
  APT_INLINE bool space_at(std::size_t p) const { return p < t.size && space(t[p]); }
  // The end of the run of \s starting at p.
  APT_INLINE std::size_t spaces_end(std::size_t p) const {
    while (p < t.size && space(t[p])) ++p;
    return p;
  }
  // The end of the run of \d at p (most digits are ASCII).
  APT_INLINE std::size_t decimals_end(std::size_t p) const {
    for (; p < t.size; ++p) {
      const char32_t c = t[p];
      if (c - '0' > 9 && (c < 0x80 || !decimal(c))) break;
    }
    return p;
  }
  // The number of \d at p, counting no further than `limit`.
  APT_INLINE std::size_t decimals(std::size_t p, std::size_t limit) const {
    std::size_t k = 0;
    while (k < limit && p + k < t.size && decimal(t[p + k])) ++k;
    return k;
  }
  // A literal under IGNORECASE at p (ASCII lower-case letters and the
  // Vietnamese lower-case letters of the patterns).
  APT_INLINE bool literal_at(std::size_t p, std::u32string_view literal) const {
    if (literal.size() > t.size || p > t.size - literal.size()) return false;
    for (std::size_t i = 0; i < literal.size(); ++i) {
      const char32_t c = t[p + i];
      if (c == literal[i]) continue;
      if (c < 0x80 ? ((c >= 'A' && c <= 'Z') ? c + 32 : c) != literal[i] : !ci_match_beyond(c, literal[i]))
        return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// The number body "[+-]?\d+(?:[.,]\d+)*(?:\s*%)?".
//
// Its backtracking order over the end positions is: after the percent sign
// (when the longest chain of digit groups is followed by optional white space
// and "%"), the end of that chain, then every shorter end in decreasing
// order.  A shorter end lies inside a digit group (followed by a digit, so
// neither a (?![\w]) nor a currency suffix can follow it) or just before a
// separator of the chain (where a (?![\w]) holds, but no suffix can start).
// So only three ends can ever complete a match: the percent end, the chain
// end and, before the look-ahead only, the chain's last separator.
//
// A long chain such as "1.1.1.1..." is met again by the attempts at every
// one of its digit groups; the chain facts are kept so that each chain is
// scanned once.
template <class C>
class NumberBody {
 public:
  explicit NumberBody(const Scan<C>& s) : s_(s) {}

  struct Chain {
    std::size_t from = npos;            // first digit of the scan that found it
    std::size_t first_end = 0;          // end of its first digit group
    std::size_t end = 0;                // end of the longest chain of digit groups
    std::size_t last_separator = npos;  // index of its last "." or ","
    std::size_t bounded = npos;         // the percent end or the chain end, where (?![\w]) holds
    std::size_t suffix = npos;          // end of the currency suffix after it
  };

  // The match end of the body at q followed by (?![\w]), or npos.
  APT_INLINE std::size_t bounded(std::size_t q) {
    std::size_t digits;
    const Chain* c = chain(q, digits);
    return c != nullptr ? bounded(*c, digits) : npos;
  }
  // The same for the chain at q, whose digits start at `digits`.
  APT_INLINE static std::size_t bounded(const Chain& c, std::size_t digits) {
    if (c.bounded != npos) return c.bounded;
    if (c.last_separator != npos && digits < c.last_separator) return c.last_separator;
    return npos;
  }

  // The chain of the body at q (a sign or a digit), its digits starting at
  // `digits`; null when q starts none.  Its `suffix` is the match end of the
  // body followed by "\s*(?:USD|VND|EUR|GBP|JPY|₫|đồng|đ)(?![\w])".
  APT_INLINE const Chain* chain(std::size_t q, std::size_t& digits) {
    const std::size_t n = s_.size();
    if (q >= n) return nullptr;
    digits = is_sign(s_.t[q]) ? q + 1 : q;
    // Every digit group of a chain continues to the same chain end (the
    // chain's other characters are its separators).
    if (digits >= cache_.from && digits < cache_.end)
      return s_.t[digits] != '.' && s_.t[digits] != ',' ? &cache_ : nullptr;
    if (!s_.decimal_at(digits)) return nullptr;
    return scan_chain(digits);
  }

 private:
  APT_INLINE Chain* scan_chain(std::size_t digits) {
    const std::size_t n = s_.size();
    Chain& c = cache_;
    c.from = digits;
    c.last_separator = npos;
    std::size_t i = c.first_end = s_.decimals_end(digits);
    poll_.step(i - digits + 1);
    while (i + 1 < n && (s_.t[i] == '.' || s_.t[i] == ',') && decimal(s_.t[i + 1])) {
      c.last_separator = i;
      const std::size_t group = i + 1;
      i = s_.decimals_end(group);
      poll_.step(i - group + 1);
    }
    c.end = i;
    const std::size_t y = s_.spaces_end(i);
    // With a percent sign the chain end is followed by it, not by a suffix.
    if (y < n && s_.t[y] == '%') {
      const std::size_t percent = y + 1;
      c.bounded = s_.free_after(percent) ? percent : s_.free_after(i) ? i : npos;
      c.suffix = suffix_at(s_.spaces_end(percent));
    } else {
      c.bounded = s_.free_after(i) ? i : npos;
      c.suffix = suffix_at(y);
    }
    return &c;
  }

  // The end of "(?:USD|VND|EUR|GBP|JPY|₫|đồng|đ)(?![\w])" at y, or npos.
  APT_INLINE std::size_t suffix_at(std::size_t y) const {
    if (y >= s_.size()) return npos;
    const char32_t c = s_.t[y];
    if (c < 0x80) {
      const std::u32string_view code = currency_code(c);
      return !code.empty() && s_.literal_at(y, code) && s_.free_after(y + 3) ? y + 3 : npos;
    }
    return suffix_beyond_ascii(y, c);
  }

  // suffix_at where the character c at y lies beyond ASCII.
  APT_NOINLINE std::size_t suffix_beyond_ascii(std::size_t y, char32_t c) const {
    // Beyond ASCII only the four letters of [a-z] under IGNORECASE can match a
    // code's first letter.
    if (ci_ascii_letter_beyond(c))
      for (auto code : kCurrencyCodes)
        if (s_.literal_at(y, code) && s_.free_after(y + 3)) return y + 3;
    if (c == 0x20AB && s_.free_after(y + 1)) return y + 1;
    if (s_.literal_at(y, U"\u0111\u1ed3ng"sv) && s_.free_after(y + 4)) return y + 4;
    if (s_.literal_at(y, U"\u0111"sv) && s_.free_after(y + 1)) return y + 1;
    return npos;
  }

  const Scan<C>& s_;
  Chain cache_;
  Poll poll_;  // a chain may run over the whole text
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
APT_INLINE bool uri_free_before(const Scan<C>& s, std::size_t p) {
  if (p == 0) return true;
  const char32_t c = s.t[p - 1];
  return !(word(c) || c == '.' || c == '+' || c == '-');
}

// The start of the match that the colon or full stop at k completes, or npos.
template <class C>
std::size_t uri_start(const Scan<C>& s, std::size_t k) {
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
  const Scan<C> s_;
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

// ---------------------------------------------------------------------------
// _DATE_PATTERN (IGNORECASE):
// (?<![\w])(?:\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/.]\d{1,2}[-/.]\d{2,4}
//   |(?:ngày\s+)?\d{1,2}\s+tháng\s+\d{1,2}(?:\s+năm\s+\d{2,4})?)(?![\w])
//
// Each counted group is followed by something that is not a digit (a
// separator, white space or the look-ahead), so it must be a whole run of
// digits of an allowed length: giving digits back never helps.  The three
// alternatives start differently (four digits and a separator, one or two
// digits and a separator, one or two digits and white space).

// "\d{1,2}\s+tháng\s+\d{1,2}(?:\s+năm\s+\d{2,4})?(?![\w])" at q, where
// the run of \d holds `day` digits (1 or 2) and white space follows it.
template <class C>
std::size_t vietnamese_date(const Scan<C>& s, std::size_t q, std::size_t day) {
  const std::size_t month_word = s.spaces_end(q + day);
  if (!s.literal_at(month_word, U"th\u00e1ng"sv) || !s.space_at(month_word + 5)) return npos;
  const std::size_t month = s.spaces_end(month_word + 5);
  const std::size_t month_digits = s.decimals(month, 3);
  if (month_digits == 0 || month_digits > 2) return npos;
  const std::size_t month_end = month + month_digits;
  if (s.space_at(month_end)) {
    const std::size_t year_word = s.spaces_end(month_end);
    if (s.literal_at(year_word, U"n\u0103m"sv) && s.space_at(year_word + 3)) {
      const std::size_t year = s.spaces_end(year_word + 3);
      const std::size_t year_digits = s.decimals(year, 5);
      if (year_digits >= 2 && year_digits <= 4 && s.free_after(year + year_digits)) return year + year_digits;
    }
  }
  return s.free_after(month_end) ? month_end : npos;
}

// Whether a date can start at p, where a run of `digits` \d starts: the
// run is followed by a separator and a digit, or (one or two digits) by
// white space and the "t" of "tháng" (no other character matches it under
// IGNORECASE).
template <class C>
APT_INLINE bool possible_date(const Scan<C>& s, std::size_t p, std::size_t digits) {
  if (digits == 0 || digits == 3 || digits > 4 || p + digits + 1 >= s.size()) return false;
  const std::size_t after = p + digits;
  if (is_date_separator(s.t[after])) return decimal(s.t[after + 1]);
  if (digits > 2 || !space(s.t[after])) return false;
  const std::size_t word = s.spaces_end(after);
  if (word >= s.size()) return false;
  const char32_t t = s.t[word];
  return t < 0x80 ? (t | 0x20) == 't' : ci_match_beyond(t, 't');
}

template <class C>
std::size_t date_at(const Scan<C>& s, std::size_t p) {
  const std::size_t n = s.size();
  const char32_t c = s.t[p];
  if (!decimal(c)) {
    if (!s.literal_at(p, U"ng\u00e0y"sv) || !s.space_at(p + 4)) return npos;
    const std::size_t q = s.spaces_end(p + 4);
    const std::size_t day = s.decimals(q, 3);
    if (day == 0 || day > 2 || !s.space_at(q + day)) return npos;
    return vietnamese_date(s, q, day);
  }
  auto separator_at = [&](std::size_t i) { return i < n && is_date_separator(s.t[i]); };
  const std::size_t first = s.decimals(p, 5);
  if (first == 4) {
    if (!separator_at(p + 4)) return npos;
    const std::size_t month = p + 5;
    const std::size_t month_digits = s.decimals(month, 3);
    if (month_digits == 0 || month_digits > 2 || !separator_at(month + month_digits)) return npos;
    const std::size_t day = month + month_digits + 1;
    const std::size_t day_digits = s.decimals(day, 3);
    if (day_digits == 0 || day_digits > 2 || !s.free_after(day + day_digits)) return npos;
    return day + day_digits;
  }
  if (first > 2) return npos;
  if (separator_at(p + first)) {
    const std::size_t second = p + first + 1;
    const std::size_t second_digits = s.decimals(second, 3);
    if (second_digits == 0 || second_digits > 2 || !separator_at(second + second_digits)) return npos;
    const std::size_t year = second + second_digits + 1;
    const std::size_t year_digits = s.decimals(year, 5);
    if (year_digits < 2 || year_digits > 4 || !s.free_after(year + year_digits)) return npos;
    return year + year_digits;
  }
  if (first == 0 || !s.space_at(p + first)) return npos;
  // Most such numbers are not followed by "tháng": its first letter decides.
  const std::size_t month_word = s.spaces_end(p + first);
  if (month_word >= n) return npos;
  const char32_t t = s.t[month_word];
  if (t < 0x80 ? (t | 0x20) != 't' : !ci_match_beyond(t, 't')) return npos;
  return vietnamese_date(s, p, first);
}

// ---------------------------------------------------------------------------
// _CURRENCY_PATTERN, _DATE_PATTERN and _NUMBER_PATTERN in one left-to-right
// pass.  Each pattern keeps its own finditer cursor (its next search starts
// at the end of its previous match); the character facts are looked up once
// per position, and the look-behinds use the facts of the previous position.
//
// Every match holds a decimal digit, and before its first digit d it has at
// most a sign, a run of white space (after a currency code or symbol, or
// after "ngày") and four characters (a code, a symbol or "ngày").  So the
// scan looks only at the positions from the start of such a prefix before
// each digit up to the digit: a match starting before them would hold an
// earlier digit.

struct NumericWanted {
  bool currency = false;
  bool date = false;
  bool number = false;
};

// The currency match at p, where neither a digit nor a sign stands (the
// alternative with a suffix starts with one of them, and each_numeric reads
// it from the chain): the alternatives that start with a symbol or a code.
template <class C>
std::size_t currency_at(const Scan<C>& s, NumberBody<C>& body, std::size_t p, char32_t c, std::uint16_t f) {
  if (is_currency_symbol(c)) return body.bounded(s.spaces_end(p + 1));
  if (!(f & uni::kLetter)) return npos;
  if (c < 0x80) {
    const std::u32string_view code = currency_code(c);
    return !code.empty() && s.literal_at(p, code) ? body.bounded(s.spaces_end(p + 3)) : npos;
  }
  // Beyond ASCII only the four letters of [a-z] under IGNORECASE can match a
  // code's first letter.
  if (!ci_ascii_letter_beyond(c)) return npos;
  for (auto code : kCurrencyCodes)
    if (s.literal_at(p, code)) return body.bounded(s.spaces_end(p + 3));
  return npos;
}

// Whether c may end a currency code, a currency symbol or "ngày": each ends
// with a "y" ("ngày", "jpy"), a "d", "r" or "p" (the other codes) or is a
// symbol.  Most characters before a number are none of them; beyond ASCII
// only the four characters that match a letter of [a-z] under IGNORECASE
// might end a code.
APT_INLINE bool may_end_prefix(char32_t c) {
  if (c < 0x80) {
    constexpr std::uint32_t kLastLetters =
        1u << ('y' - 'a') | 1u << ('d' - 'a') | 1u << ('r' - 'a') | 1u << ('p' - 'a');
    const char32_t offset = (c | 0x20) - 'a';
    return c == '$' || (offset < 26 && ((kLastLetters >> offset) & 1));
  }
  return is_currency_symbol(c) || ci_ascii_letter_beyond(c);
}

// earlier_start where the white space before q starts at r, after p, and
// text[r - 1] may end a prefix.
template <class C>
APT_NOINLINE std::size_t prefix_start(const Scan<C>& s, std::size_t p, std::size_t q, std::size_t r) {
  if (r - p >= 4 && s.literal_at(r - 4, U"ng\u00e0y"sv)) return r - 4;
  if (r - p >= 3) {
    const char32_t c = s.t[r - 3];
    if (c < 0x80) {
      const std::u32string_view code = currency_code(c);
      if (!code.empty() && s.literal_at(r - 3, code)) return r - 3;
    } else if (ci_ascii_letter_beyond(c)) {
      for (auto code : kCurrencyCodes)
        if (s.literal_at(r - 3, code)) return r - 3;
    }
  }
  if (is_currency_symbol(s.t[r - 1])) return r - 1;
  return q;
}

// The first position at or after p where a match whose first digit follows
// q (the digit, or the sign before it) can start: a currency code, a
// currency symbol or "ngày" ending where the white space before q starts,
// else q itself.  The positions between p and it start no match.
template <class C>
APT_INLINE std::size_t earlier_start(const Scan<C>& s, std::size_t p, std::size_t q) {
  std::size_t r = q;
  while (r > p && s.space_at(r - 1)) --r;
  if (r == p || !may_end_prefix(s.t[r - 1])) return q;
  return prefix_start(s, p, q, r);
}

// Calls sink(start, end) for the matches of the wanted patterns: in finditer
// order for each pattern, and by start over all of them.
template <class C, class Sink>
void each_numeric(Text<C> text, NumericWanted wanted, Sink&& sink, Classified digits = {}) {
  const Scan<C> s{text};
  // The chain facts are the same for both patterns, which ask at the same
  // positions: one cache serves them.
  NumberBody<C> body(s);
  std::size_t currency_from = wanted.currency ? 0 : npos;
  std::size_t date_from = wanted.date ? 0 : npos;
  std::size_t number_from = wanted.number ? 0 : npos;
  const std::size_t n = text.size;
  const Decimals<C> decimals{};
  Finder<C, Decimals<C>> finder(text.data, n, decimals, digits);
  std::size_t p = 0;           // the next position to look at; the ones before are done
  std::size_t stop = 0;        // the positions before it are looked at without a search
  bool previous_word = false;  // whether text[p - 1] is a \w
  Poll poll;
  std::size_t stepped = 0;  // the positions before it are stepped
  for (;; ++p) {
    if (p >= stop) {
      if (p + 1 < n && (ascii_digit(text[p]) || ascii_digit(text[p + 1]))) {
        // Where digits stay close together, looking at every position
        // costs less than searching for the next digit.
        stop = p + 1;
      } else {
        const std::size_t d = finder.next(p);
        if (d == n) break;
        std::size_t q = d;
        if (q > p && is_sign(text[q - 1])) --q;
        q = earlier_start(s, p, q);
        if (q != p) previous_word = word(text[q - 1]);
        p = q;
        stop = d + 1;
      }
      if (p > stepped) {
        poll.step(p - stepped);
        stepped = p;
      }
    }
    const char32_t c = text[p];
    const std::uint16_t f = c < 0x80 ? kAsciiFlags.value[c] : uni::flags(c);
    std::size_t run = npos;  // the end of the run of \d at p, when known
    if (!previous_word) {    // (?<![\w]) holds at p
      const bool digit = f & uni::kDecimal;
      if (digit || is_sign(c)) {
        // A number and a currency amount with a suffix read the same chain
        // of digit groups.
        std::size_t digits;
        const auto* chain = p >= number_from || p >= currency_from ? body.chain(p, digits) : nullptr;
        if (chain != nullptr) {
          if (p >= number_from) {
            const std::size_t e = body.bounded(*chain, digits);
            if (e != npos) {
              sink(p, e);
              number_from = e;
            }
          }
          if (p >= currency_from && chain->suffix != npos) {
            sink(p, chain->suffix);
            currency_from = chain->suffix;
          }
          if (chain->from == p) run = chain->first_end;
        }
      } else if (p >= currency_from) {
        const std::size_t e = currency_at(s, body, p, c, f);
        if (e != npos) {
          sink(p, e);
          currency_from = e;
        }
      }
      // A date starts with "ngày" or with a run of one, two or four digits
      // followed by a separator (by white space after one or two).
      if (p >= date_from &&
          (digit ? possible_date(s, p, (run != npos ? run : s.decimals_end(p)) - p)
                 : (f & uni::kLetter) && (c < 0x80 ? (c | 0x20) == 'n' : ci_match_beyond(c, 'n')))) {
        const std::size_t e = date_at(s, p);
        if (e != npos) {
          sink(p, e);
          date_from = e;
        }
      }
    }
    previous_word = (f & uni::kAlnum) || c == '_';
    // The digits that follow a \w start no match (each pattern starts where
    // (?<![\w]) holds) and are \w themselves: pass them at once (the ASCII
    // ones after the run known).
    if (previous_word) {
      if (run != npos) p = run - 1;
      while (p + 1 < n && ascii_digit(text[p + 1])) ++p;
    }
  }
}

// ---------------------------------------------------------------------------
// E-mail spans.

// The checks of an e-mail span's local part and domain.  With `tables` null
// the span is one that EmailStream scanned: its local part holds local
// characters only and its domain domain characters only (a domain character
// other than "." and "-" is a token), so only the places of the dots and
// hyphens are left to check (the scan stepped the poll for them).
template <class C>
bool email_parts_valid(Text<C> text, std::size_t start, std::size_t at, std::size_t end,
                       const LiteralTables* tables) {
  if (at <= start || end <= at + 1) return false;  // empty local part or domain
  if (text[start] == '.' || text[at - 1] == '.') return false;
  Poll poll;
  for (std::size_t i = start; i < at; ++i) {
    const char32_t c = text[i];
    if (c == '.' && i + 1 < at && text[i + 1] == '.') return false;
    if (tables != nullptr) {
      poll.step();
      if (!tables->local_character(c)) return false;
    }
  }
  std::size_t label_length = 0;
  bool saw_dot = false;
  char32_t previous = 0;
  for (std::size_t i = at + 1; i < end; ++i) {
    const char32_t c = text[i];
    if (tables != nullptr) poll.step();
    if (c == '.') {
      if (label_length == 0 || previous == '-') return false;
      saw_dot = true;
      label_length = 0;
      previous = c;
      continue;
    }
    if (c == '-') {
      if (label_length == 0) return false;
    } else if (tables != nullptr && !token(c)) {
      return false;
    }
    ++label_length;
    previous = c;
  }
  return saw_dot && label_length != 0 && previous != '-';
}

template <class C>
bool valid_email(Text<C> text, std::size_t start, std::size_t at, std::size_t end,
                 const LiteralTables& tables) {
  return email_parts_valid(text, start, at, end, &tables);
}

// email_parts_valid of a span EmailStream scanned, read from the places of
// its dots and hyphens where its parts are at most 64 units long.
template <class C>
bool scanned_email_valid(Text<C> text, std::size_t start, std::size_t at, std::size_t end) {
  const std::size_t local = at - start;
  const std::size_t domain = end - at - 1;
  std::uint64_t local_dots, dots, hyphens;
  using Passes = simd::PassesOf<simd::Native>;
  if (at > start && end > at + 1 && local <= 64 && domain <= 64 &&
      Passes::dot_hyphen_marks(text.data, text.size, start, local, local_dots, nullptr) &&
      Passes::dot_hyphen_marks(text.data, text.size, at + 1, domain, dots, &hyphens)) {
    // The local part neither starts nor ends with a dot and holds no two in
    // a row.
    if ((local_dots & 1) || ((local_dots >> (local - 1)) & 1) || (local_dots & (local_dots >> 1)))
      return false;
    // Each label of the domain is not empty, starts with no hyphen and ends
    // with none; there are at least two.
    const std::uint64_t label_starts = (dots << 1) | 1;
    const std::uint64_t last = std::uint64_t{1} << (domain - 1);
    return dots != 0 && (dots & label_starts) == 0 && (dots & (hyphens << 1)) == 0 &&
           (hyphens & label_starts) == 0 && ((dots | hyphens) & last) == 0;
  }
  return email_parts_valid<C>(text, start, at, end, nullptr);
}

// The end of the run of domain characters from p (before `end`), with
// `dot` set when it holds a ".": a vector of units at a time over the ASCII
// ones.
template <class C>
APT_INLINE std::size_t domain_run_end(Text<C> t, std::size_t p, std::size_t end, bool& dot) {
  for (;;) {
    p = simd::PassesOf<simd::Native>::ascii_domain_end(t.data, p, end, dot);
    if (p >= end || t[p] < 0x80) break;  // an ASCII stop, or fewer than a vector's units left
    if (!domain_character(t[p])) return p;
    ++p;
  }
  while (p < end && domain_character(t[p])) dot |= t[p++] == '.';
  return p;
}

// The e-mail spans between start and end one at a time, in the order of
// their "@" (which is the order of their starts: a local part never holds an
// "@", so it starts after the previous one; LiteralTables keeps "@" out of
// the local specials).
template <class C>
class EmailStream {
 public:
  // With classified words, the "@" bits of classify_blocks.
  EmailStream(Text<C> text, std::size_t start, std::size_t end, const LiteralTables& tables,
              Classified classified = {})
      : text_(text),
        tables_(tables),
        start_(start),
        end_(end),
        at_sign_('@', '@'),
        finder_(text.data, end, at_sign_, classified),
        stepped_(start) {
    advance_from(start);
  }
  EmailStream(const EmailStream&) = delete;
  EmailStream& operator=(const EmailStream&) = delete;

  bool done() const { return done_; }
  Span front() const { return span_; }
  void advance() { advance_from(at_ + 1); }

 private:
  void advance_from(std::size_t from) {
    // "@" is neither a local nor a domain character, so the scans around one
    // "@" never pass another: the work is linear in end - start.
    const Text<C> text = text_;
    for (at_ = finder_.next(from); at_ < end_; at_ = finder_.next(at_ + 1)) {
      const std::size_t at = at_;
      std::size_t local_start = at;
      while (local_start > start_ && tables_.local_character(text[local_start - 1])) --local_start;
      // The local part lies after the previous "@": the runs scanned add up
      // to the text once, and the domains to once more.
      poll_.step(at + 1 - stepped_);
      stepped_ = at + 1;
      if (local_start == at) continue;
      bool dot = false;
      std::size_t domain_end = domain_run_end(text, at + 1, end_, dot);
      poll_.step(2 * (domain_end - at));
      if (!dot) continue;  // no domain without a "."
      while (domain_end > at + 1 && text[domain_end - 1] == '.') --domain_end;
      if (scanned_email_valid(text, local_start, at, domain_end)) {
        span_ = Span{local_start, domain_end};
        return;
      }
    }
    done_ = true;
  }

  const Text<C> text_;
  const LiteralTables& tables_;
  const std::size_t start_;
  const std::size_t end_;
  const UnitsOf<C> at_sign_;
  Finder<C, UnitsOf<C>> finder_;
  Poll poll_;
  std::size_t stepped_;  // the positions before it are stepped
  std::size_t at_ = 0;   // the "@" of the current span
  Span span_{};
  bool done_ = false;
};

// Calls sink(start, end) for the e-mail spans between start and end, in the
// order of their "@".
template <class C, class Sink>
void each_email(Text<C> text, std::size_t start, std::size_t end, const LiteralTables& tables, Sink&& sink) {
  for (EmailStream<C> emails(text, start, end, tables); !emails.done(); emails.advance())
    sink(emails.front().first, emails.front().second);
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

// The candidate bits of the three searches of the protected-token scan
// (digits, "@" and the URI triggers), classified in one pass a stretch at a
// time just ahead of the farthest search (so the scans that follow find the
// stretch in the caches), for each_numeric, EmailStream and UriStream over
// the whole text.  With `check_surrogates` the pass also finds whether the
// text holds a surrogate (it cannot be encoded as UTF-8), once finish() has
// classified the rest of the text.
template <class C>
class LiteralCandidates final : public BlockSource {
 public:
  explicit LiteralCandidates(Text<C> text, bool check_surrogates = false)
      : text_(text),
        blocks_((text.size + kFinderBlock - 1) / kFinderBlock),
        words_(new std::uint32_t[3 * blocks_ + 1]),
        at_sign_('@', '@'),
        check_surrogates_(check_surrogates) {}

  Classified digits() { return {words_.get(), this}; }
  Classified at_signs() { return {words_.get() + blocks_, this}; }
  Classified uri_triggers() { return {words_.get() + 2 * blocks_, this}; }

  void more(std::size_t block) override {
    constexpr std::size_t kStretch = 128;  // blocks
    const std::size_t last = std::min(blocks_, std::max(block + 1, ready + kStretch));
    std::uint32_t* const words[] = {words_.get(), words_.get() + blocks_, words_.get() + 2 * blocks_};
    // The blocks that the vector pass takes: from block 1 (the triggers read
    // one unit before) to the last whole one.
    const VectorBlocks<UriTriggers<C>> vector(text_.size, ready, last);
    classify(ready, vector.first, words);
    if (vector.first < vector.last &&
        simd::passes<C>().candidates(text_.data, vector.first, vector.last, words, decimal_ranges()))
      surrogate_ = true;
    classify(vector.last, last, words);
    poll_.step((last - ready) * kFinderBlock);
    ready = last;
  }

  // Classifies the blocks no search has reached.
  void finish() {
    if (ready < blocks_) more(blocks_ - 1);
  }
  bool surrogate() const { return surrogate_; }

 private:
  // The blocks [first, last) unit by unit.
  void classify(std::size_t first, std::size_t last, std::uint32_t* const* words) {
    if (first >= last) return;
    for (std::size_t b = first; b < last; ++b) {
      const std::size_t at = b * kFinderBlock;
      words[0][b] = exact_word(text_.data, text_.size, at, decimals_);
      words[1][b] = exact_word(text_.data, text_.size, at, at_sign_);
      words[2][b] = exact_word(text_.data, text_.size, at, triggers_);
    }
    if (check_surrogates_ && !surrogate_) {
      const std::size_t begin = first * kFinderBlock;
      const std::size_t end = std::min(last * kFinderBlock, text_.size);
      surrogate_ = has_lone_surrogate(Text<C>{text_.data + begin, end - begin});
    }
  }

  const Text<C> text_;
  const std::size_t blocks_;
  const std::unique_ptr<std::uint32_t[]> words_;
  const Decimals<C> decimals_{};
  const UnitsOf<C> at_sign_;
  const UriTriggers<C> triggers_{};
  const bool check_surrogates_;
  bool surrogate_ = false;
  Poll poll_;
};

template <class C>
void numeric_matches(Text<C> text, NumericWanted wanted, Spans& out) {
  each_numeric(text, wanted, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
}

}  // namespace apt::core::scan
