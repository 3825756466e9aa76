// Phrase search and role completion of the section role assignment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interrupt.hpp"
#include "text.hpp"

namespace apt::core {

enum class Role : std::uint8_t { none, hook, context, development, climax, conclusion, call_to_action };

// One or more phrase tables (code points), prepared for searching them in one
// pass: which phrase matches does not matter, only which tables have one.
class PhraseSet {
 public:
  using Table = std::vector<std::u32string>;

  PhraseSet() = default;
  explicit PhraseSet(std::vector<Table> tables);  // at most 32 tables

  // The tables (bit i for table i) of which some phrase occurs literally in
  // `key` with no word character (uni::is_word) just before or just after
  // the occurrence.  The search ends as soon as a table of `stop` is found
  // (the bits of the other tables may then be incomplete).  Only positions
  // after a non-word character (or the start) can begin a match; there only
  // the phrases beginning with the code point found are compared.  Steps
  // `poll` by the code points it passes.
  template <class C>
  std::uint32_t found_in(Text<C> key, std::uint32_t stop, Poll& poll) const;

  // found_in(key of `text`), the key (NFC, then case folding) made and
  // searched a stretch at a time: memory in proportion to the stretch, not
  // to the text.
  template <class C>
  std::uint32_t found_in_key_of(Text<C> text, std::uint32_t stop, Poll& poll) const;

  // Whether `text` begins with a phrase of any table (no word-boundary test).
  template <class C>
  bool prefix_of(Text<C> text) const;

  // prefix_of(key of `text`), folding only the start of the text.
  template <class C>
  bool prefix_of_key_of(Text<C> text, Poll& poll) const;

 private:
  struct Entry {
    std::u32string phrase;  // non-empty
    std::uint32_t table_bit;
  };
  std::vector<Entry> entries_;               // by the low byte of the first code point
  std::array<std::uint32_t, 257> bucket_{};  // entries_[bucket_[b], bucket_[b + 1]) have low byte b
  // The search state carried from one stretch of a key to the next.
  struct Scan {
    std::uint32_t stop = 0;
    std::uint32_t found = 0;
    bool after_word = false;  // the code point before the next position is a word character
    bool done = false;        // a table of `stop` was found, or every table
  };
  // Searches the start positions [0, to) of `key`, where to <= key.size + 1
  // (position key.size: the end of the key).
  template <class C>
  std::uint32_t scan(Text<C> key, std::size_t to, Scan& state, Poll& poll) const;

  std::size_t longest_ = 0;         // the longest phrase
  std::uint32_t empty_tables_ = 0;  // tables holding the empty phrase
  std::uint32_t all_tables_ = 0;
};

// The key of `text` (NFC, then case folding), written to the start of
// `buffer` (grown as needed, never shrunk) in one pass; `length` receives its
// length.  Always succeeds (returns true).  Steps `poll` by the code points
// it passes.
template <class C>
bool fold_key(Text<C> text, std::vector<char32_t>& buffer, std::size_t& length, Poll& poll);

// The highest index whose role is not call_to_action, or roles.size().
std::size_t conclusion_index(const std::vector<Role>& roles);

// The last two passes: with two or more sections the first unassigned role
// becomes context; every role still unassigned becomes development.
void complete_roles(std::vector<Role>& roles);

}  // namespace apt::core
