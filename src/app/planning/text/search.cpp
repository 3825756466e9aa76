#include "search.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "primitives.hpp"
#include "unicode.hpp"

namespace apt::core {

namespace {

// Candidates (tokens and phrases) whose text is longer than this are dropped.
constexpr std::size_t kMaxCandidateLength = 200;
// A single token needs a key of at least this many code points.
constexpr std::size_t kMinTokenKeyLength = 3;
// A title phrase has at most this many tokens; a place phrase at most this
// many tokens after its prefix.
constexpr std::size_t kMaxTitleTokens = 4;
constexpr std::size_t kMaxPlaceFollowers = 3;

constexpr std::u32string_view kStopwords[] = {
    U"ai",
    U"anh",
    U"b\u1EA1n",
    U"b\u1EDFi",
    U"cho",
    U"ch\u00FAng",
    U"c\u00E1c",
    U"c\u00E1i",
    U"c\u00F3",
    U"c\u0169ng",
    U"c\u1EE7a",
    U"g\u00EC",
    U"hay",
    U"h\u01A1n",
    U"h\u1ECD",
    U"khi",
    U"kh\u00F4ng",
    U"l\u00E0",
    U"l\u00E0m",
    U"l\u00EAn",
    U"l\u00FAc",
    U"l\u1EA1i",
    U"m\u00E0",
    U"m\u00ECnh",
    U"m\u1ED7i",
    U"m\u1ED9t",
    U"ngay",
    U"ng\u01B0\u1EDDi",
    U"nh\u01B0",
    U"nh\u01B0ng",
    U"nh\u1EEFng",
    U"n\u01A1i",
    U"n\u1EBFu",
    U"ra",
    U"r\u1EB1ng",
    U"r\u1ED3i",
    U"sau",
    U"s\u1EBD",
    U"s\u1EF1",
    U"theo",
    U"th\u00EC",
    U"trong",
    U"tr\u01B0\u1EDBc",
    U"t\u1EA1i",
    U"t\u1EEB",
    U"v\u00E0",
    U"v\u00E0o",
    U"v\u00EC",
    U"v\u1EABn",
    U"v\u1EC1",
    U"v\u1EDBi",
    U"v\u1EEBa",
    U"\u0111ang",
    U"\u0111i\u1EC1u",
    U"\u0111\u00E2y",
    U"\u0111\u00F3",
    U"\u0111\u01B0\u1EE3c",
    U"\u0111\u1EBFn",
    U"\u1EA5y",
    U"\u1EDF",
};

constexpr std::u32string_view kPlacePrefixes[] = {
    U"bi\u1EC3n",     U"ch\u1EE3", U"c\u1EA7u",  U"h\u1ED3",
    U"n\u00FAi",      U"ph\u1ED1", U"s\u00F4ng", U"\u0111\u01B0\u1EDDng",
    U"\u0111\u1EA3o",
};
constexpr std::u32string_view kThanh = U"th\u00E0nh";
constexpr std::u32string_view kPho = U"ph\u1ED1";

constexpr std::size_t longest(const std::u32string_view* words, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) n = std::max(n, words[i].size());
  return n;
}
constexpr std::size_t kLongestStopword = longest(kStopwords, std::size(kStopwords));
constexpr std::size_t kLongestPlaceWord =
    std::max({longest(kPlacePrefixes, std::size(kPlacePrefixes)), kThanh.size(), kPho.size()});

inline bool is_title_gap_character(char32_t c) { return c == ' ' || c == '-' || c == 0x2013 || c == 0x2014; }

inline bool is_stop_character(char32_t c) {
  switch (c) {
    case '.':
    case '!':
    case '?':
    case ';':
    case ':':
    case ',':
    case '\n':
      return true;
    default:
      return false;
  }
}

bool all_digits(std::u32string_view key) {
  if (key.empty()) return false;
  for (char32_t c : key)
    if (!uni::is_digit(c)) return false;
  return true;
}

}  // namespace

std::uint8_t place_kind(std::u32string_view key) {
  if (key.size() > kLongestPlaceWord) return 0;
  std::uint8_t kind = 0;
  for (std::u32string_view prefix : kPlacePrefixes)
    if (key == prefix) kind |= kPlacePrefix;
  if (key == kThanh) kind |= kPlaceThanh;
  if (key == kPho) kind |= kPlacePho;
  return kind;
}

bool is_stopword(std::u32string_view key) {
  if (key.size() > kLongestStopword) return false;
  static const std::unordered_set<std::u32string_view> words(std::begin(kStopwords), std::end(kStopwords));
  return words.count(key) != 0;
}

template <class C>
void mark_gaps(Text<C> text, std::vector<PhraseToken>& tokens) {
  const std::size_t n = tokens.size();
  bool ordered = true;
  for (std::size_t k = 0; k < n && ordered; ++k)
    ordered = tokens[k].start <= tokens[k].end && (k == 0 || tokens[k - 1].end <= tokens[k].start);
  if (ordered) {
    // The gaps are disjoint: one look at each character of each gap.
    for (std::size_t k = 1; k < n; ++k) {
      std::uint8_t gap = kGapTitle;
      for (std::size_t i = tokens[k - 1].end; i < tokens[k].start; ++i) {
        const char32_t c = text[i];
        if (!is_title_gap_character(c)) gap &= static_cast<std::uint8_t>(~kGapTitle);
        if (is_stop_character(c)) gap |= kGapStop;
      }
      tokens[k].gap = gap;
    }
    return;
  }
  // Positions in any order: count the characters of interest before each
  // position, so that every gap is judged in constant time.
  std::vector<std::size_t> other(text.size + 1, 0), stops(text.size + 1, 0);
  for (std::size_t i = 0; i < text.size; ++i) {
    other[i + 1] = other[i] + !is_title_gap_character(text[i]);
    stops[i + 1] = stops[i] + is_stop_character(text[i]);
  }
  for (std::size_t k = 1; k < n; ++k) {
    const std::size_t lo = tokens[k - 1].end, hi = tokens[k].start;
    std::uint8_t gap = kGapTitle;
    if (lo < hi) {
      if (other[hi] != other[lo]) gap = 0;
      if (stops[hi] != stops[lo]) gap |= kGapStop;
    }
    tokens[k].gap = gap;
  }
}

void title_phrases(const std::vector<PhraseToken>& tokens, std::vector<TokenRun>& out) {
  const std::size_t n = tokens.size();
  std::size_t index = 0;
  while (index < n) {
    if (!tokens[index].capitalised) {
      ++index;
      continue;
    }
    std::size_t end_index = index + 1;
    while (end_index < n && end_index - index < kMaxTitleTokens && tokens[end_index].capitalised &&
           (tokens[end_index].gap & kGapTitle))
      ++end_index;
    if (end_index - index >= 2) out.emplace_back(index, end_index);
    index = std::max(end_index, index + 1);
  }
}

void place_phrases(const std::vector<PhraseToken>& tokens, std::vector<TokenRun>& out) {
  const std::size_t n = tokens.size();
  for (std::size_t index = 0; index < n; ++index) {
    std::size_t prefix_length;
    if (tokens[index].place & kPlacePrefix)
      prefix_length = 1;
    else if ((tokens[index].place & kPlaceThanh) && index + 1 < n && (tokens[index + 1].place & kPlacePho))
      prefix_length = 2;
    else
      continue;
    const std::size_t body = index + prefix_length;
    const std::size_t last = std::min(body + kMaxPlaceFollowers, n);
    std::size_t end_index = body;
    while (end_index < last && !(tokens[end_index].gap & kGapStop)) ++end_index;
    if (end_index > body) out.emplace_back(index, end_index);
  }
}

namespace {

struct Term {
  std::u32string_view key;
  std::size_t count;
  std::size_t start;  // the first candidate with this key: its span
  std::size_t end;
  bool phrase;
};

// Keys of spans of one text, kept in one buffer.
class KeyStore {
 public:
  explicit KeyStore(std::size_t reserve) { buffer_.reserve(reserve); }

  template <class C>
  void add(Text<C> text, std::size_t start, std::size_t end) {
    const std::size_t offset = buffer_.size();
    append_key(text.sub(start, end), buffer_);
    ranges_.emplace_back(offset, buffer_.size() - offset);
  }
  void add_none() { ranges_.emplace_back(buffer_.size(), 0); }

  // Valid once every key is in (the buffer no longer grows).
  std::u32string_view operator[](std::size_t i) const {
    return std::u32string_view(buffer_).substr(ranges_[i].first, ranges_[i].second);
  }

 private:
  std::u32string buffer_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
};

}  // namespace

template <class C>
void search_terms(Text<C> text, std::size_t limit, Spans& out) {
  Spans spans;
  token_spans(text, spans);
  const std::size_t n = spans.size();

  // Token keys.  A token too long to be a candidate gets none: its key could
  // not be a place word either (NFC composes at most four code points into one).
  KeyStore token_keys(text.size + 16);
  std::vector<PhraseToken> tokens(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [start, end] = spans[i];
    tokens[i].start = start;
    tokens[i].end = end;
    tokens[i].capitalised = uni::is_upper(text[start]);
    if (end - start > kMaxCandidateLength)
      token_keys.add_none();
    else
      token_keys.add(text, start, end);
  }
  for (std::size_t i = 0; i < n; ++i) tokens[i].place = place_kind(token_keys[i]);
  mark_gaps(text, tokens);

  // Phrases: title phrases, then place phrases, each no longer than the limit.
  std::vector<TokenRun> runs;
  title_phrases(tokens, runs);
  place_phrases(tokens, runs);
  Spans phrase_spans;
  phrase_spans.reserve(runs.size());
  KeyStore phrase_keys(runs.size() * 16);
  for (const auto& [first, last] : runs) {
    const std::size_t start = tokens[first].start, end = tokens[last - 1].end;
    if (end - start > kMaxCandidateLength) continue;
    phrase_keys.add(text, start, end);
    phrase_spans.emplace_back(start, end);
  }

  // Count the candidates (phrases first, then meaningful tokens); the first
  // candidate of a key gives its position and written form.
  std::vector<Term> terms;
  std::unordered_map<std::u32string_view, std::size_t> index;
  index.reserve(n + phrase_spans.size());
  auto add = [&](std::u32string_view key, std::size_t start, std::size_t end, bool phrase) {
    const auto [it, inserted] = index.try_emplace(key, terms.size());
    if (inserted) terms.push_back(Term{key, 0, start, end, false});
    Term& term = terms[it->second];
    ++term.count;
    term.phrase = term.phrase || phrase;
  };
  for (std::size_t i = 0; i < phrase_spans.size(); ++i)
    add(phrase_keys[i], phrase_spans[i].first, phrase_spans[i].second, true);
  for (std::size_t i = 0; i < n; ++i) {
    const std::u32string_view key = token_keys[i];
    if (key.size() < kMinTokenKeyLength || spans[i].second - spans[i].first > kMaxCandidateLength ||
        is_stopword(key) || all_digits(key))
      continue;
    add(key, spans[i].first, spans[i].second, false);
  }

  // More frequent first; then phrases; then earlier; then by key.
  std::vector<const Term*> order;
  order.reserve(terms.size());
  for (const Term& term : terms) order.push_back(&term);
  const auto better = [](const Term* a, const Term* b) {
    if (a->count != b->count) return a->count > b->count;
    if (a->phrase != b->phrase) return a->phrase;
    if (a->start != b->start) return a->start < b->start;
    return a->key < b->key;
  };
  const std::size_t taken = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(taken), order.end(), better);
  out.reserve(out.size() + taken);
  for (std::size_t i = 0; i < taken; ++i) out.emplace_back(order[i]->start, order[i]->end);
}

#define APT_INSTANTIATE(C)                                        \
  template void mark_gaps<C>(Text<C>, std::vector<PhraseToken>&); \
  template void search_terms<C>(Text<C>, std::size_t, Spans&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
