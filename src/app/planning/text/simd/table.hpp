// The vector passes of the core, one table of them for each instruction set.
//
// Every pass that reads a text a vector at a time is written once, in
// passes.hpp, against a lane type (lanes_sse2.hpp says what one offers); each
// instruction set's unit (avx2.cpp, sse2.cpp, neon.cpp, scalar.cpp) compiles
// them with its own compiler flags for the three storage widths and fills
// one Table.  The core calls a pass through the table chosen at import, a
// stretch of text at a time, so the call costs nothing against the pass; the
// passes that run once a token, a piece or a gap it runs inline, over the
// lanes every processor of the target has (native.hpp).  The loops above
// them never name an instruction set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "simd/pieces.hpp"

namespace apt::core::simd {

// The punctuation marks the revision's spacing steps look for.  The marks
// are ASCII but for the ellipsis.
inline constexpr char32_t kEllipsis = 0x2026;
inline constexpr char32_t kPreMarks[] = {',', '.', '!', '?', ';', ':', '%', kEllipsis};
inline constexpr char32_t kClauseMarks[] = {',', ';', ':'};
inline constexpr char32_t kTerminals[] = {'.', '!', '?', kEllipsis};
enum class MarkSet : std::uint8_t { pre, clause, terminals };

// Where the decimal digits (\d) beyond the ASCII range lie: none below `low`
// and none in [gap_low, gap_high], the widest stretch of the Basic
// Multilingual Plane without one (it holds the Vietnamese letters of Latin
// Extended Additional, the general punctuation and the CJK ideographs).
struct DecimalRanges {
  char32_t low = 0x110000;
  char32_t gap_low = 0x110000;
  char32_t gap_high = 0x110000;
};

// The NFC flags of the Basic Multilingual Plane (uni::nfc_check, one bit a
// code point), whether each block of 256 holds none, and the check of the
// code points beyond the plane.
struct NfcBits {
  std::uint64_t words[1024] = {};
  bool quiet[256] = {};
  bool (*beyond_plane)(char32_t) = nullptr;
};

// Two stretches beyond U+0300 in which the tables flag no code point
// (uni::nfc_check), each [low, high]: the composer's pass passes over them
// as over the units below U+0300.  For Vietnamese text, the letters with
// tones and the general punctuation; an empty stretch is [0, 0].
struct NfcQuiet {
  char32_t low[2] = {0, 0};
  char32_t high[2] = {0, 0};
};

// The two blocks beyond U+0300 that Vietnamese text mostly uses: the letters
// with their tones (U+1E00..U+1EFF) and general punctuation (U+2000..U+20FF).
inline constexpr unsigned kLetterBlock = 0x1E;
inline constexpr unsigned kPunctuationBlock = 0x20;

// The units Finder and the classifying pass take a word of bits for.
inline constexpr std::size_t kBlock = 32;

// The passes over units of type C.  A block is kBlock units from a multiple
// of kBlock; the word of a block has bit i for its unit i.
template <class C>
struct Passes {
  // The classifying pass of the literal scans: words[0][b], words[1][b] and
  // words[2][b] for the blocks [first, last) (1 <= first, every block whole)
  // hold the candidates of the digits, "@" and the URI triggers (see
  // vector_search.hpp's Decimals, UnitsOf and UriTriggers); true when one of
  // their units is a surrogate (U+D800 to U+DFFF).
  bool (*candidates)(const C* data, std::size_t first, std::size_t last, std::uint32_t* const* words,
                     const DecimalRanges& decimals);
  // The words of one search for the blocks [first, last), out[0] for
  // `first`; the blocks lie whole in the text, and from block 1 on for the
  // URI triggers, which read the unit before.
  void (*digit_words)(const C* data, std::size_t first, std::size_t last, std::uint32_t* out,
                      const DecimalRanges& decimals);
  void (*unit_words)(const C* data, std::size_t first, std::size_t last, std::uint32_t* out, char32_t a,
                     char32_t b);
  void (*uri_words)(const C* data, std::size_t first, std::size_t last, std::uint32_t* out);
  // Whether data[0, n) holds a surrogate.
  bool (*surrogate)(const C* data, std::size_t n);
  // The NFC flags (bit 0) of the units of data[0, n) or-ed together, looked
  // up only in the vectors with a unit that is not quiet for sure.
  std::uint64_t (*nfc_flags)(const C* data, std::size_t n, const NfcBits& bits);
  // Bit k of bits[k / 64] for each k < n where data[k] is U+0300 or above
  // and outside the quiet stretches: every unit NFC may change or join to
  // what precedes it, and some more (the bits past n in the last word are
  // 0).  The composer copies the units between them a run at a time.
  void (*nfc_marks)(const C* data, std::size_t n, const NfcQuiet& quiet, std::uint64_t* bits);
  // The first position in [i, stop) where a cluster other than a lone space
  // may start (a unit of 9-13, U+2028 or U+2029, or a space before a space
  // or one of those), or a position before it.
  std::size_t (*skip_lone_spaces)(const C* data, std::size_t i, std::size_t stop);
  // Bit k of bits[k / 64] for each k < n where data[k] is one of the set.
  void (*marks)(const C* data, std::size_t n, MarkSet set, std::uint64_t* bits);
  // From p over whole vectors up to n: the first position whose unit lies
  // outside 0x21..0x7E, or where fewer than a vector's units are left.
  std::size_t (*printable_end)(const C* data, std::size_t p, std::size_t n);
  // The same over the ASCII domain characters [0-9A-Za-z.-] up to `end`,
  // `dot` set when a "." was passed.
  std::size_t (*ascii_domain_end)(const C* data, std::size_t p, std::size_t end, bool& dot);
  // Bit i where data[p + i] is "." (in `dots`) or, with `hyphens`, "-" (in
  // *hyphens), for i < n <= 64; false when a vector would reach past size.
  bool (*dot_hyphen_marks)(const C* data, std::size_t size, std::size_t p, std::size_t n, std::uint64_t& dots,
                           std::uint64_t* hyphens);
  // Stages the `count` pieces of `spans` (see protected.cpp's stage_piece)
  // into `to`, the first at byte `offset` of the staged bytes: their records
  // into out[0, count); the bytes written.  `to` has room for the pieces'
  // units at sizeof(C) bytes each and 32 bytes past them.
  std::size_t (*stage)(const C* data, std::size_t size, const Span* spans, std::size_t count,
                       std::uint8_t* to, std::size_t offset, StagedPiece* out);
};

struct Table {
  const char* name;
  Passes<std::uint8_t> bytes;
  Passes<std::uint16_t> units16;
  Passes<std::uint32_t> units32;
};

// The tables, each defined by its own unit (only where the target has the
// instruction set).
const Table& avx2_table();
const Table& sse2_table();
const Table& neon_table();
const Table& scalar_table();

// The implementations this processor runs, the preferred first.
std::vector<std::string> available();

// Makes `name` (one of available()) the table in use: false, nothing
// changed, when it is not.  The first one of available() is in use until
// then.
bool choose(const std::string& name);

namespace detail {
extern std::atomic<const Table*> g_active;
const Table& first_use();
}  // namespace detail

// The table in use.
inline const Table& active() {
  const Table* table = detail::g_active.load(std::memory_order_relaxed);
  return table != nullptr ? *table : detail::first_use();
}

template <class C>
inline const Passes<C>& passes() {
  const Table& table = active();
  if constexpr (sizeof(C) == 1)
    return table.bytes;
  else if constexpr (sizeof(C) == 2)
    return table.units16;
  else
    return table.units32;
}

}  // namespace apt::core::simd
