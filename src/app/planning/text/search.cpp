#include "search.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>

#include "interrupt.hpp"
#include "primitives.hpp"
#include "unicode.hpp"

namespace apt::core {

namespace {

// Candidates (tokens and phrases) whose text is longer than this are dropped.
constexpr std::size_t kMaxCandidateLength = 200;
static_assert(kMaxCandidateLength <= 255, "a candidate's length fits in a byte");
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

inline bool is_joiner(char32_t c) { return c == '-' || c == '\'' || c == 0x2019; }

constexpr std::array<bool, 128> kAsciiToken = [] {
  std::array<bool, 128> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c)
    table[static_cast<std::size_t>(c)] = table[static_cast<std::size_t>(c - 32)] = true;
  return table;
}();

// uni::is_token, always inlined in the scan.
[[gnu::always_inline]] inline bool is_token_character(char32_t c) {
  if (c < 0x80) return kAsciiToken[c];
  return (uni::flags(c) & (uni::kLetter | uni::kMark | uni::kNumber)) != 0;
}

inline std::uint64_t hash_key(const char32_t* key, std::size_t length) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < length; ++i) h = (h ^ key[i]) * 0x100000001b3u;
  return h ^ (h >> 29);
}

// How a key came first among the candidates: title phrases come before
// place phrases, which come before tokens; within each, text order.
enum : std::uint8_t { kTitleClass = 0, kPlaceClass = 1, kTokenClass = 2, kNoClass = 3 };

// The keys met in one text: an open-addressing table of entries whose keys
// live in one arena.  The stop words and place words are in from the start,
// with no count, so one lookup tells a token's kind too.
class KeyTable {
 public:
  struct Entry {
    std::size_t offset = 0;  // of the key in the arena
    std::size_t count = 0;
    std::size_t first_start = 0;
    std::uint32_t length = 0;       // of the key
    std::uint32_t hash = 0;         // low bits of the key's hash
    std::uint8_t first_length = 0;  // a candidate is at most kMaxCandidateLength long
    std::uint8_t first_class = kNoClass;
    std::uint8_t place = 0;
    bool stopword = false;
    bool phrase = false;

    std::size_t first_end() const { return first_start + first_length; }
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  KeyTable() {
    slots_.assign(1024, kNone);
    for (std::u32string_view word : kStopwords) entries_[insert(word.data(), word.size())].stopword = true;
    for (std::u32string_view word : kPlacePrefixes)
      entries_[insert(word.data(), word.size())].place |= kPlacePrefix;
    entries_[insert(kThanh.data(), kThanh.size())].place |= kPlaceThanh;
    entries_[insert(kPho.data(), kPho.size())].place |= kPlacePho;
  }

  std::uint32_t find(const char32_t* key, std::size_t length, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = static_cast<std::uint32_t>(hash) & mask;; h = (h + 1) & mask) {
      const std::uint32_t id = slots_[h];
      if (id == kNone) return kNone;
      const Entry& e = entries_[id];
      if (e.hash == static_cast<std::uint32_t>(hash) && e.length == length &&
          std::char_traits<char32_t>::compare(arena_.data() + e.offset, key, length) == 0)
        return id;
    }
  }

  std::uint32_t insert(const char32_t* key, std::size_t length) {
    return insert(key, length, hash_key(key, length));
  }

  std::uint32_t insert(const char32_t* key, std::size_t length, std::uint64_t hash) {
    const std::uint32_t found = find(key, length, hash);
    if (found != kNone) return found;
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    Entry e;
    e.offset = arena_.size();
    e.length = static_cast<std::uint32_t>(length);
    e.hash = static_cast<std::uint32_t>(hash);
    arena_.append(key, length);
    const auto id = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(e);
    place(id);
    return id;
  }

  Entry& operator[](std::uint32_t id) { return entries_[id]; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::u32string_view key(const Entry& e) const {
    return std::u32string_view(arena_).substr(e.offset, e.length);
  }

 private:
  void place(std::uint32_t id) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t h = entries_[id].hash & mask;
    while (slots_[h] != kNone) h = (h + 1) & mask;
    slots_[h] = id;
  }
  void grow() {
    slots_.assign(slots_.size() * 2, kNone);
    for (std::uint32_t id = 0; id < entries_.size(); ++id) place(id);
  }

  std::u32string arena_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;
};

// A token of the stream, as the phrase finders need it.
struct StreamToken {
  std::size_t start = 0;
  std::size_t end = 0;
  bool capitalised = false;
  std::uint8_t place = 0;
  std::uint8_t gap = 0;
};

// The candidates of one text, counted as the tokens stream by: the title and
// place phrases are found over the last few tokens, so nothing grows with
// the text but the table of distinct keys.
template <class C>
class Counter {
 public:
  explicit Counter(Text<C> text) : text_(text) {}

  // Token k (k = tokens so far) with its gap to the one before.
  void token(std::size_t start, std::size_t end, std::uint8_t gap) {
    const std::size_t k = count_++;
    StreamToken& t = ring_[k & kRingMask];
    t.start = start;
    t.end = end;
    t.gap = gap;
    t.capitalised = uni::is_upper(text_[start]);
    t.place = 0;
    if (end - start <= kMaxCandidateLength) {
      std::size_t length = 0;
      const char32_t* key = make_key(start, end, length);
      const std::uint64_t hash = hash_key(key, length);
      std::uint32_t id = table_.find(key, length, hash);
      if (id != KeyTable::kNone) t.place = table_[id].place;
      const bool stopword = id != KeyTable::kNone && table_[id].stopword;
      if (length >= kMinTokenKeyLength && !stopword && !all_digits(key, length)) {
        if (id == KeyTable::kNone) id = table_.insert(key, length, hash);
        add(id, kTokenClass, start, end);
      }
    }
    // Title phrases: runs of up to four capitalised tokens joined by title gaps.
    if (run_ != kNoRun) {
      if (!(k - run_ < kMaxTitleTokens && t.capitalised && (t.gap & kGapTitle))) {
        close_run(k);
        run_ = t.capitalised ? k : kNoRun;
      }
    } else if (t.capitalised) {
      run_ = k;
    }
    // Place phrases: a prefix is judged once the four tokens after it are in.
    if (k >= kPlaceWindow) place_at(k - kPlaceWindow, k + 1);
  }

  void finish() {
    if (run_ != kNoRun) close_run(count_);
    const std::size_t from = count_ > kPlaceWindow ? count_ - kPlaceWindow : 0;
    for (std::size_t p = from; p < count_; ++p) place_at(p, count_);
  }

  KeyTable& table() { return table_; }

 private:
  static constexpr std::size_t kRingMask = 7;
  static constexpr std::size_t kPlaceWindow = 4;  // the prefix (up to two tokens) and three more
  static constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);

  const StreamToken& at(std::size_t k) const { return ring_[k & kRingMask]; }

  // The key of text[start:end] (at most kMaxCandidateLength code points):
  // in a fixed buffer, unless NFC may change the text.
  const char32_t* make_key(std::size_t start, std::size_t end, std::size_t& length) {
    std::size_t size = 0;
    for (std::size_t i = start; i < end; ++i) {
      const char32_t c = text_[i];
      if (c < 0x80) {
        buffer_[size++] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        continue;
      }
      const std::uint16_t f = uni::flags(c);
      if (c >= 0x300 && (f & uni::kNfcCheck)) {
        // The slow road: NFC first.
        key_.clear();
        append_key(text_.sub(start, end), key_);
        length = key_.size();
        return key_.data();
      }
      if (f & uni::kFolds) {
        folded_.clear();
        uni::append_casefold(c, folded_);
        for (char32_t d : folded_) buffer_[size++] = d;
      } else {
        buffer_[size++] = c;
      }
    }
    length = size;
    return buffer_;
  }

  static bool all_digits(const char32_t* key, std::size_t length) {
    if (length == 0) return false;
    for (std::size_t i = 0; i < length; ++i)
      if (!uni::is_digit(key[i])) return false;
    return true;
  }

  void add(std::uint32_t id, std::uint8_t cls, std::size_t start, std::size_t end) {
    KeyTable::Entry& e = table_[id];
    ++e.count;
    if (cls < e.first_class || (cls == e.first_class && start < e.first_start)) {
      e.first_class = cls;
      e.first_start = start;
      e.first_length = static_cast<std::uint8_t>(end - start);
    }
  }

  void add_phrase(std::uint8_t cls, std::size_t start, std::size_t end) {
    if (end - start > kMaxCandidateLength) return;
    key_.clear();
    append_key(text_.sub(start, end), key_);
    const std::uint32_t id = table_.insert(key_.data(), key_.size());
    add(id, cls, start, end);
    table_[id].phrase = true;
  }

  void close_run(std::size_t end) {
    if (end - run_ >= 2) add_phrase(kTitleClass, at(run_).start, at(end - 1).end);
  }

  // The place phrase of a prefix at token p, with n tokens known to exist.
  void place_at(std::size_t p, std::size_t n) {
    std::size_t prefix_length;
    if (at(p).place & kPlacePrefix)
      prefix_length = 1;
    else if ((at(p).place & kPlaceThanh) && p + 1 < n && (at(p + 1).place & kPlacePho))
      prefix_length = 2;
    else
      return;
    const std::size_t body = p + prefix_length;
    const std::size_t last = std::min(body + kMaxPlaceFollowers, n);
    std::size_t end_index = body;
    while (end_index < last && !(at(end_index).gap & kGapStop)) ++end_index;
    if (end_index > body) add_phrase(kPlaceClass, at(p).start, at(end_index - 1).end);
  }

  Text<C> text_;
  KeyTable table_;
  std::u32string key_;
  std::u32string folded_;
  // Case folding turns one code point into at most three.
  char32_t buffer_[3 * kMaxCandidateLength];
  StreamToken ring_[kRingMask + 1];
  std::size_t count_ = 0;
  std::size_t run_ = kNoRun;
};

}  // namespace

template <class C>
void search_terms(Text<C> text, std::size_t limit, Spans& out) {
  Counter<C> counter(text);
  Poll poll;
  const std::size_t n = text.size;
  std::size_t i = 0;
  std::size_t polled = 0;
  std::uint8_t gap = kGapTitle;
  while (i < n) {
    const char32_t c = text[i];
    if (!is_token_character(c)) {
      if (!is_title_gap_character(c)) gap &= static_cast<std::uint8_t>(~kGapTitle);
      if (is_stop_character(c)) gap |= kGapStop;
      ++i;
      continue;
    }
    const std::size_t start = i++;
    while (i < n) {
      const char32_t d = text[i];
      if (is_token_character(d))
        ++i;
      else if (is_joiner(d) && i + 1 < n && is_token_character(text[i + 1]))
        i += 2;
      else
        break;
    }
    counter.token(start, i, gap);
    gap = kGapTitle;
    poll.step(i - polled);
    polled = i;
  }
  counter.finish();

  // More frequent first; then phrases; then earlier; then by key.
  KeyTable& table = counter.table();
  const auto& entries = table.entries();
  std::vector<std::uint32_t> order;
  for (std::uint32_t id = 0; id < entries.size(); ++id)
    if (entries[id].count != 0) order.push_back(id);
  const auto better = [&](std::uint32_t x, std::uint32_t y) {
    const KeyTable::Entry& a = entries[x];
    const KeyTable::Entry& b = entries[y];
    if (a.count != b.count) return a.count > b.count;
    if (a.phrase != b.phrase) return a.phrase;
    if (a.first_start != b.first_start) return a.first_start < b.first_start;
    return table.key(a) < table.key(b);
  };
  const std::size_t taken = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(taken), order.end(), better);
  out.reserve(out.size() + taken);
  for (std::size_t k = 0; k < taken; ++k)
    out.emplace_back(entries[order[k]].first_start, entries[order[k]].first_end());
}

#define APT_INSTANTIATE(C)                                        \
  template void mark_gaps<C>(Text<C>, std::vector<PhraseToken>&); \
  template void search_terms<C>(Text<C>, std::size_t, Spans&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
