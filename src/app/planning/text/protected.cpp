#include "protected.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "charsets.hpp"
#include "interrupt.hpp"
#include "unicode.hpp"

namespace apt::core {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// ---------------------------------------------------------------------------
// Character classes.  The ASCII range is answered by one table lookup (the
// hot loops meet mostly ASCII), the rest by the Unicode tables.

enum AsciiClass : std::uint8_t {
  kSpaceClass = 1 << 0,    // \s
  kWordClass = 1 << 1,     // \w
  kTokenClass = 1 << 2,    // letters and digits
  kLocalClass = 1 << 3,    // e-mail local part: tokens and "!#$%&'*+/=?^_`{|}~.-"
  kDomainClass = 1 << 4,   // e-mail domain: tokens, "-" and "."
  kSchemeClass = 1 << 5,   // [a-z0-9+.-] under IGNORECASE
  kDecimalClass = 1 << 6,  // \d
};

constexpr bool is_local_special(char32_t c) {
  for (char32_t s : U"!#$%&'*+/=?^_`{|}~.-")
    if (s != 0 && c == s) return true;
  return false;
}

constexpr std::uint8_t ascii_classes(char32_t c) {
  const bool digit = c >= '0' && c <= '9';
  const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  const bool token = digit || letter;
  std::uint8_t k = 0;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) k |= kSpaceClass;
  if (token || c == '_') k |= kWordClass;
  if (token) k |= kTokenClass | kDomainClass;
  if (token || is_local_special(c)) k |= kLocalClass;
  if (c == '-' || c == '.') k |= kDomainClass;
  if (token || c == '+' || c == '.' || c == '-') k |= kSchemeClass;
  if (digit) k |= kDecimalClass;
  return k;
}

struct AsciiClasses {
  std::uint8_t value[128];
  constexpr AsciiClasses() : value() {
    for (char32_t c = 0; c < 128; ++c) value[c] = ascii_classes(c);
  }
};
constexpr AsciiClasses kAsciiClasses;

// The hot loops call these at every step: always inlined.
#define APT_INLINE [[gnu::always_inline]] inline

APT_INLINE bool has(char32_t c, AsciiClass ascii, std::uint16_t other) {
  return c < 0x80 ? (kAsciiClasses.value[c] & ascii) != 0 : (uni::flags(c) & other) != 0;
}
APT_INLINE bool space(char32_t c) { return has(c, kSpaceClass, uni::kSpace); }
APT_INLINE bool word(char32_t c) { return has(c, kWordClass, uni::kAlnum); }
APT_INLINE bool decimal(char32_t c) { return has(c, kDecimalClass, uni::kDecimal); }
APT_INLINE bool token(char32_t c) { return has(c, kTokenClass, uni::kLetter | uni::kMark | uni::kNumber); }
APT_INLINE bool local_character(char32_t c) {
  return has(c, kLocalClass, uni::kLetter | uni::kMark | uni::kNumber);
}
APT_INLINE bool domain_character(char32_t c) {
  return has(c, kDomainClass, uni::kLetter | uni::kMark | uni::kNumber);
}
inline bool scheme_character(char32_t c) {
  return c < 0x80 ? (kAsciiClasses.value[c] & kSchemeClass) != 0 : uni::ci_ascii_letter_slow(c);
}

// _URI_TRAILING_PUNCTUATION: _CLOSING_PUNCTUATION followed by .,!?;: and U+2026.
bool is_uri_trailing(char32_t c) {
  switch (c) {
    case '.':
    case ',':
    case '!':
    case '?':
    case ';':
    case ':':
    case 0x2026:
      return true;
    default:
      return is_closing(c);
  }
}

inline bool is_sign(char32_t c) { return c == '+' || c == '-'; }
inline bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_date_separator(char32_t c) { return c == '-' || c == '/' || c == '.'; }
inline bool is_currency_symbol(char32_t c) {
  return c == '$' || c == 0x20AC || c == 0x00A3 || c == 0x00A5 || c == 0x20AB;
}

// uni::flags of the ASCII range (only the bits the numeric scan reads).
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

// ---------------------------------------------------------------------------
// Searches over the code units.
//
// A search (`What`) names the positions it wants by what.test(data, j, n),
// j < n.  Finder yields them left to right.  With SSE2 it tests 32 code units
// at a time with what.maybe, a vector test of 16 bytes of units that holds
// wherever what.test does (exactly there when What::kExact); it may read
// What::kBefore units before and What::kAfter units after those 16 bytes.
// The bits of a block are kept for the next calls, so a text full of hits
// costs one vector test per 32 units, not one per hit.

#if defined(__SSE2__)
using Vector = __m128i;

template <class C>
Vector splat(std::uint32_t v) {
  if constexpr (sizeof(C) == 1)
    return _mm_set1_epi8(static_cast<char>(v));
  else if constexpr (sizeof(C) == 2)
    return _mm_set1_epi16(static_cast<short>(v));
  else
    return _mm_set1_epi32(static_cast<int>(v));
}

template <class C>
Vector equal(Vector x, Vector v) {
  if constexpr (sizeof(C) == 1)
    return _mm_cmpeq_epi8(x, v);
  else if constexpr (sizeof(C) == 2)
    return _mm_cmpeq_epi16(x, v);
  else
    return _mm_cmpeq_epi32(x, v);
}

// The spans of `within`: 4-byte lanes take them biased by 0x80000000.
template <class C>
Vector span_of(std::uint32_t span) {
  return splat<C>(sizeof(C) == 4 ? span ^ 0x80000000u : span);
}

// The lanes x with low <= x <= low + span, unsigned (low + span fits in C).
template <class C>
Vector within(Vector x, Vector low, Vector span) {
  if constexpr (sizeof(C) == 1) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, low), span), _mm_setzero_si128());
  } else if constexpr (sizeof(C) == 2) {
    return _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(x, low), span), _mm_setzero_si128());
  } else {
    // Unsigned (x - low) <= span, compared signed after biasing both sides.
    const Vector bias = _mm_set1_epi32(std::numeric_limits<int>::min());
    const Vector above = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(x, low), bias), span);
    return _mm_xor_si128(above, _mm_set1_epi32(-1));
  }
}

template <class C>
Vector load(const C* p) {
  return _mm_loadu_si128(reinterpret_cast<const Vector*>(p));
}

// One bit per code unit of the 16 at p: whether what.maybe holds.
template <class C, class What>
std::uint32_t mask16(const C* p, const What& what) {
  if constexpr (sizeof(C) == 1) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(what.maybe(p)));
  } else if constexpr (sizeof(C) == 2) {
    const Vector packed = _mm_packs_epi16(what.maybe(p), what.maybe(p + 8));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(packed));
  } else {
    const Vector low = _mm_packs_epi32(what.maybe(p), what.maybe(p + 4));
    const Vector high = _mm_packs_epi32(what.maybe(p + 8), what.maybe(p + 12));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
  }
}
#endif

template <class C, class What>
class Finder {
 public:
  // Searches data[0, n).
  Finder(const C* data, std::size_t n, const What& what) : data_(data), n_(n), what_(what) {}

  // The first position >= from that what.test accepts, or n.
  std::size_t next(std::size_t from) {
    if (from >= n_) return n_;
    if (from < base_ || from - base_ >= kBlock)
      fill(from);
    else
      bits_ &= ~std::uint32_t{0} << (from - base_);
    for (;;) {
      while (bits_ != 0) {
        const std::size_t j = base_ + static_cast<std::size_t>(std::countr_zero(bits_));
        if (exact_ || what_.test(data_, j, n_)) return j;
        bits_ &= bits_ - 1;
      }
      if (n_ - base_ <= kBlock) return n_;
      fill(base_ + kBlock);
    }
  }

 private:
  static constexpr std::size_t kBlock = 32;

  void fill(std::size_t at) {
    base_ = at;
#if defined(__SSE2__)
    if (at >= What::kBefore && n_ - at >= kBlock + What::kAfter) {
      bits_ = mask16(data_ + at, what_) | (mask16(data_ + at + 16, what_) << 16);
      exact_ = What::kExact;
      return;
    }
#endif
    bits_ = 0;
    const std::size_t count = std::min(kBlock, n_ - at);
    for (std::size_t k = 0; k < count; ++k)
      if (what_.test(data_, at + k, n_)) bits_ |= std::uint32_t{1} << k;
    exact_ = true;
  }

  const C* data_;
  std::size_t n_;
  const What& what_;
  std::size_t base_ = npos;  // first position of the block of bits_
  std::uint32_t bits_ = 0;
  bool exact_ = true;
};

// Code units equal to one of two values, both within the range of C.
template <class C>
struct UnitsOf {
  static constexpr bool kExact = true;
  static constexpr std::size_t kBefore = 0;
  static constexpr std::size_t kAfter = 0;
  char32_t a, b;
#if defined(__SSE2__)
  Vector va, vb;
  UnitsOf(char32_t a_, char32_t b_) : a(a_), b(b_), va(splat<C>(a_)), vb(splat<C>(b_)) {}
  Vector maybe(const C* p) const {
    const Vector x = load(p);
    return _mm_or_si128(equal<C>(x, va), equal<C>(x, vb));
  }
#else
  UnitsOf(char32_t a_, char32_t b_) : a(a_), b(b_) {}
#endif
  bool test(const C* data, std::size_t j, std::size_t) const { return data[j] == a || data[j] == b; }
};

#if defined(__SSE2__)
// Where the decimal digits (\d) beyond the ASCII range lie: none below `low`
// and none in [gap_low, gap_high], the widest stretch of the Basic
// Multilingual Plane without one (it holds the Vietnamese letters of Latin
// Extended Additional, the general punctuation and the CJK ideographs).
struct DecimalRanges {
  char32_t low = 0x110000;
  char32_t gap_low = 0x110000;
  char32_t gap_high = 0x110000;
};

const DecimalRanges& decimal_ranges() {
  static const DecimalRanges ranges = [] {
    DecimalRanges r;
    char32_t previous = 0;
    char32_t widest = 0;
    // 0x10000 closes the last stretch of the plane.
    for (char32_t c = 0x80; c <= 0x10000; ++c) {
      if (c < 0x10000 && !(uni::flags(c) & uni::kDecimal)) continue;
      if (r.low == 0x110000) {
        r.low = c;
      } else if (c - previous - 1 > widest) {
        widest = c - previous - 1;
        r.gap_low = previous + 1;
        r.gap_high = c - 1;
      }
      previous = c;
    }
    return r;
  }();
  return ranges;
}
#endif

// The decimal digits; the vector test passes the ASCII digits and every unit
// outside the stretches that DecimalRanges knows to be free of digits.
template <class C>
struct Decimals {
  static constexpr bool kExact = false;
  static constexpr std::size_t kBefore = 0;
  static constexpr std::size_t kAfter = 0;
  bool test(const C* data, std::size_t j, std::size_t) const { return decimal(data[j]); }
#if defined(__SSE2__)
  bool ascii_only;
  Vector digit_low, digit_span, below_low, below_span, above_low, above_span;
  Decimals()
      : digit_low(splat<C>('0')),
        digit_span(span_of<C>(9)),
        below_low(digit_low),
        below_span(digit_span),
        above_low(digit_low),
        above_span(digit_span) {
    constexpr std::uint32_t top = std::numeric_limits<C>::max();
    const DecimalRanges& r = decimal_ranges();
    ascii_only = r.low > top;
    if (ascii_only) return;
    // [low, gap_low) and (gap_high, top]; a range left empty stays the digits.
    const std::uint32_t below_last = std::min<std::uint32_t>(r.gap_low - 1, top);
    below_low = splat<C>(r.low);
    below_span = span_of<C>(below_last - r.low);
    if (r.gap_high < top) {
      above_low = splat<C>(r.gap_high + 1);
      above_span = span_of<C>(top - (r.gap_high + 1));
    }
  }
  Vector maybe(const C* p) const {
    const Vector x = load(p);
    const Vector digit = within<C>(x, digit_low, digit_span);
    if (ascii_only) return digit;
    const Vector other =
        _mm_or_si128(within<C>(x, below_low, below_span), within<C>(x, above_low, above_span));
    return _mm_or_si128(digit, other);
  }
#endif
};

// The colons and full stops that can complete a URI prefix (see uri_start):
// a "." after "w" or "W" (of "www."), a ":" before "/" (of "://") or after
// "o", "l" or "n" (of "mailto:", "tel:", "urn:"; no other character equals
// these letters under IGNORECASE).
template <class C>
struct UriTriggers {
  static constexpr bool kExact = true;
  static constexpr std::size_t kBefore = 1;
  static constexpr std::size_t kAfter = 1;
  bool test(const C* data, std::size_t j, std::size_t n) const {
    const char32_t c = data[j];
    if (c != '.' && c != ':') return false;
    const char32_t before = j > 0 ? (data[j - 1] | 0x20) : 0;
    if (c == '.') return before == 'w';
    return (j + 1 < n && data[j + 1] == '/') || before == 'o' || before == 'l' || before == 'n';
  }
#if defined(__SSE2__)
  Vector dot = splat<C>('.'), colon = splat<C>(':'), slash = splat<C>('/'), lower = splat<C>(0x20);
  Vector w = splat<C>('w'), o = splat<C>('o'), l = splat<C>('l'), n = splat<C>('n');
  Vector maybe(const C* p) const {
    const Vector x = load(p);
    const Vector before = _mm_or_si128(load(p - 1), lower);
    const Vector after = load(p + 1);
    const Vector stop = _mm_and_si128(equal<C>(x, dot), equal<C>(before, w));
    const Vector prefix =
        _mm_or_si128(equal<C>(before, o), _mm_or_si128(equal<C>(before, l), equal<C>(before, n)));
    const Vector end = _mm_and_si128(equal<C>(x, colon), _mm_or_si128(equal<C>(after, slash), prefix));
    return _mm_or_si128(stop, end);
  }
#endif
};

// The currency codes, and the one that an ASCII character can start (under
// IGNORECASE it matches only its own letter, in either case).
constexpr std::u32string_view kCurrencyCodes[] = {U"usd", U"vnd", U"eur", U"gbp", U"jpy"};
constexpr std::u32string_view currency_code(char32_t ascii) {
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

  APT_INLINE Chain* chain(std::size_t q, std::size_t& digits) {
    const std::size_t n = s_.size();
    if (q >= n) return nullptr;
    digits = is_sign(s_.t[q]) ? q + 1 : q;
    if (!s_.decimal_at(digits)) return nullptr;
    // Every digit group of a chain continues to the same chain end.
    if (cache_.from != npos && digits >= cache_.from && digits < cache_.end) return &cache_;
    return scan_chain(digits);
  }

  Chain* scan_chain(std::size_t digits) {
    const std::size_t n = s_.size();
    Chain& c = cache_;
    c = Chain{};
    c.from = digits;
    std::size_t i = digits;
    for (;;) {
      const std::size_t group = i;
      while (i < n && decimal(s_.t[i])) ++i;
      poll_.step(i - group + 1);
      if (i + 1 < n && (s_.t[i] == '.' || s_.t[i] == ',') && decimal(s_.t[i + 1])) {
        c.last_separator = i;
        ++i;
        continue;
      }
      break;
    }
    c.end = i;
    const std::size_t y = s_.spaces_end(i);
    if (y < n && s_.t[y] == '%') c.percent = y + 1;
    return &c;
  }

  std::size_t suffix_after(std::size_t x) const {
    const std::size_t y = s_.spaces_end(x);
    if (y >= s_.size()) return npos;
    const char32_t c = s_.t[y];
    if (c < 0x80) {
      const std::u32string_view code = currency_code(c);
      return !code.empty() && s_.literal_at(y, code) && s_.free_after(y + 3) ? y + 3 : npos;
    }
    for (auto code : kCurrencyCodes)
      if (s_.literal_at(y, code) && s_.free_after(y + 3)) return y + 3;
    if (c == 0x20AB && s_.free_after(y + 1)) return y + 1;
    if (s_.literal_at(y, U"\u0111\u1ed3ng") && s_.free_after(y + 4)) return y + 4;
    if (s_.literal_at(y, U"\u0111") && s_.free_after(y + 1)) return y + 1;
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
    if (k >= 3 && tail(k + 1) && s.literal_at(k - 3, U"www") && uri_free_before(s, k - 3)) return k - 3;
    return npos;
  }
  if (k + 2 < n && s.t[k + 1] == '/' && s.t[k + 2] == '/' && tail(k + 3)) {
    // At most 32 steps back: a start inside a longer run fails the
    // look-behind.
    std::size_t r = k;
    while (r > 0 && k - r < 32 && scheme_character(s.t[r - 1])) --r;
    if (k - r >= 2 && uni::ci_ascii_letter(s.t[r]) && uri_free_before(s, r)) return r;
  }
  if (tail(k + 1)) {
    if (k >= 6 && s.literal_at(k - 6, U"mailto") && uri_free_before(s, k - 6)) return k - 6;
    if (k >= 3 && (s.literal_at(k - 3, U"tel") || s.literal_at(k - 3, U"urn")) && uri_free_before(s, k - 3))
      return k - 3;
  }
  return npos;
}

// The matches one at a time, in finditer order.
template <class C>
class UriStream {
 public:
  explicit UriStream(Text<C> text) : s_{text}, finder_(text.data, text.size, triggers_) { advance(); }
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
      std::size_t e = k + 1;
      while (e < n && !space(s_.t[e])) ++e;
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
  const UriTriggers<C> triggers_;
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
  if (!decimal(c)) {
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
// _CURRENCY_PATTERN, _DATE_PATTERN and _NUMBER_PATTERN in one left-to-right
// pass.  Each pattern keeps its own finditer cursor (its next search starts
// at the end of its previous match); the character facts are looked up once
// per position, and the look-behinds use the facts of the previous position.
//
// Every match holds a decimal digit, and before its first digit d it has at
// most a sign, a run of white space (after a currency code or symbol, or
// after "ngày") and four characters (a code, a symbol or "ngày").  So the
// scan looks only at the positions from that far before each digit up to
// the digit: a match starting before them would hold an earlier digit.

struct NumericWanted {
  bool currency = false;
  bool date = false;
  bool number = false;
};

template <class C>
std::size_t currency_at(const Scan<C>& s, NumberBody<C>& body, std::size_t p, char32_t c, std::uint16_t f) {
  // The three alternatives start with a code letter, a symbol and a sign or
  // a digit: at most one of them can apply at p.
  if ((f & uni::kDecimal) || is_sign(c)) return body.suffixed(p);
  if (is_currency_symbol(c)) return body.bounded(s.spaces_end(p + 1));
  if (!(f & uni::kLetter)) return npos;
  if (c < 0x80) {
    const std::u32string_view code = currency_code(c);
    return !code.empty() && s.literal_at(p, code) ? body.bounded(s.spaces_end(p + 3)) : npos;
  }
  for (auto code : kCurrencyCodes)
    if (s.literal_at(p, code)) return body.bounded(s.spaces_end(p + 3));
  return npos;
}

// Calls sink(start, end) for the matches of the wanted patterns: in finditer
// order for each pattern, and by start over all of them.
template <class C, class Sink>
void each_numeric(Text<C> text, NumericWanted wanted, Sink&& sink) {
  const Scan<C> s{text};
  // The chain facts are the same for both patterns, which ask at the same
  // positions: one cache serves them.
  NumberBody<C> body(s);
  std::size_t currency_from = wanted.currency ? 0 : npos;
  std::size_t date_from = wanted.date ? 0 : npos;
  std::size_t number_from = wanted.number ? 0 : npos;
  const std::size_t n = text.size;
  const Decimals<C> decimals;
  Finder<C, Decimals<C>> finder(text.data, n, decimals);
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
        while (q > p && space(text[q - 1])) --q;
        q -= std::min<std::size_t>(q - p, 4);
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
    if (!previous_word) {  // (?<![\w]) holds at p
      const bool digit = f & uni::kDecimal;
      if (p >= number_from && (digit || is_sign(c))) {
        const std::size_t e = body.bounded(p);
        if (e != npos) {
          sink(p, e);
          number_from = e;
        }
      }
      if (p >= currency_from) {
        const std::size_t e = currency_at(s, body, p, c, f);
        if (e != npos) {
          sink(p, e);
          currency_from = e;
        }
      }
      if (p >= date_from && (digit || ((f & uni::kLetter) && uni::ci_match(c, 'n')))) {
        const std::size_t e = date_at(s, p);
        if (e != npos) {
          sink(p, e);
          date_from = e;
        }
      }
    }
    previous_word = (f & uni::kAlnum) || c == '_';
  }
}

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

// ---------------------------------------------------------------------------
// E-mail spans.

template <class C>
bool valid_email(Text<C> text, std::size_t start, std::size_t at, std::size_t end) {
  if (at <= start || end <= at + 1) return false;  // empty local part or domain
  if (text[start] == '.' || text[at - 1] == '.') return false;
  Poll poll;
  for (std::size_t i = start; i < at; ++i) {
    poll.step();
    const char32_t c = text[i];
    if (c == '.' && i + 1 < at && text[i + 1] == '.') return false;
    if (!local_character(c)) return false;
  }
  std::size_t label_length = 0;
  bool saw_dot = false;
  char32_t previous = 0;
  for (std::size_t i = at + 1; i < end; ++i) {
    poll.step();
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
    } else if (!token(c)) {
      return false;
    }
    ++label_length;
    previous = c;
  }
  return saw_dot && label_length != 0 && previous != '-';
}

// The e-mail spans between start and end one at a time, in the order of
// their "@" (which is the order of their starts: a local part never holds an
// "@", so it starts after the previous one).
template <class C>
class EmailStream {
 public:
  EmailStream(Text<C> text, std::size_t start, std::size_t end)
      : text_(text),
        start_(start),
        end_(end),
        at_sign_('@', '@'),
        finder_(text.data, end, at_sign_),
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
      while (local_start > start_ && local_character(text[local_start - 1])) --local_start;
      // The local part lies after the previous "@": the runs scanned add up
      // to the text once, and the domains to once more.
      poll_.step(at + 1 - stepped_);
      stepped_ = at + 1;
      if (local_start == at) continue;
      std::size_t domain_end = at + 1;
      bool dot = false;
      while (domain_end < end_ && domain_character(text[domain_end])) dot |= text[domain_end++] == '.';
      poll_.step(2 * (domain_end - at));
      if (!dot) continue;  // no domain without a "."
      while (domain_end > at + 1 && text[domain_end - 1] == '.') --domain_end;
      if (valid_email(text, local_start, at, domain_end)) {
        span_ = Span{local_start, domain_end};
        return;
      }
    }
    done_ = true;
  }

  const Text<C> text_;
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
void each_email(Text<C> text, std::size_t start, std::size_t end, Sink&& sink) {
  for (EmailStream<C> emails(text, start, end); !emails.done(); emails.advance())
    sink(emails.front().first, emails.front().second);
}

// The URI matches with their trailing punctuation trimmed, those with
// something left, one at a time.
template <class C>
class TrimmedUriStream {
 public:
  explicit TrimmedUriStream(Text<C> text) : text_(text), uris_(text) { advance(); }

  bool done() const { return done_; }
  Span front() const { return span_; }

  void advance() {
    while (!uris_.done()) {
      Span span = uris_.front();
      uris_.advance();
      while (span.second > span.first && is_uri_trailing(text_[span.second - 1])) --span.second;
      if (span.second > span.first) {
        span_ = span;
        return;
      }
    }
    done_ = true;
  }

 private:
  const Text<C> text_;
  UriStream<C> uris_;
  Span span_{};
  bool done_ = false;
};

// Calls sink(start, end) for every URI match with its trailing punctuation
// trimmed, when something is left.
template <class C, class Sink>
void each_trimmed_uri(Text<C> text, Sink&& sink) {
  for (TrimmedUriStream<C> uris(text); !uris.done(); uris.advance())
    sink(uris.front().first, uris.front().second);
}

template <class C>
void numeric_matches(Text<C> text, NumericWanted wanted, Spans& out) {
  each_numeric(text, wanted, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
}

// The selection of protected_token_spans, fed with the candidates in order
// of their start.  Among the candidates sorted by (start, -length, priority)
// the first one of each start is the longest, and the priority decides only
// between equal spans; so a start is taken with its longest candidate when it
// lies at or after the end of the last span taken.  The candidates of one
// start come one after the other and may only lengthen the span taken.
class Selection {
 public:
  explicit Selection(Spans& out) : out_(out) {}

  void add(std::size_t start, std::size_t end) {
    if (taken_ && start == out_.back().first) {
      if (end > out_.back().second) out_.back().second = max_end_ = end;
      return;
    }
    if (start < max_end_) return;
    out_.emplace_back(start, end);
    max_end_ = end;
    taken_ = true;
  }

 private:
  Spans& out_;
  std::size_t max_end_ = 0;
  bool taken_ = false;
};

}  // namespace

bool is_email_local_character(char32_t c) { return local_character(c); }

template <class C>
bool is_valid_email_span(Text<C> text, std::size_t start, std::size_t at, std::size_t end) {
  return valid_email(text, start, at, end);
}

template <class C>
void email_spans(Text<C> text, std::size_t start, std::size_t end, Spans& out) {
  each_email(text, start, end, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
}

template <class C>
void uri_matches(Text<C> text, Spans& out) {
  each_uri(text, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
}

template <class C>
void currency_matches(Text<C> text, Spans& out) {
  numeric_matches(text, NumericWanted{true, false, false}, out);
}

template <class C>
void date_matches(Text<C> text, Spans& out) {
  numeric_matches(text, NumericWanted{false, true, false}, out);
}

template <class C>
void number_matches(Text<C> text, Spans& out) {
  numeric_matches(text, NumericWanted{false, false, true}, out);
}

template <class C>
void literal_spans(Text<C> text, Spans& out) {
  // The e-mail scan of each run of non-white space that holds an "@" finds
  // what one scan of the whole text finds: white space is neither a local
  // nor a domain character, so no scan crosses it.
  auto add = [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); };
  each_email(text, 0, text.size, add);
  each_trimmed_uri(text, add);
}

template <class C>
void mark_literal_spans(Text<C> text, std::uint8_t* out) {
  auto mark = [&](std::size_t s, std::size_t e) { std::memset(out + s, 1, e - s); };
  each_email(text, 0, text.size, mark);
  each_trimmed_uri(text, mark);
}

template <class C>
void protected_mask(Text<C> text, std::vector<std::uint8_t>& out) {
  out.assign(text.size, 0);
  mark_literal_spans(text, out.data());
}

template <class C>
void occurrences(Text<C> text, const std::u32string& needle, Spans& out) {
  const std::size_t m = needle.size();
  const std::size_t n = text.size;
  if (m == 0 || m > n) return;
  const char32_t first = needle[0];
  if (first > std::numeric_limits<C>::max()) return;  // no code unit of the text holds it
  const UnitsOf<C> first_unit(first, first);
  Finder<C, UnitsOf<C>> finder(text.data, n, first_unit);
  if (m == 1) {
    Poll poll;
    std::size_t stepped = 0;
    for (std::size_t i = finder.next(0); i < n; i = finder.next(i + 1)) {
      poll.step(i + 1 - stepped);
      stepped = i + 1;
      out.emplace_back(i, i + 1);
    }
    return;
  }
  std::vector<std::size_t> fail;
  failure_table(needle, fail);
  Poll poll;
  std::size_t stepped = 0;  // the positions before it are stepped
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (k == 0) {
      i = finder.next(i);
      if (i == n) break;
    }
    poll.step(i + 1 - stepped);
    stepped = i + 1;
    const char32_t c = text[i];
    while (k > 0 && c != needle[k]) k = fail[k - 1];
    if (c == needle[k]) ++k;
    if (k == m) {
      out.emplace_back(i + 1 - m, i + 1);
      k = 0;  // the next search starts at the end of this occurrence
    }
  }
}

namespace {

// Stages span k of pieces.spans (see StagedPieces).
template <class C>
void stage_piece(Text<C> text, StagedPieces& pieces, std::size_t k) {
  const Span span = pieces.spans[k];
  const std::size_t end = std::min(span.second, text.size);
  const std::size_t start = std::min(span.first, end);
  char32_t top = 0;
  for (std::size_t i = start; i < end; ++i) top = std::max(top, static_cast<char32_t>(text.data[i]));
  const std::size_t width = top < 0x100 ? 1 : top < 0x10000 ? 2 : 4;
  std::vector<std::uint8_t>& bytes = pieces.bytes;
  const std::size_t at = bytes.size();
  bytes.resize(at + (end - start) * width);
  std::uint8_t* to = bytes.data() + at;
  const C* from = text.data + start;
  if (width == sizeof(C)) {
    std::memcpy(to, from, (end - start) * sizeof(C));
  } else if (width == 1) {
    for (std::size_t i = 0; i < end - start; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
  } else if (width == 2) {
    for (std::size_t i = 0; i < end - start; ++i) {
      const auto unit = static_cast<std::uint16_t>(from[i]);
      std::memcpy(to + 2 * i, &unit, 2);
    }
  } else {
    for (std::size_t i = 0; i < end - start; ++i) {
      const auto unit = static_cast<std::uint32_t>(from[i]);
      std::memcpy(to + 4 * i, &unit, 4);
    }
  }
  pieces.tops.push_back(top);
  pieces.offsets.push_back(at);
}

// protected_token_spans, calling final(k) for each span k of `out` once it
// can change no more, soon after the scan passed it.
template <class C, class Final>
void select_protected(Text<C> text, const Spans& explicit_spans, Spans& out, Final&& final) {
  // The candidates: the explicit spans, the literal spans (the e-mail spans,
  // then the URI spans, each by start) and the currency, date and number
  // matches, which the numeric scan yields by start.  The literal scans run
  // alongside the numeric one, a match ahead of it at most, so that the
  // three read the same stretch of text while it is in the caches.
  Spans explicit_sorted(explicit_spans);
  std::sort(explicit_sorted.begin(), explicit_sorted.end());
  const Span* next_explicit = explicit_sorted.data();
  const Span* const explicit_end = next_explicit + explicit_sorted.size();
  EmailStream<C> emails(text, 0, text.size);
  TrimmedUriStream<C> uris(text);
  Selection selection(out);
  // Hands on every explicit and literal span that starts at or before limit.
  auto drain = [&](std::size_t limit) {
    for (;;) {
      std::size_t start = npos;
      if (next_explicit != explicit_end) start = next_explicit->first;
      if (!emails.done()) start = std::min(start, emails.front().first);
      if (!uris.done()) start = std::min(start, uris.front().first);
      if (start == npos || start > limit) return;
      for (; next_explicit != explicit_end && next_explicit->first == start; ++next_explicit)
        selection.add(start, next_explicit->second);
      for (; !emails.done() && emails.front().first == start; emails.advance())
        selection.add(start, emails.front().second);
      for (; !uris.done() && uris.front().first == start; uris.advance())
        selection.add(start, uris.front().second);
    }
  };
  // Every span but the last one taken is final.
  std::size_t finished = 0;
  auto finish = [&](std::size_t count) {
    for (; finished < count; ++finished) final(finished);
  };
  each_numeric(text, NumericWanted{true, true, true}, [&](std::size_t s, std::size_t e) {
    drain(s);
    selection.add(s, e);
    if (out.size() > finished + 1) finish(out.size() - 1);
  });
  drain(npos);
  finish(out.size());
}

}  // namespace

template <class C>
void protected_token_spans(Text<C> text, const Spans& explicit_spans, Spans& out) {
  select_protected(text, explicit_spans, out, [](std::size_t) {});
}

template <class C>
void protected_token_pieces(Text<C> text, const Spans& explicit_spans, StagedPieces& out) {
  select_protected(text, explicit_spans, out.spans, [&](std::size_t k) { stage_piece(text, out, k); });
}

namespace {

// The staged text of piece k: its bytes and its width (1, 2 or 4 bytes a
// code point, the narrowest that holds it).  Equal texts have equal bytes
// and widths.
struct PieceBytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t width;
};

PieceBytes piece_bytes(const StagedPieces& pieces, std::size_t k) {
  const std::size_t start = pieces.offsets[k];
  const std::size_t end = k + 1 < pieces.offsets.size() ? pieces.offsets[k + 1] : pieces.bytes.size();
  const char32_t top = pieces.tops[k];
  return PieceBytes{pieces.bytes.data() + start, end - start, top < 0x100 ? 1u : top < 0x10000 ? 2u : 4u};
}

std::uint32_t piece_hash(PieceBytes piece) {
  std::uint64_t h = 0xcbf29ce484222325u ^ (piece.size * 4 + piece.width);
  for (std::size_t i = 0; i < piece.size; ++i) h = (h ^ piece.data[i]) * 0x100000001b3u;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  return static_cast<std::uint32_t>(h >> 32);
}

bool same_piece(PieceBytes a, PieceBytes b) {
  return a.size == b.size && a.width == b.width && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

}  // namespace

void missing_pieces(const StagedPieces& original, const StagedPieces& revised,
                    std::vector<std::size_t>& out) {
  // Open addressing over the distinct texts of the revised pieces: each slot
  // names its first piece (plus one; zero is empty), its count and its hash.
  struct Slot {
    std::size_t piece = 0;
    std::size_t count = 0;
    std::uint32_t hash = 0;
  };
  const std::size_t available = revised.spans.size();
  std::size_t capacity = 16;
  while (capacity < 2 * available) capacity *= 2;
  std::vector<Slot> slots(capacity);
  const std::size_t last = capacity - 1;
  Poll poll;
  for (std::size_t k = 0; k < available; ++k) {
    const PieceBytes piece = piece_bytes(revised, k);
    poll.step(piece.size + 1);
    const std::uint32_t h = piece_hash(piece);
    for (std::size_t i = h & last;; i = (i + 1) & last) {
      Slot& slot = slots[i];
      if (slot.piece == 0) {
        slot = Slot{k + 1, 1, h};
        break;
      }
      if (slot.hash == h && same_piece(piece_bytes(revised, slot.piece - 1), piece)) {
        ++slot.count;
        break;
      }
    }
  }
  for (std::size_t k = 0; k < original.spans.size(); ++k) {
    const PieceBytes piece = piece_bytes(original, k);
    poll.step(piece.size + 1);
    const std::uint32_t h = piece_hash(piece);
    bool taken = false;
    for (std::size_t i = h & last;; i = (i + 1) & last) {
      Slot& slot = slots[i];
      if (slot.piece == 0) break;
      if (slot.hash == h && same_piece(piece_bytes(revised, slot.piece - 1), piece)) {
        if (slot.count > 0) {
          --slot.count;
          taken = true;
        }
        break;
      }
    }
    if (!taken) out.push_back(k);
  }
}

#define APT_INSTANTIATE(C)                                                              \
  template bool is_valid_email_span<C>(Text<C>, std::size_t, std::size_t, std::size_t); \
  template void email_spans<C>(Text<C>, std::size_t, std::size_t, Spans&);              \
  template void literal_spans<C>(Text<C>, Spans&);                                      \
  template void protected_mask<C>(Text<C>, std::vector<std::uint8_t>&);                 \
  template void mark_literal_spans<C>(Text<C>, std::uint8_t*);                          \
  template void uri_matches<C>(Text<C>, Spans&);                                        \
  template void currency_matches<C>(Text<C>, Spans&);                                   \
  template void date_matches<C>(Text<C>, Spans&);                                       \
  template void number_matches<C>(Text<C>, Spans&);                                     \
  template void occurrences<C>(Text<C>, const std::u32string&, Spans&);                 \
  template void protected_token_spans<C>(Text<C>, const Spans&, Spans&);                \
  template void protected_token_pieces<C>(Text<C>, const Spans&, StagedPieces&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE
#undef APT_INLINE

}  // namespace apt::core
