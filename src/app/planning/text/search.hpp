// Title and place phrases, and the ranking of search terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text.hpp"

namespace apt::core {

// What the place-phrase finder needs to know about a token's key.
enum PlaceKind : std::uint8_t {
  kPlacePrefix = 1 << 0,  // one of the one-token place prefixes
  kPlaceThanh = 1 << 1,   // "thành", first word of the two-token prefix
  kPlacePho = 1 << 2,     // "phố", second word of the two-token prefix
};

// The gap between a token and the one before it.
enum GapKind : std::uint8_t {
  kGapTitle = 1 << 0,  // only spaces and dashes (" -–—"), or empty
  kGapStop = 1 << 1,   // holds a sentence mark (".!?;:,") or a line feed
};

// A token as the phrase finders see it.  `start` and `end` lie within the
// text; `gap` describes text[previous.end:start] (unused for the first token).
struct PhraseToken {
  std::size_t start = 0;
  std::size_t end = 0;
  bool capitalised = false;  // the first character of its text is upper case
  std::uint8_t place = 0;    // PlaceKind bits of its key
  std::uint8_t gap = 0;      // GapKind bits
};

// A phrase as a run of tokens: indexes [first, last) into the token list.
using TokenRun = std::pair<std::size_t, std::size_t>;

// PlaceKind bits of a key.
std::uint8_t place_kind(std::u32string_view key);

// Whether a key is one of the stop words.
bool is_stopword(std::u32string_view key);

// Fills the `gap` field of every token.  Linear in the text and the token
// count, whatever the positions (gaps may overlap or be reversed, as Python
// slicing allows).
template <class C>
void mark_gaps(Text<C> text, std::vector<PhraseToken>& tokens);

// Runs of two to four capitalised tokens joined by title gaps, in order.
void title_phrases(const std::vector<PhraseToken>& tokens, std::vector<TokenRun>& out);

// A place prefix with the up to three tokens that follow it, in order.
void place_phrases(const std::vector<PhraseToken>& tokens, std::vector<TokenRun>& out);

// The search terms of `text`, best first, at most `limit` of them, each as
// the span of its written form.
template <class C>
void search_terms(Text<C> text, std::size_t limit, Spans& out);

}  // namespace apt::core
