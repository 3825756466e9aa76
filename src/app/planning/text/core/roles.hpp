// The section role assignment: its phrase search and its passes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/interrupt.hpp"
#include "base/text.hpp"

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
  struct SearchState {
    std::uint32_t stop = 0;
    std::uint32_t found = 0;
    bool after_word = false;  // the code point before the next position is a word character
    bool done = false;        // a table of `stop` was found, or every table
  };
  // Searches the start positions [0, to) of `key`, where to <= key.size + 1
  // (position key.size: the end of the key).
  template <class C>
  std::uint32_t search(Text<C> key, std::size_t to, SearchState& state, Poll& poll) const;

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

// A first section may be a hook when it is short enough: at most
// kHookMaxLength code points, or an estimate of at most kHookMaxSeconds.
inline constexpr std::size_t kHookMaxLength = 180;
inline constexpr long kHookMaxSeconds = 6;

// The phrase tables of the role passes.
struct RoleTables {
  RoleTables(PhraseSet::Table call_to_action, PhraseSet::Table climax, PhraseSet::Table hook,
             PhraseSet::Table conclusion);

  PhraseSet call_to_action;
  PhraseSet climax;
  PhraseSet hook;
  PhraseSet conclusion;
  PhraseSet classify;  // call to action (bit 0) and climax (bit 1), searched in one pass
};

// The first pass for one section: call_to_action when its key holds a call
// to action phrase, else climax when it holds a climax phrase, else none.
template <class C>
Role phrase_role(Text<C> text, const RoleTables& tables, Poll& poll);

// Whether a first section draws attention: it holds "?" or "!", or its key,
// leading white space dropped, begins with a hook prefix.
template <class C>
bool attention_marker(Text<C> text, const RoleTables& tables, Poll& poll);

// Whether the key of `text` holds a conclusion phrase.
template <class C>
bool concludes(Text<C> text, const RoleTables& tables, Poll& poll);

// The role of each of `count` sections, in `roles`: call to action or climax
// by phrase; hook for a first section still open that draws attention and is
// short enough; conclusion for the last section that is not a call to action,
// when still open and holding a conclusion phrase; then complete_roles.
//
// `visit(i, f)` returns f(Text<C>) for the text of section i.
// `short_first(attention)` answers, for a first section longer than
// kHookMaxLength, whether its estimate is at most kHookMaxSeconds: true,
// false, or nullopt to stop (assign_roles then returns false).  It is asked
// only then, whether or not the section draws attention (`attention`: when
// it does not, the answer is not used).
template <class Visit, class ShortFirst>
bool assign_roles(std::size_t count, Visit&& visit, ShortFirst&& short_first, const RoleTables& tables,
                  std::vector<Role>& roles, Poll& poll) {
  roles.assign(count, Role::none);
  for (std::size_t i = 0; i < count; ++i) {
    poll.step(64);
    roles[i] = visit(i, [&](auto text) { return phrase_role(text, tables, poll); });
  }
  if (count > 0 && roles[0] == Role::none) {
    const bool attention = visit(0, [&](auto text) { return attention_marker(text, tables, poll); });
    bool fits = visit(0, [](auto text) { return text.size <= kHookMaxLength; });
    if (!fits) {
      const std::optional<bool> answer = short_first(attention);
      if (!answer) return false;
      fits = *answer;
    }
    if (attention && fits) roles[0] = Role::hook;
  }
  const std::size_t last = conclusion_index(roles);
  if (last < count && roles[last] == Role::none &&
      visit(last, [&](auto text) { return concludes(text, tables, poll); }))
    roles[last] = Role::conclusion;
  complete_roles(roles);
  return true;
}

}  // namespace apt::core
