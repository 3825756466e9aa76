// Title and place phrases, and the ranking of search terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace apt::core {

// What the search knows about a key.
enum KeyKind : std::uint8_t {
  kPlacePrefix = 1 << 0,  // one of the one-token place prefixes
  kPlaceThanh = 1 << 1,   // "thành", first word of the two-token prefix
  kPlacePho = 1 << 2,     // "phố", second word of the two-token prefix
  kStopword = 1 << 3,     // one of the stop words
};

// The gap between a token and the one before it.
enum GapKind : std::uint8_t {
  kGapTitle = 1 << 0,  // only spaces and dashes (" -–—"), or empty
  kGapStop = 1 << 1,   // holds a sentence mark (".!?;:,") or a line feed
};

// The hash of a key the search tables share, also taken a code point at a
// time: start from kKeyHashSeed, key_hash_step each code point, then
// key_hash_finish.
inline constexpr std::uint64_t kKeyHashSeed = 0xcbf29ce484222325u;
inline std::uint64_t key_hash_step(std::uint64_t h, char32_t c) { return (h ^ c) * 0x100000001b3u; }
inline std::uint64_t key_hash_finish(std::uint64_t h) { return h ^ (h >> 29); }
inline std::uint64_t key_hash(const char32_t* key, std::size_t length) {
  std::uint64_t h = kKeyHashSeed;
  for (std::size_t i = 0; i < length; ++i) h = key_hash_step(h, key[i]);
  return key_hash_finish(h);
}

// The words the search compares keys with: the stop words and the one-token
// place prefixes as the module binds them now (each the code points of one
// str, compared as they are), and the two words of the two-token prefix
// "thành phố", which the place rule names itself.
class SearchWords {
 public:
  SearchWords(const std::vector<std::u32string>& stopwords,
              const std::vector<std::u32string>& place_prefixes);

  // KeyKind bits of a key (with its key_hash).
  std::uint8_t kind(const char32_t* key, std::size_t length, std::uint64_t hash) const {
    if (length > longest_) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = hash & mask;; h = (h + 1) & mask) {
      const std::uint32_t id = slots_[h];
      if (id == kNone) return 0;
      const Word& w = words_[id];
      if (w.hash == hash && w.length == length &&
          std::char_traits<char32_t>::compare(arena_.data() + w.offset, key, length) == 0)
        return w.kind;
    }
  }
  std::uint8_t kind(std::u32string_view key) const {
    return kind(key.data(), key.size(), key_hash(key.data(), key.size()));
  }
  // No longer key has a kind.
  std::size_t longest() const { return longest_; }
  // The number of distinct words, and each word with its key_hash and kind.
  std::size_t size() const { return words_.size(); }
  template <class F>
  void each(F&& f) const {
    for (const Word& w : words_) f(arena_.data() + w.offset, w.length, w.hash, w.kind);
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Word {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint64_t hash = 0;
    std::uint8_t kind = 0;
  };
  void add(std::u32string_view word, std::uint8_t kind);

  std::u32string arena_;
  std::vector<Word> words_;
  std::vector<std::uint32_t> slots_;
  std::size_t longest_ = 0;
};

// A token as the phrase finders see it.  `start` and `end` lie within the
// text; `gap` describes text[previous.end:start] (unused for the first token).
struct PhraseToken {
  std::size_t start = 0;
  std::size_t end = 0;
  bool capitalised = false;  // the first character of its text is upper case
  std::uint8_t place = 0;    // KeyKind place bits of its key
  std::uint8_t gap = 0;      // GapKind bits
};

// A phrase as a run of tokens: indexes [first, last) into the token list.
using TokenRun = std::pair<std::size_t, std::size_t>;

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
void search_terms(Text<C> text, std::size_t limit, const SearchWords& words, Spans& out);

}  // namespace apt::core
