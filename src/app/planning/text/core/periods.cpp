// The period rules and their tables (core/periods.hpp).
#include "core/periods.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "core/primitives.hpp"
#include "core/unicode.hpp"

namespace apt::core {

namespace {

// Whether the key of text[start:end] is one of the abbreviations.
template <class C>
bool word_is_abbreviation(Text<C> text, std::size_t start, std::size_t end,
                          const SegmentationTables& tables) {
  const Text<C> word = text.sub(start, end);
  bool needs_nfc = false;
  for (std::size_t i = 0; i < word.size; ++i)
    if (word[i] >= 0x300 && (uni::flags(word[i]) & uni::kNfcCheck)) needs_nfc = true;
  // Only a word holding a code point flagged by kNfcCheck pays for the heap string of append_key;
  // other words are folded on the stack below.
  if (needs_nfc) {
    std::u32string key;
    append_key(word, key);
    return tables.is_abbreviation(key.data(), key.size());
  }
  // Case folding never shortens a word: a key longer than the longest
  // abbreviation is none.
  const std::size_t longest = tables.longest_abbreviation();
  if (word.size > longest) return false;
  // A word has at most 33 code points (previous_token) and each folds to at
  // most three.
  char32_t key[128];
  // At most 33 * 3 = 99 code points can arrive, so 128 slots suffice. Capping at the longest entry
  // also ends the folding as soon as the key outgrows every abbreviation.
  const std::size_t room = std::min(longest, std::size(key));
  std::size_t size = 0;
  bool fits = true;
  std::u32string scratch;
  for (std::size_t i = 0; i < word.size && fits; ++i) {
    fold_code_point(
        word[i], scratch,
        [&](char32_t d) {
          if (size < room)
            key[size++] = d;
          else
            fits = false;
        },
        kRoomMade);
  }
  // When the key did not fit, its stored part is only a prefix and might equal a shorter entry, so
  // it must not be looked up.
  return fits && tables.is_abbreviation(key, size);
}

}  // namespace

SegmentationTables::CharSet::CharSet(std::u32string chars) {
  for (char32_t c : chars) {
    // Two 64-bit words cover ASCII: "]" (93) sets bit 29 of word 1.
    if (c < 128)
      ascii_[c >> 6] |= std::uint64_t{1} << (c & 63);
    else
      others_.push_back(c);
  }
}

SegmentationTables::SegmentationTables(std::vector<std::u32string> abbreviations, std::u32string closing,
                                       std::u32string safe_split)
    : abbreviations_(std::move(abbreviations)),
      closing_(std::move(closing)),
      safe_split_(std::move(safe_split)) {
  // is_abbreviation searches by bisection, so the entries must stay in this order, which is the
  // one its comparison uses.
  std::sort(abbreviations_.begin(), abbreviations_.end());
  for (const std::u32string& entry : abbreviations_) longest_ = std::max(longest_, entry.size());
}

bool SegmentationTables::is_abbreviation(const char32_t* key, std::size_t size) const {
  if (size > longest_ || abbreviations_.empty()) return false;
  return std::binary_search(abbreviations_.begin(), abbreviations_.end(), std::u32string_view(key, size),
                            [](std::u32string_view a, std::u32string_view b) { return a < b; });
}

template <class C>
Span previous_token(Text<C> text, std::size_t index, const SegmentationTables& tables) {
  // At most 32 characters before index are read, which bounds the cost per period; a longer word
  // is cut and its token starts inside it.
  const std::size_t lower = index > 32 ? index - 32 : 0;
  std::size_t start = index;
  while (start > lower && !uni::is_space(text[start - 1])) --start;
  // The token takes in the character at index itself, so index must be below text.size. A token
  // made only of closing characters shrinks to an empty span.
  std::size_t end = index + 1;
  while (start < end && tables.is_closing(text[start])) ++start;
  while (end > start && tables.is_closing(text[end - 1])) --end;
  return {start, end};
}

template <class C>
bool is_protected_period(Text<C> text, std::size_t index, Mask protected_mask,
                         const SegmentationTables& tables) {
  const std::size_t n = text.size;
  const bool has_previous = index > 0;
  const bool has_following = index + 1 < n;
  const char32_t previous = has_previous ? text[index - 1] : 0;
  const char32_t following = has_following ? text[index + 1] : 0;
  // The order of these tests matters. In "a..." the first two periods are protected by the one
  // that follows, and the last returns false before the abbreviation and initial tests can see it.
  if (protected_mask[index]) return true;
  if (has_previous && has_following && uni::is_digit(previous) && uni::is_digit(following)) return true;
  if (has_following && following == '.') return true;
  if (has_previous && previous == '.') return false;

  const Span word = previous_token(text, index, tables);
  if (word_is_abbreviation(text, word.first, word.second, tables)) return true;

  // A single letter (with up to eight combining marks) standing as a word.
  const auto signed_index = static_cast<long long>(index);
  long long letter_index = signed_index - 1;
  // Signed, because the scan may step to -1 when only marks precede the period. For index 20 the
  // limit is 11: positions 19 down to 12 may be marks, and 11 must then hold the letter.
  const long long combining_limit = std::max(-1LL, signed_index - 9);
  while (letter_index > combining_limit && uni::is_mark(text[static_cast<std::size_t>(letter_index)]))
    --letter_index;
  const bool is_initial =
      letter_index >= 0 && uni::is_letter(text[static_cast<std::size_t>(letter_index)]) &&
      (letter_index == 0 || !uni::is_token(text[static_cast<std::size_t>(letter_index - 1)]));
  if (!is_initial) return false;

  std::size_t next_index = index + 1;
  // Looks at no more than 32 characters after the period.
  const std::size_t next_limit = std::min(index + 33, n);
  while (next_index < next_limit && (uni::is_space(text[next_index]) || tables.is_closing(text[next_index])))
    ++next_index;
  // "J. Smith" is protected, "b. then" is not; reaching the limit or the end of the text also
  // gives false.
  return next_index < next_limit && uni::is_upper(text[next_index]);
}

#define APT_INSTANTIATE(C)                                                          \
  template Span previous_token<C>(Text<C>, std::size_t, const SegmentationTables&); \
  template bool is_protected_period<C>(Text<C>, std::size_t, Mask, const SegmentationTables&);
// The templates are defined in this source file, so each storage width that callers use has to be
// instantiated here.
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
