#include "protected.hpp"

#include <algorithm>

#include "unicode.hpp"

namespace apt::core {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// "!#$%&'*+/=?^_`{|}~.-"
bool is_local_special(char32_t c) {
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
    case '.':
    case '-':
      return true;
    default:
      return false;
  }
}

inline bool is_domain_character(char32_t c) { return uni::is_token(c) || c == '-' || c == '.'; }

// _URI_TRAILING_PUNCTUATION
bool is_uri_trailing(char32_t c) {
  switch (c) {
    case '"':
    case '\'':
    case 0x201D:
    case 0x2019:
    case 0x00BB:
    case ')':
    case ']':
    case '}':
    case '.':
    case ',':
    case '!':
    case '?':
    case ';':
    case ':':
    case 0x2026:
      return true;
    default:
      return false;
  }
}

// [a-z0-9+.-] under IGNORECASE
inline bool is_scheme_character(char32_t c) {
  return uni::ci_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

inline bool is_sign(char32_t c) { return c == '+' || c == '-'; }
inline bool is_date_separator(char32_t c) { return c == '-' || c == '/' || c == '.'; }
inline bool is_currency_symbol(char32_t c) {
  return c == '$' || c == 0x20AC || c == 0x00A3 || c == 0x00A5 || c == 0x20AB;
}

// Helpers over one text: the look-arounds and runs the patterns are built of.
template <class C>
struct Scan {
  Text<C> t;

  std::size_t size() const { return t.size; }
  // (?![\w]) at p
  bool free_after(std::size_t p) const { return p >= t.size || !uni::is_word(t[p]); }
  bool decimal_at(std::size_t p) const { return p < t.size && uni::is_decimal(t[p]); }
  bool space_at(std::size_t p) const { return p < t.size && uni::is_space(t[p]); }
  // The end of the run of \s starting at p.
  std::size_t spaces_end(std::size_t p) const {
    while (p < t.size && uni::is_space(t[p])) ++p;
    return p;
  }
  // The number of \d at p, counting no further than `limit`.
  std::size_t decimals(std::size_t p, std::size_t limit) const {
    std::size_t k = 0;
    while (k < limit && p + k < t.size && uni::is_decimal(t[p + k])) ++k;
    return k;
  }
  // A literal under IGNORECASE at p (ASCII lower-case letters and the
  // Vietnamese lower-case letters of the patterns).
  bool literal_at(std::size_t p, std::u32string_view literal) const {
    if (literal.size() > t.size || p > t.size - literal.size()) return false;
    for (std::size_t i = 0; i < literal.size(); ++i) {
      const char32_t c = t[p + i];
      if (c < 0x80 ? ((c >= 'A' && c <= 'Z') ? c + 32 : c) != literal[i] : !uni::ci_match(c, literal[i]))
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

  // The match end of the body at q followed by (?![\w]), or npos.
  std::size_t bounded(std::size_t q) {
    std::size_t digits;
    const Chain* c = chain(q, digits);
    if (c == nullptr) return npos;
    if (c->percent != npos && s_.free_after(c->percent)) return c->percent;
    if (s_.free_after(c->end)) return c->end;
    if (c->last_separator != npos && digits < c->last_separator) return c->last_separator;
    return npos;
  }

  // The match end of the body at q followed by
  // "\s*(?:USD|VND|EUR|GBP|JPY|₫|đồng|đ)(?![\w])", or npos.
  std::size_t suffixed(std::size_t q) {
    std::size_t digits;
    Chain* c = chain(q, digits);
    if (c == nullptr) return npos;
    if (!c->suffix_known) {
      // With a percent sign the chain end is followed by it, not by a suffix.
      c->suffix = suffix_after(c->percent != npos ? c->percent : c->end);
      c->suffix_known = true;
    }
    return c->suffix;
  }

 private:
  struct Chain {
    std::size_t from = npos;            // first digit of the scan that found it
    std::size_t end = 0;                // end of the longest chain of digit groups
    std::size_t last_separator = npos;  // index of its last "." or ","
    std::size_t percent = npos;         // end of "\s*%" after it
    std::size_t suffix = npos;
    bool suffix_known = false;
  };

  Chain* chain(std::size_t q, std::size_t& digits) {
    const std::size_t n = s_.size();
    if (q >= n) return nullptr;
    digits = is_sign(s_.t[q]) ? q + 1 : q;
    if (!s_.decimal_at(digits)) return nullptr;
    // Every digit group of a chain continues to the same chain end.
    if (cache_.from != npos && digits >= cache_.from && digits < cache_.end) return &cache_;
    Chain c;
    c.from = digits;
    std::size_t i = digits;
    for (;;) {
      while (i < n && uni::is_decimal(s_.t[i])) ++i;
      if (i + 1 < n && (s_.t[i] == '.' || s_.t[i] == ',') && uni::is_decimal(s_.t[i + 1])) {
        c.last_separator = i;
        ++i;
        continue;
      }
      break;
    }
    c.end = i;
    const std::size_t y = s_.spaces_end(i);
    if (y < n && s_.t[y] == '%') c.percent = y + 1;
    cache_ = c;
    return &cache_;
  }

  std::size_t suffix_after(std::size_t x) const {
    const std::size_t y = s_.spaces_end(x);
    if (y >= s_.size()) return npos;
    static constexpr std::u32string_view kCodes[] = {U"usd", U"vnd", U"eur", U"gbp", U"jpy"};
    for (auto code : kCodes)
      if (s_.literal_at(y, code) && s_.free_after(y + 3)) return y + 3;
    if (s_.t[y] == 0x20AB && s_.free_after(y + 1)) return y + 1;
    if (s_.literal_at(y, U"\u0111\u1ed3ng") && s_.free_after(y + 4)) return y + 4;
    if (s_.literal_at(y, U"\u0111") && s_.free_after(y + 1)) return y + 1;
    return npos;
  }

  const Scan<C>& s_;
  Chain cache_;
};

// ---------------------------------------------------------------------------
// _URI_PATTERN:
// (?i)(?<![\w.+-])(?:[a-z][a-z0-9+.-]{1,31}://|mailto:|tel:|urn:|www\.)[^\s]+
//
// Every prefix is free of white space and the tail runs to the next white
// space, so a match at p ends at the end of p's non-white-space run whenever
// one alternative's prefix leaves at least one character of that run.

template <class C>
bool uri_prefix(const Scan<C>& s, std::size_t p) {
  const std::size_t n = s.size();
  auto tail = [&](std::size_t e) { return e < n && !uni::is_space(s.t[e]); };
  // [a-z][a-z0-9+.-]{1,31}:// : the scheme run cannot give characters back,
  // since none of them is ":".  "mailto:", "tel:" and "urn:" end such a run
  // at their colon too; only "www." lies inside one.
  std::size_t i = p + 1;
  while (i < n && i - (p + 1) < 31 && is_scheme_character(s.t[i])) ++i;
  if (i < n && s.t[i] == ':') {
    if (i > p + 1 && i + 2 < n && s.t[i + 1] == '/' && s.t[i + 2] == '/' && tail(i + 3)) return true;
    static constexpr std::u32string_view kPrefixes[] = {U"mailto:", U"tel:", U"urn:"};
    for (auto prefix : kPrefixes)
      if (s.literal_at(p, prefix) && tail(p + prefix.size())) return true;
  }
  return s.literal_at(p, U"www.") && tail(p + 4);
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

// "\d{1,2}\s+tháng\s+\d{1,2}(?:\s+năm\s+\d{2,4})?(?![\w])" at q.
template <class C>
std::size_t vietnamese_date(const Scan<C>& s, std::size_t q) {
  const std::size_t day = s.decimals(q, 3);
  if (day == 0 || day > 2 || !s.space_at(q + day)) return npos;
  const std::size_t month_word = s.spaces_end(q + day);
  if (!s.literal_at(month_word, U"th\u00e1ng") || !s.space_at(month_word + 5)) return npos;
  const std::size_t month = s.spaces_end(month_word + 5);
  const std::size_t month_digits = s.decimals(month, 3);
  if (month_digits == 0 || month_digits > 2) return npos;
  const std::size_t month_end = month + month_digits;
  if (s.space_at(month_end)) {
    const std::size_t year_word = s.spaces_end(month_end);
    if (s.literal_at(year_word, U"n\u0103m") && s.space_at(year_word + 3)) {
      const std::size_t year = s.spaces_end(year_word + 3);
      const std::size_t year_digits = s.decimals(year, 5);
      if (year_digits >= 2 && year_digits <= 4 && s.free_after(year + year_digits)) return year + year_digits;
    }
  }
  return s.free_after(month_end) ? month_end : npos;
}

template <class C>
std::size_t date_at(const Scan<C>& s, std::size_t p) {
  const std::size_t n = s.size();
  const char32_t c = s.t[p];
  if (!uni::is_decimal(c)) {
    if (!s.literal_at(p, U"ng\u00e0y") || !s.space_at(p + 4)) return npos;
    return vietnamese_date(s, s.spaces_end(p + 4));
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
  return vietnamese_date(s, p);
}

// ---------------------------------------------------------------------------
// One left-to-right pass for the four patterns.  Each pattern keeps its own
// finditer cursor (its next search starts at the end of its previous match);
// the character facts are looked up once per position, and the look-behinds
// use the facts of the previous position.

struct PatternOut {
  Spans* uri = nullptr;
  Spans* currency = nullptr;
  Spans* date = nullptr;
  Spans* number = nullptr;
};

// uni::flags of the ASCII range (only the bits the scan reads).
constexpr std::uint16_t ascii_flags(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return uni::kSpace;
  if (c >= '0' && c <= '9') return uni::kDecimal | uni::kAlnum;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return uni::kAlnum | uni::kLetter;
  return 0;
}
struct AsciiFlags {
  std::uint16_t value[128];
  constexpr AsciiFlags() : value() {
    for (char32_t c = 0; c < 128; ++c) value[c] = ascii_flags(c);
  }
};
constexpr AsciiFlags kAsciiFlags;

template <class C>
std::size_t currency_at(const Scan<C>& s, NumberBody<C>& body, std::size_t p, char32_t c, std::uint16_t f) {
  // The three alternatives start with a code letter, a symbol and a sign or
  // a digit: at most one of them can apply at p.
  static constexpr std::u32string_view kCodes[] = {U"usd", U"vnd", U"eur", U"gbp", U"jpy"};
  if ((f & uni::kDecimal) || is_sign(c)) return body.suffixed(p);
  if (is_currency_symbol(c)) return body.bounded(s.spaces_end(p + 1));
  if (f & uni::kLetter)
    for (auto code : kCodes)
      if (s.literal_at(p, code)) return body.bounded(s.spaces_end(p + 3));
  return npos;
}

template <class C>
void scan_patterns(Text<C> text, const PatternOut& out) {
  const Scan<C> s{text};
  NumberBody<C> currency_body(s);
  NumberBody<C> number_body(s);
  std::size_t uri_from = out.uri ? 0 : npos;
  std::size_t currency_from = out.currency ? 0 : npos;
  std::size_t date_from = out.date ? 0 : npos;
  std::size_t number_from = out.number ? 0 : npos;
  const std::size_t n = text.size;
  bool previous_word = false;
  char32_t previous = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const char32_t c = text[p];
    const std::uint16_t f = c < 0x80 ? kAsciiFlags.value[c] : uni::flags(c);
    if (!previous_word) {  // (?<![\w]) holds at p
      const bool digit = f & uni::kDecimal;
      if (p >= number_from && (digit || is_sign(c))) {
        const std::size_t e = number_body.bounded(p);
        if (e != npos) {
          out.number->emplace_back(p, e);
          number_from = e;
        }
      }
      if (p >= currency_from) {
        const std::size_t e = currency_at(s, currency_body, p, c, f);
        if (e != npos) {
          out.currency->emplace_back(p, e);
          currency_from = e;
        }
      }
      if (p >= date_from && (digit || ((f & uni::kLetter) && uni::ci_match(c, 'n')))) {
        const std::size_t e = date_at(s, p);
        if (e != npos) {
          out.date->emplace_back(p, e);
          date_from = e;
        }
      }
      // (?<![\w.+-]); every alternative starts with a letter of [a-z].
      if (p >= uri_from && previous != '.' && previous != '+' && previous != '-' && (f & uni::kLetter) &&
          uni::ci_ascii_letter(c) && uri_prefix(s, p)) {
        std::size_t e = p;
        while (e < n && !uni::is_space(text[e])) ++e;
        out.uri->emplace_back(p, e);
        uri_from = e;
      }
    }
    previous_word = (f & uni::kAlnum) || c == '_';
    previous = c;
  }
}

// ---------------------------------------------------------------------------
// KMP failure function of a needle.
void failure_table(const std::u32string& needle, std::vector<std::size_t>& fail) {
  const std::size_t m = needle.size();
  fail.assign(m, 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < m; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
}

struct Candidate {
  std::size_t start;
  std::size_t end;
  int priority;
};

}  // namespace

bool is_email_local_character(char32_t c) { return uni::is_token(c) || is_local_special(c); }

template <class C>
bool is_valid_email_span(Text<C> text, std::size_t start, std::size_t at, std::size_t end) {
  if (at <= start || end <= at + 1) return false;  // empty local part or domain
  if (text[start] == '.' || text[at - 1] == '.') return false;
  for (std::size_t i = start; i < at; ++i) {
    const char32_t c = text[i];
    if (c == '.' && i + 1 < at && text[i + 1] == '.') return false;
    if (!is_email_local_character(c)) return false;
  }
  std::size_t label_length = 0;
  bool saw_dot = false;
  char32_t previous = 0;
  for (std::size_t i = at + 1; i < end; ++i) {
    const char32_t c = text[i];
    if (c == '.') {
      if (label_length == 0 || previous == '-') return false;
      saw_dot = true;
      label_length = 0;
      previous = c;
      continue;
    }
    if (c == '-') {
      if (label_length == 0) return false;
    } else if (!uni::is_token(c)) {
      return false;
    }
    ++label_length;
    previous = c;
  }
  return saw_dot && label_length != 0 && previous != '-';
}

template <class C>
void email_spans(Text<C> text, std::size_t start, std::size_t end, Spans& out) {
  // "@" is neither a local nor a domain character, so the scans around one
  // "@" never pass another: the work is linear in end - start.
  std::size_t cursor = start;
  while (cursor < end) {
    std::size_t at = cursor;
    while (at < end && text[at] != '@') ++at;
    if (at == end) break;
    std::size_t local_start = at;
    while (local_start > start && is_email_local_character(text[local_start - 1])) --local_start;
    std::size_t domain_end = at + 1;
    while (domain_end < end && is_domain_character(text[domain_end])) ++domain_end;
    while (domain_end > at + 1 && text[domain_end - 1] == '.') --domain_end;
    if (is_valid_email_span(text, local_start, at, domain_end)) out.emplace_back(local_start, domain_end);
    cursor = at + 1;
  }
}

template <class C>
void uri_matches(Text<C> text, Spans& out) {
  scan_patterns(text, PatternOut{&out, nullptr, nullptr, nullptr});
}

template <class C>
void currency_matches(Text<C> text, Spans& out) {
  scan_patterns(text, PatternOut{nullptr, &out, nullptr, nullptr});
}

template <class C>
void date_matches(Text<C> text, Spans& out) {
  scan_patterns(text, PatternOut{nullptr, nullptr, &out, nullptr});
}

template <class C>
void number_matches(Text<C> text, Spans& out) {
  scan_patterns(text, PatternOut{nullptr, nullptr, nullptr, &out});
}

template <class C>
void append_trimmed(Text<C> text, const Spans& uris, Spans& out) {
  for (auto [start, end] : uris) {
    while (end > start && is_uri_trailing(text[end - 1])) --end;
    if (end > start) out.emplace_back(start, end);
  }
}

template <class C>
void literal_spans(Text<C> text, Spans& out) {
  // The e-mail scan of each run of non-white space that holds an "@" finds
  // what one scan of the whole text finds: white space is neither a local
  // nor a domain character, so no scan crosses it.
  email_spans(text, 0, text.size, out);
  Spans uris;
  uri_matches(text, uris);
  append_trimmed(text, uris, out);
}

template <class C>
void protected_mask(Text<C> text, std::vector<std::uint8_t>& out) {
  out.assign(text.size, 0);
  Spans spans;
  literal_spans(text, spans);
  for (auto [start, end] : spans) std::fill(out.begin() + start, out.begin() + end, std::uint8_t{1});
}

template <class C>
void occurrences(Text<C> text, const std::u32string& needle, Spans& out) {
  const std::size_t m = needle.size();
  const std::size_t n = text.size;
  if (m == 0 || m > n) return;
  if (m == 1) {
    for (std::size_t i = 0; i < n; ++i)
      if (text[i] == needle[0]) out.emplace_back(i, i + 1);
    return;
  }
  std::vector<std::size_t> fail;
  failure_table(needle, fail);
  const char32_t first = needle[0];
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (k == 0) {
      while (i < n && text[i] != first) ++i;
      if (i == n) break;
    }
    const char32_t c = text[i];
    while (k > 0 && c != needle[k]) k = fail[k - 1];
    if (c == needle[k]) ++k;
    if (k == m) {
      out.emplace_back(i + 1 - m, i + 1);
      k = 0;  // the next search starts at the end of this occurrence
    }
  }
}

template <class C>
void protected_token_spans(Text<C> text, const Spans& explicit_spans, Spans& out) {
  std::vector<Candidate> candidates;
  Spans spans;
  auto add = [&](int priority) {
    for (auto [start, end] : spans) candidates.push_back({start, end, priority});
    spans.clear();
  };
  spans = explicit_spans;
  add(0);
  Spans uris, currency, dates, numbers;
  scan_patterns(text, PatternOut{&uris, &currency, &dates, &numbers});
  email_spans(text, 0, text.size, spans);
  append_trimmed(text, uris, spans);
  add(1);
  spans.swap(currency);
  add(2);
  spans.swap(dates);
  add(3);
  spans.swap(numbers);
  add(4);
  // Candidates equal in all three keys are the same span, so the order among
  // them does not show in the result.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.start != b.start) return a.start < b.start;
    const std::size_t la = a.end - a.start;
    const std::size_t lb = b.end - b.start;
    if (la != lb) return la > lb;
    return a.priority < b.priority;
  });
  // Every candidate is non-empty and the selected spans start no later than
  // the candidate, so it overlaps one of them exactly when it starts before
  // the largest end selected so far.
  std::size_t max_end = 0;
  for (const Candidate& c : candidates) {
    if (c.start < max_end) continue;
    out.emplace_back(c.start, c.end);
    max_end = c.end;
  }
}

#define APT_INSTANTIATE(C)                                                              \
  template bool is_valid_email_span<C>(Text<C>, std::size_t, std::size_t, std::size_t); \
  template void email_spans<C>(Text<C>, std::size_t, std::size_t, Spans&);              \
  template void literal_spans<C>(Text<C>, Spans&);                                      \
  template void protected_mask<C>(Text<C>, std::vector<std::uint8_t>&);                 \
  template void uri_matches<C>(Text<C>, Spans&);                                        \
  template void currency_matches<C>(Text<C>, Spans&);                                   \
  template void date_matches<C>(Text<C>, Spans&);                                       \
  template void number_matches<C>(Text<C>, Spans&);                                     \
  template void occurrences<C>(Text<C>, const std::u32string&, Spans&);                 \
  template void protected_token_spans<C>(Text<C>, const Spans&, Spans&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
