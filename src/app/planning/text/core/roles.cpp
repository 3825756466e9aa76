#include "core/roles.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/primitives.hpp"
#include "core/unicode.hpp"

namespace apt::core {

namespace {

// uni::is_word for the Basic Multilingual Plane as a bitmap (8 KiB), so the
// scan needs no table call per code point.
class WordBits {
 public:
  WordBits() {
    for (char32_t c = 0; c < 0x10000; ++c)
      if (uni::is_word(c)) bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  bool operator()(char32_t c) const {
    if (c < 0x10000) return (bits_[c >> 6] >> (c & 63)) & 1;
    return uni::is_word(c);
  }

 private:
  std::uint64_t bits_[0x10000 / 64] = {};
};

const WordBits& word_bits() {
  static const WordBits bits;
  return bits;
}

inline unsigned low_byte(char32_t c) { return static_cast<unsigned>(c & 0xFF); }

// Appends the key of text[from:to] to `out`; `from` and `to` lie before code
// points NFC leaves alone (or at the ends), so the range folds on its own.
template <class C>
void append_folded(Text<C> text, std::size_t from, std::size_t to, std::vector<char32_t>& out, Poll& poll) {
  // Written through a pointer into room made ahead (most code points give
  // one); the vector is cut to the key's length at the end.
  std::size_t n = out.size();
  out.resize(n + (to - from) + 16);
  char32_t* data = out.data();
  auto room = [&](std::size_t more) {
    if (n + more <= out.size()) return;
    out.resize(std::max(out.size() + out.size() / 2, n + more));
    data = out.data();
  };
  std::u32string folded;
  std::u32string stretch;
  auto put = [&](char32_t c) { fold_code_point(c, folded, [&](char32_t d) { data[n++] = d; }, room); };
  // As uni::append_nfc, stretch by stretch: a code point that NFC may
  // change is normalised together with the code point before it (unless
  // that one was normalised already) and the flagged ones after it; nothing
  // outside the stretch interacts with it.  Its key replaces the key of the
  // code point before it.
  std::size_t previous_out = n;  // where the key of text[i - 1] begins
  std::size_t i = from;
  while (i < to) {
    if ((i & 4095) == 4095) poll.step(4096);
    room(1);
    const char32_t c = text[i];
    if (!uni::nfc_check(c)) {
      previous_out = n;
      put(c);
      ++i;
      continue;
    }
    std::size_t start = i;
    if (i > from && !uni::nfc_check(text[i - 1])) {
      start = i - 1;
      n = previous_out;
    }
    std::size_t end = i + 1;
    while (end < to && uni::nfc_check(text[end])) ++end;
    poll.step(end - i);
    stretch.clear();
    uni::append_nfc(text.data + start, end - start, stretch);
    for (const char32_t s : stretch) {
      room(1);
      put(s);
    }
    i = end;
  }
  out.resize(n);
}

}  // namespace

PhraseSet::PhraseSet(std::vector<Table> tables) {
  for (std::size_t t = 0; t < tables.size() && t < 32; ++t) {
    const std::uint32_t bit = std::uint32_t{1} << t;
    all_tables_ |= bit;
    for (std::u32string& phrase : tables[t]) {
      if (phrase.empty())
        empty_tables_ |= bit;
      else {
        longest_ = std::max(longest_, phrase.size());
        entries_.push_back(Entry{std::move(phrase), bit});
      }
    }
  }
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return low_byte(a.phrase[0]) < low_byte(b.phrase[0]);
  });
  std::size_t e = 0;
  for (unsigned b = 0; b < 256; ++b) {
    bucket_[b] = static_cast<std::uint32_t>(e);
    while (e < entries_.size() && low_byte(entries_[e].phrase[0]) == b) ++e;
  }
  bucket_[256] = static_cast<std::uint32_t>(e);
}

template <class C>
std::uint32_t PhraseSet::search(Text<C> key, std::size_t to, SearchState& state, Poll& poll) const {
  const WordBits& is_word = word_bits();
  const std::size_t n = key.size;
  std::uint32_t found = state.found;
  bool after_word = state.after_word;  // whether key[p - 1] is a word character
  for (std::size_t p = 0; p < to; ++p) {
    if ((p & 4095) == 4095) poll.step(4096);
    const bool at_end = p == n;
    const char32_t c = at_end ? 0 : key[p];
    const bool word = !at_end && is_word(c);
    if (!after_word) {
      if (!word) found |= empty_tables_;
      if (!at_end) {
        const std::size_t room = n - p;
        const std::uint32_t last = bucket_[low_byte(c) + 1];
        for (std::uint32_t e = bucket_[low_byte(c)]; e < last; ++e) {
          const Entry& entry = entries_[e];
          const std::u32string& phrase = entry.phrase;
          const std::size_t m = phrase.size();
          if ((found & entry.table_bit) || phrase[0] != c || m > room) continue;
          std::size_t j = 1;
          while (j < m && key[p + j] == phrase[j]) ++j;
          if (j == m && (m == room || !is_word(key[p + m]))) found |= entry.table_bit;
        }
      }
      if ((found & state.stop) || found == all_tables_) {
        state.done = true;
        return state.found = found;
      }
    }
    after_word = word;
  }
  state.after_word = after_word;
  return state.found = found;
}

template <class C>
std::uint32_t PhraseSet::found_in(Text<C> key, std::uint32_t stop, Poll& poll) const {
  SearchState state;
  state.stop = stop;
  return search(key, key.size + 1, state, poll);
}

template <class C>
std::uint32_t PhraseSet::found_in_key_of(Text<C> text, std::uint32_t stop, Poll& poll) const {
  // The key is folded a stretch of about kChunk code points at a time, cut
  // before a code point NFC leaves alone (so each stretch folds on its own).
  // A start position is searched once the key holds the longest phrase and
  // the code point after it beyond it; the rest waits for the next stretch.
  constexpr std::size_t kChunk = std::size_t{1} << 14;
  std::vector<char32_t> window;
  SearchState state;
  state.stop = stop;
  std::size_t from = 0;
  for (;;) {
    std::size_t to = std::min(from + kChunk, text.size);
    while (to < text.size && uni::nfc_check(text[to])) ++to;
    append_folded(text, from, to, window, poll);
    const bool last = to == text.size;
    const Text<char32_t> key{window.data(), window.size()};
    const std::size_t settled = last ? key.size + 1 : (key.size > longest_ ? key.size - longest_ : 0);
    search(key, settled, state, poll);
    if (state.done || last) return state.found;
    window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(settled));
    from = to;
  }
}

template <class C>
bool PhraseSet::prefix_of_key_of(Text<C> text, Poll& poll) const {
  // Only the start of the key matters: fold stretches until it holds the
  // longest phrase.
  constexpr std::size_t kChunk = 256;
  std::vector<char32_t> key;
  std::size_t from = 0;
  while (from < text.size && key.size() <= longest_) {
    std::size_t to = std::min(from + kChunk, text.size);
    while (to < text.size && uni::nfc_check(text[to])) ++to;
    append_folded(text, from, to, key, poll);
    from = to;
  }
  return prefix_of(Text<char32_t>{key.data(), key.size()});
}

template <class C>
bool PhraseSet::prefix_of(Text<C> text) const {
  if (empty_tables_) return true;
  if (text.empty()) return false;
  const char32_t c = text[0];
  for (std::uint32_t e = bucket_[low_byte(c)]; e < bucket_[low_byte(c) + 1]; ++e) {
    const std::u32string& phrase = entries_[e].phrase;
    const std::size_t m = phrase.size();
    if (phrase[0] != c || m > text.size) continue;
    std::size_t j = 1;
    while (j < m && text[j] == phrase[j]) ++j;
    if (j == m) return true;
  }
  return false;
}

template <class C>
bool fold_key(Text<C> text, std::vector<char32_t>& buffer, std::size_t& length, Poll& poll) {
  buffer.clear();
  append_folded(text, 0, text.size, buffer, poll);
  length = buffer.size();
  return true;
}

std::size_t conclusion_index(const std::vector<Role>& roles) {
  for (std::size_t i = roles.size(); i > 0; --i)
    if (roles[i - 1] != Role::call_to_action) return i - 1;
  return roles.size();
}

void complete_roles(std::vector<Role>& roles) {
  bool context_open = roles.size() >= 2;
  for (Role& role : roles) {
    if (role != Role::none) continue;
    if (context_open) {
      role = Role::context;
      context_open = false;
    } else {
      role = Role::development;
    }
  }
}

RoleTables::RoleTables(PhraseSet::Table call_to_action_phrases, PhraseSet::Table climax_phrases,
                       PhraseSet::Table hook_prefixes, PhraseSet::Table conclusion_phrases)
    : call_to_action({call_to_action_phrases}),
      climax({climax_phrases}),
      hook({std::move(hook_prefixes)}),
      conclusion({std::move(conclusion_phrases)}),
      classify({std::move(call_to_action_phrases), std::move(climax_phrases)}) {}

namespace {
constexpr std::uint32_t kFirstTable = 1;
constexpr std::uint32_t kSecondTable = 2;
}  // namespace

template <class C>
Role phrase_role(Text<C> text, const RoleTables& tables, Poll& poll) {
  // One pass finds both tables; the climax answer counts only without a call
  // to action, so the search stops at the first call to action phrase.
  const std::uint32_t found = tables.classify.found_in_key_of(text, kFirstTable, poll);
  if (found & kFirstTable) return Role::call_to_action;
  if (found & kSecondTable) return Role::climax;
  return Role::none;
}

template <class C>
bool attention_marker(Text<C> text, const RoleTables& tables, Poll& poll) {
  for (std::size_t i = 0; i < text.size; ++i) {
    if ((i & 4095) == 4095) poll.step(4096);
    if (text[i] == '?' || text[i] == '!') return true;
  }
  std::size_t first = 0;
  while (first < text.size && uni::is_space(text[first])) ++first;
  return tables.hook.prefix_of_key_of(text.sub(first, text.size), poll);
}

template <class C>
bool concludes(Text<C> text, const RoleTables& tables, Poll& poll) {
  return tables.conclusion.found_in_key_of(text, kFirstTable, poll) != 0;
}

#define APT_INSTANTIATE(C)                                                                   \
  template std::uint32_t PhraseSet::found_in<C>(Text<C>, std::uint32_t, Poll&) const;        \
  template std::uint32_t PhraseSet::found_in_key_of<C>(Text<C>, std::uint32_t, Poll&) const; \
  template bool PhraseSet::prefix_of_key_of<C>(Text<C>, Poll&) const;                        \
  template bool PhraseSet::prefix_of<C>(Text<C>) const;                                      \
  template bool fold_key<C>(Text<C>, std::vector<char32_t>&, std::size_t&, Poll&);           \
  template Role phrase_role<C>(Text<C>, const RoleTables&, Poll&);                           \
  template bool attention_marker<C>(Text<C>, const RoleTables&, Poll&);                      \
  template bool concludes<C>(Text<C>, const RoleTables&, Poll&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
APT_INSTANTIATE(char32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
