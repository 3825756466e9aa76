// Character facts of the host interpreter, from tables generated at build time
// (tools/gen_unicode.py).  No Python here: the binding checks at import that
// the host's Unicode version is the one the tables were made from.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace apt::uni {

enum Flag : std::uint16_t {
  kSpace = 1 << 0,        // str.isspace (re: \s)
  kDecimal = 1 << 1,      // str.isdecimal (re: \d)
  kDigit = 1 << 2,        // str.isdigit
  kUpper = 1 << 3,        // str.isupper
  kAlnum = 1 << 4,        // str.isalnum (re: \w together with "_")
  kLetter = 1 << 5,       // general category L*
  kMark = 1 << 6,         // general category M*
  kNumber = 1 << 7,       // general category N*
  kNfcCheck = 1 << 8,     // a string holding it may change under NFC
  kFolds = 1 << 9,        // str.casefold changes it
  kDecomposes = 1 << 10,  // has a canonical decomposition (Hangul syllables aside)
};

// The generated flag tables (unicode.cpp): a two-stage lookup by blocks of
// 1 << kFlagShift code points.  Declared here so that every lookup is an
// inline load, not a call.
namespace tables {
inline constexpr unsigned kFlagShift = 8;
extern const std::uint16_t kFlagIndex[0x110000 >> kFlagShift];
extern const std::uint16_t kFlagData[];
}  // namespace tables

// c < 0x110000
inline std::uint16_t flags(char32_t c) {
  return tables::kFlagData[(static_cast<std::size_t>(tables::kFlagIndex[c >> tables::kFlagShift])
                            << tables::kFlagShift) |
                           (c & ((1u << tables::kFlagShift) - 1))];
}

inline bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  return flags(c) & kSpace;
}
inline bool is_decimal(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return flags(c) & kDecimal;
}
inline bool is_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return flags(c) & kDigit;
}
inline bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return flags(c) & kUpper;
}
inline bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return flags(c) & kAlnum;
}
// re's \w for str patterns.
inline bool is_word(char32_t c) { return c == '_' || is_alnum(c); }
// Letters, marks and numbers of any script: the characters words are made of.
inline bool is_token(char32_t c) {
  if (c < 0x80) return is_alnum(c);
  return flags(c) & (kLetter | kMark | kNumber);
}
inline bool is_mark(char32_t c) { return c >= 0x300 && (flags(c) & kMark); }
inline bool is_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return flags(c) & kLetter;
}

// Whether a text holding `c` may change under NFC.  A text without any such
// code point is NFC already.
inline bool nfc_check(char32_t c) { return c >= 0x300 && (flags(c) & kNfcCheck); }

// The canonical combining class (unicodedata.combining).
std::uint8_t combining_class(char32_t c);

// A growable array of code units that are not initialised before they are
// written (a text's worth of them is written once).
template <class U>
class CodeUnits {
 public:
  using value_type = U;
  const U* data() const { return data_.get(); }
  U* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // Empty, with its memory given back.
  void release() {
    data_.reset();
    size_ = capacity_ = 0;
  }
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }
  // Room for `k` more units at the end, to be written.
  U* extend(std::size_t k) {
    if (size_ + k > capacity_) reallocate(std::max(size_ + k, capacity_ + capacity_ / 2 + 64));
    U* at = data_.get() + size_;
    size_ += k;
    return at;
  }
  void truncate(std::size_t n) { size_ = n; }

 private:
  void reallocate(std::size_t n) {
    std::unique_ptr<U[]> fresh(new U[n]);
    if (size_) std::memcpy(fresh.get(), data_.get(), size_ * sizeof(U));
    data_ = std::move(fresh);
    capacity_ = n;
  }
  std::unique_ptr<U[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Appends unicodedata.normalize("NFC", ...) of the `n` code points at `data`
// to `out`.  C is a code unit type of the host's str storage (or char32_t).
// Text that is NFC already is copied; each stretch that may change is
// decomposed, put in canonical order and recomposed.
template <class C>
void append_nfc(const C* data, std::size_t n, std::u32string& out);

// The same, into code units of type U (two or four bytes), setting `changed`
// when the result differs from the text.  False, with part of the result in
// `out`, when a code point of the result does not fit U (NFC of a two-byte
// text can hold astral ones: CJK compatibility ideographs decompose to them).
template <class C, class U>
bool append_nfc(const C* data, std::size_t n, CodeUnits<U>& out, bool& changed);

// unicodedata.normalize("NFC", ...) of the `n` code points at `data` into
// `out`, a caller's array of `capacity` code points (at least
// kShortNfcRoom * n + kShortNfcSlack): their number, or kNoShortNfc when the
// result did not fit.  Without an allocation, for short texts (a token).
inline constexpr std::size_t kShortNfcRoom = 3;  // NFC makes at most three code points of one
inline constexpr std::size_t kShortNfcSlack = 32;
inline constexpr std::size_t kNoShortNfc = static_cast<std::size_t>(-1);
template <class C>
std::size_t nfc_short(const C* data, std::size_t n, char32_t* out, std::size_t capacity);

// Appends str.casefold of one code point to `out` (one to three code points).
void append_casefold(char32_t c, std::u32string& out);

// What a key needs to know of a code point of the BMP, in one load: its
// single-code-point fold as a difference modulo 2^16 (the folds of the BMP
// stay in it), kKeyLong when the fold has several code points, kKeyNfc when
// nfc_check holds, and three of its flags.  A direct table (made at compile
// time from the fold table and the flags).  astral_key_facts gives the same bits beyond the BMP,
// with kKeyLong always (their folds are not differences modulo 2^16).
inline constexpr std::uint32_t kKeyLong = 1u << 16;
inline constexpr std::uint32_t kKeyNfc = 1u << 17;
inline constexpr std::uint32_t kKeyToken = 1u << 18;  // is_token
inline constexpr std::uint32_t kKeyUpper = 1u << 19;  // is_upper
inline constexpr std::uint32_t kKeyDigit = 1u << 20;  // is_digit
namespace tables {
extern const std::array<std::uint32_t, 0x10000> kKeyFacts;
}  // namespace tables
// c < 0x10000
inline std::uint32_t key_facts(char32_t c) { return tables::kKeyFacts[c]; }
// The key_facts bits of the flags `f` of any code point c, kKeyLong aside.
constexpr std::uint32_t key_flag_facts(char32_t c, std::uint16_t f) {
  return ((f & (kLetter | kMark | kNumber)) ? kKeyToken : 0) | ((f & kUpper) ? kKeyUpper : 0) |
         ((f & kDigit) ? kKeyDigit : 0) | ((c >= 0x300 && (f & kNfcCheck)) ? kKeyNfc : 0);
}
inline std::uint32_t astral_key_facts(char32_t c) { return kKeyLong | key_flag_facts(c, flags(c)); }
// key_facts of a code point of a text of code units C.
template <class C>
inline std::uint32_t key_facts_of(char32_t c) {
  if constexpr (sizeof(C) <= 2)
    return key_facts(c);
  else
    return c < 0x10000 ? key_facts(c) : astral_key_facts(c);
}
// The fold of c (c < 0x10000) from its key_facts `e` without kKeyLong.
inline char32_t key_fold(char32_t c, std::uint32_t e) { return (c + e) & 0xFFFF; }

// Whether `c` matches the lower-case literal `literal` in a pattern compiled
// with re.IGNORECASE.  `literal` is an ASCII letter or one of "đồàáă"; any
// other literal matches only itself.
bool ci_match(char32_t c, char32_t literal);
// The class [a-z] under re.IGNORECASE: the ASCII letters and U+0130, U+0131,
// U+017F, U+212A.
bool ci_ascii_letter_slow(char32_t c);
inline bool ci_ascii_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return ci_ascii_letter_slow(c);
}

// The Unicode version the tables were generated from.
const char* tables_version();

}  // namespace apt::uni
