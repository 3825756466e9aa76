// The numeric matchers (internal to the core): _NUMBER_PATTERN,
// _CURRENCY_PATTERN and _DATE_PATTERN in one left-to-right pass
// (each_numeric), yielding for each pattern exactly the matches of the
// host's finditer, in its order, in linear time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/scan_chars.hpp"
#include "core/unicode.hpp"
#include "core/vector_search.hpp"

namespace apt::core::scan {

using std::literals::string_view_literals::operator""sv;

inline bool is_sign(char32_t c) { return c == '+' || c == '-'; }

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
  explicit NumberBody(const PatternText<C>& s) : s_(s) {}

  // The longest chain of digit groups that one scan found, and the match
  // ends it gives.
  struct DigitGroupChain {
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
    const DigitGroupChain* c = chain(q, digits);
    return c != nullptr ? bounded(*c, digits) : npos;
  }
  // The same for the chain at q, whose digits start at `digits`.
  APT_INLINE static std::size_t bounded(const DigitGroupChain& c, std::size_t digits) {
    if (c.bounded != npos) return c.bounded;
    if (c.last_separator != npos && digits < c.last_separator) return c.last_separator;
    return npos;
  }

  // The chain of the body at q (a sign or a digit), its digits starting at
  // `digits`; null when q starts none.  Its `suffix` is the match end of the
  // body followed by "\s*(?:USD|VND|EUR|GBP|JPY|₫|đồng|đ)(?![\w])".
  APT_INLINE const DigitGroupChain* chain(std::size_t q, std::size_t& digits) {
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
  APT_INLINE DigitGroupChain* scan_chain(std::size_t digits) {
    const std::size_t n = s_.size();
    DigitGroupChain& c = cache_;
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

  const PatternText<C>& s_;
  DigitGroupChain cache_;
  Poll poll_;  // a chain may run over the whole text
};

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
std::size_t vietnamese_date(const PatternText<C>& s, std::size_t q, std::size_t day) {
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
APT_INLINE bool possible_date(const PatternText<C>& s, std::size_t p, std::size_t digits) {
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
std::size_t date_at(const PatternText<C>& s, std::size_t p) {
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
std::size_t currency_at(const PatternText<C>& s, NumberBody<C>& body, std::size_t p, char32_t c,
                        std::uint16_t f) {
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
APT_NOINLINE std::size_t prefix_start(const PatternText<C>& s, std::size_t p, std::size_t q, std::size_t r) {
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
APT_INLINE std::size_t earlier_start(const PatternText<C>& s, std::size_t p, std::size_t q) {
  std::size_t r = q;
  while (r > p && s.space_at(r - 1)) --r;
  if (r == p || !may_end_prefix(s.t[r - 1])) return q;
  return prefix_start(s, p, q, r);
}

// Calls sink(start, end) for the matches of the wanted patterns: in finditer
// order for each pattern, and by start over all of them.
template <class C, class Sink>
void each_numeric(Text<C> text, NumericWanted wanted, Sink&& sink, Classified digits = {}) {
  const PatternText<C> s{text};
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

// Appends the matches of the wanted patterns, as each_numeric yields them.
template <class C>
void numeric_matches(Text<C> text, NumericWanted wanted, Spans& out) {
  each_numeric(text, wanted, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
}

}  // namespace apt::core::scan
