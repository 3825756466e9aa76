#include "core/search.hpp"

#include <algorithm>
#include <array>

#include "base/compiler.hpp"
#include "base/interrupt.hpp"
#include "core/primitives.hpp"
#include "core/unicode.hpp"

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

// The two words of the two-token place prefix "thành phố".
constexpr std::u32string_view kThanh = U"th\u00E0nh";
constexpr std::u32string_view kPho = U"ph\u1ED1";

constexpr bool is_title_gap_character(char32_t c) {
  return c == ' ' || c == '-' || c == 0x2013 || c == 0x2014;
}

constexpr bool is_stop_character(char32_t c) {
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

// The place rule, over any sequence of tokens: `at(k)` gives token k (its
// `place` and `gap` bits), of which `n` are known.  Returns the end (a token
// index) of the place phrase whose prefix is token p, or p when none starts
// there.
template <class At>
std::size_t place_phrase_end(const At& at, std::size_t p, std::size_t n) {
  std::size_t prefix_length;
  if (at(p).place & kPlacePrefix)
    prefix_length = 1;
  else if ((at(p).place & kPlaceThanh) && p + 1 < n && (at(p + 1).place & kPlacePho))
    prefix_length = 2;
  else
    return p;
  const std::size_t body = p + prefix_length;
  const std::size_t last = std::min(body + kMaxPlaceFollowers, n);
  std::size_t end_index = body;
  while (end_index < last && !(at(end_index).gap & kGapStop)) ++end_index;
  return end_index > body ? end_index : p;
}

}  // namespace

SearchWords::SearchWords(const std::vector<std::u32string>& stopwords,
                         const std::vector<std::u32string>& place_prefixes) {
  std::size_t capacity = 16;
  while (capacity < 2 * (stopwords.size() + place_prefixes.size() + 2)) capacity *= 2;
  slots_.assign(capacity, kNone);
  for (const std::u32string& word : stopwords) add(word, kStopword);
  for (const std::u32string& word : place_prefixes) add(word, kPlacePrefix);
  add(kThanh, kPlaceThanh);
  add(kPho, kPlacePho);
}

void SearchWords::add(std::u32string_view word, std::uint8_t kind) {
  const std::uint64_t hash = key_hash(word.data(), word.size());
  const std::size_t mask = slots_.size() - 1;
  std::size_t h = hash & mask;
  for (; slots_[h] != kNone; h = (h + 1) & mask) {
    Word& w = words_[slots_[h]];
    if (w.hash == hash && std::u32string_view(arena_).substr(w.offset, w.length) == word) {
      w.kind |= kind;
      return;
    }
  }
  slots_[h] = static_cast<std::uint32_t>(words_.size());
  words_.push_back({arena_.size(), word.size(), hash, kind});
  arena_.append(word);
  longest_ = std::max(longest_, word.size());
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
  const auto at = [&](std::size_t k) -> const PhraseToken& { return tokens[k]; };
  for (std::size_t index = 0; index < n; ++index) {
    const std::size_t end = place_phrase_end(at, index, n);
    if (end != index) out.emplace_back(index, end);
  }
}

namespace {

// The gap characters of the phrase rules, for the ASCII range (the scan
// reads the other facts of a code point from uni::key_facts).
enum : std::uint8_t {
  kAsciiTitleGap = 1 << 0,  // may stand between the tokens of a title phrase
  kAsciiStop = 1 << 1,      // ends a place phrase
};

constexpr std::array<std::uint8_t, 128> kAscii = [] {
  std::array<std::uint8_t, 128> table{};
  for (char32_t c = 0; c < 0x80; ++c) {
    if (is_title_gap_character(c)) table[c] |= kAsciiTitleGap;
    if (is_stop_character(c)) table[c] |= kAsciiStop;
  }
  return table;
}();

// How a key came first among the candidates: title phrases come before
// place phrases, which come before tokens; within each, text order.
enum : std::uint8_t { kTitleClass = 0, kPlaceClass = 1, kTokenClass = 2, kNoClass = 3 };

// Key code points compared as they are.
inline bool same_key(const char32_t* a, const char32_t* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The candidate keys met in one text: an open-addressing table of entries
// whose keys live in one arena.  The slots hold entry indexes only and the
// entries no hash, so that the table stays small for the caches (at half
// load a probe rarely meets another key).  It may start with the search
// words in it, with their kinds and no count, so that one lookup also tells
// a token's kind.  (The piece tables of protected.cpp are another job: they
// hold no keys, only the places of pieces staged elsewhere at their own
// widths, compared a word at a time, with the hash in each slot and a size
// fixed ahead; this one copies each new key, grows with the text and keeps
// the slots to four bytes.)
class KeyTable {
 public:
  struct Entry {
    std::size_t offset = 0;  // of the key in the arena
    std::size_t count = 0;
    std::size_t first_start = 0;
    std::uint32_t length = 0;       // of the key
    std::uint8_t first_length = 0;  // a candidate is at most kMaxCandidateLength long
    std::uint8_t first_class = kNoClass;
    std::uint8_t kind = 0;  // KeyKind bits of a search word
    bool phrase = false;

    std::size_t first_end() const { return first_start + first_length; }
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Sized for a text of `size` code units: about one distinct key in a
  // hundred code units of prose, fewer in a long text.
  explicit KeyTable(std::size_t size) {
    std::size_t capacity = 1024;
    while (capacity < kMaxInitialSlots && capacity * 32 < size) capacity *= 2;
    slots_.assign(capacity, kNone);
    entries_.reserve(capacity / 4);
  }

  void seed(const SearchWords& words) {
    words.each([this](const char32_t* key, std::size_t length, std::uint64_t hash, std::uint8_t kind) {
      entries_[insert_new(key, length, hash)].kind = kind;
    });
  }

  std::uint32_t find(const char32_t* key, std::size_t length, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = hash & mask;; h = (h + 1) & mask) {
      const std::uint32_t id = slots_[h];
      if (id == kNone) return kNone;
      const Entry& e = entries_[id];
      if (e.length == length && same_key(arena_.data() + e.offset, key, length)) return id;
    }
  }

  std::uint32_t insert(const char32_t* key, std::size_t length, std::uint64_t hash) {
    const std::uint32_t found = find(key, length, hash);
    return found != kNone ? found : insert_new(key, length, hash);
  }

  // A key not in the table yet.
  std::uint32_t insert_new(const char32_t* key, std::size_t length, std::uint64_t hash) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    Entry e;
    e.offset = arena_.size();
    e.length = static_cast<std::uint32_t>(length);
    arena_.append(key, length);
    const auto id = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(e);
    place(id, hash);
    return id;
  }

  Entry& operator[](std::uint32_t id) { return entries_[id]; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::u32string_view key(const Entry& e) const {
    return std::u32string_view(arena_).substr(e.offset, e.length);
  }

 private:
  static constexpr std::size_t kMaxInitialSlots = std::size_t{1} << 16;

  void place(std::uint32_t id, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t h = hash & mask;
    while (slots_[h] != kNone) h = (h + 1) & mask;
    slots_[h] = id;
  }
  void grow() {
    slots_.assign(slots_.size() * 2, kNone);
    // The entries keep no hash (a smaller entry): each key is hashed again.
    for (std::uint32_t id = 0; id < entries_.size(); ++id)
      place(id, key_hash(arena_.data() + entries_[id].offset, entries_[id].length));
  }

  std::u32string arena_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;
};

// The key of a candidate as its code points are read: the case-folded code
// points in a fixed buffer, with their key_hash and whether all are digits.
// When a code point that NFC may change was read, finish() makes the key
// again from the text, the slow road.
class KeyBuilder {
 public:
  void clear() {
    size_ = 0;
    hash_ = kKeyHashSeed;
    digits_ = true;
    nfc_ = false;
  }

  // c, with its uni::key_facts `e`.  A code point's fold is all digits
  // exactly when the code point is a digit.
  APT_INLINE void add(char32_t c, std::uint32_t e) {
    // Once a code point that NFC may change is in, finish() makes the key
    // again from the text: what follows is not folded.
    if (nfc_) return;
    nfc_ = (e & uni::kKeyNfc) != 0;
    fold(c, e);
  }
  APT_INLINE void fold(char32_t c, std::uint32_t e) {
    digits_ = digits_ & ((e & uni::kKeyDigit) != 0);
    if (!(e & uni::kKeyLong)) [[likely]]
      push(uni::key_fold(c, e));
    else
      fold_code_point(c, folded_, [this](char32_t d) { push(d); }, kRoomMade);
  }
  template <class C>
  APT_INLINE void add(char32_t c) {
    add(c, uni::key_facts_of<C>(c));
  }

  // Once every code point of `text` was added: the key is ready.
  template <class C>
  void finish(Text<C> text) {
    if (nfc_) {
      // The key of the token's NFC, which is NFC already, if it fits.
      const std::size_t n = uni::nfc_short(text.data, text.size, composed_, std::size(composed_));
      if (n != uni::kNoShortNfc) {
        clear();
        for (std::size_t k = 0; k < n; ++k) fold(composed_[k], uni::key_facts_of<char32_t>(composed_[k]));
      }
    }
    if (!nfc_) {
      data_ = buffer_;
      length_ = size_;
      hash_ = key_hash_finish(hash_);
      return;
    }
    slow_.clear();
    append_key(text, slow_, nfc_scratch_);
    data_ = slow_.data();
    length_ = slow_.size();
    hash_ = key_hash(data_, length_);
    digits_ = true;
    for (char32_t c : slow_) digits_ = digits_ && uni::is_digit(c);
  }

  const char32_t* data() const { return data_; }
  std::size_t size() const { return length_; }
  std::uint64_t hash() const { return hash_; }
  bool all_digits() const { return digits_ && length_ != 0; }

 private:
  APT_INLINE void push(char32_t c) {
    buffer_[size_++] = c;
    hash_ = key_hash_step(hash_, c);
  }

  std::size_t size_ = 0;
  std::uint64_t hash_ = kKeyHashSeed;
  bool digits_ = true;
  bool nfc_ = false;
  std::u32string nfc_scratch_;
  const char32_t* data_ = nullptr;
  std::size_t length_ = 0;
  std::u32string folded_;
  std::u32string slow_;
  // Case folding turns one code point into at most three.
  char32_t buffer_[3 * kMaxCandidateLength];
  char32_t composed_[uni::kShortNfcRoom * kMaxCandidateLength + uni::kShortNfcSlack];
};

// The candidates of one text, counted as the tokens stream by: the title and
// place phrases are found over the last few tokens, so nothing grows with
// the text but the table of distinct keys.
template <class C>
class Counter {
 public:
  Counter(Text<C> text, const SearchWords& words)
      : text_(text), words_(words), seeded_(words.size() <= kSeedLimit), table_(text.size) {
    if (seeded_) table_.seed(words);
  }

  // Reads the tokens of the text, each with the gap before it, and their
  // keys as they go by.
  void scan() {
    const std::size_t n = text_.size;
    Poll poll;
    std::size_t i = 0;
    std::size_t polled = 0;
    std::uint8_t gap = kGapTitle;
    while (i < n) {
      char32_t c = text_[i];
      std::uint32_t e = uni::key_facts_of<C>(c);
      if (!(e & uni::kKeyToken)) {
        if (c < 0x80) {
          const std::uint8_t a = kAscii[c];
          if (!(a & kAsciiTitleGap)) gap &= static_cast<std::uint8_t>(~kGapTitle);
          if (a & kAsciiStop) gap |= kGapStop;
        } else {
          if (!is_title_gap_character(c)) gap &= static_cast<std::uint8_t>(~kGapTitle);
          if (is_stop_character(c)) gap |= kGapStop;
        }
        ++i;
        continue;
      }
      const bool upper = e & uni::kKeyUpper;
      const std::size_t start = i;
      const std::size_t keep = n - start > kMaxCandidateLength ? start + kMaxCandidateLength : n;
      key_.clear();
      for (;;) {
        if (i < keep) key_.add(c, e);
        if (++i == n) break;
        c = text_[i];
        e = uni::key_facts_of<C>(c);
        if (e & uni::kKeyToken) continue;
        if (is_joiner(c) && i + 1 < n && (uni::key_facts_of<C>(text_[i + 1]) & uni::kKeyToken)) {
          if (i < keep) key_.add(c, e);
          c = text_[++i];
          e = uni::key_facts_of<C>(c);
          continue;
        }
        break;
      }
      token(start, i, gap, upper);
      gap = kGapTitle;
      poll.step(i - polled);
      polled = i;
    }
    finish();
  }

  KeyTable& table() { return table_; }

 private:
  static constexpr std::size_t kRingMask = 7;
  static constexpr std::size_t kPlaceWindow = 4;  // the prefix (up to two tokens) and three more
  static constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);
  // Up to this many search words are put in the table of each call; a longer
  // list is looked up on its own (no cost per call in its length).
  static constexpr std::size_t kSeedLimit = 1024;

  const PhraseToken& at(std::size_t k) const { return ring_[k & kRingMask]; }

  // Token k (k = tokens so far) with its gap to the one before; key_ holds
  // the key of its first kMaxCandidateLength code points.
  void token(std::size_t start, std::size_t end, std::uint8_t gap, bool capitalised) {
    const std::size_t k = count_++;
    PhraseToken& t = ring_[k & kRingMask];
    t.start = start;
    t.end = end;
    t.gap = gap;
    t.capitalised = capitalised;
    t.place = 0;
    if (end - start <= kMaxCandidateLength) {
      key_.finish(text_.sub(start, end));
      const char32_t* key = key_.data();
      const std::size_t length = key_.size();
      const std::uint64_t hash = key_.hash();
      std::uint32_t id = table_.find(key, length, hash);
      const std::uint8_t kind =
          seeded_ ? (id != KeyTable::kNone ? table_[id].kind : 0) : words_.kind(key, length, hash);
      t.place = kind & (kPlacePrefix | kPlaceThanh | kPlacePho);
      if (length >= kMinTokenKeyLength && !(kind & kStopword) && !key_.all_digits()) {
        if (id == KeyTable::kNone) id = table_.insert_new(key, length, hash);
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
    phrase_.clear();
    for (std::size_t i = start; i < end; ++i) phrase_.add<C>(text_[i]);
    phrase_.finish(text_.sub(start, end));
    const std::uint32_t id = table_.insert(phrase_.data(), phrase_.size(), phrase_.hash());
    add(id, cls, start, end);
    table_[id].phrase = true;
  }

  void close_run(std::size_t end) {
    if (end - run_ >= 2) add_phrase(kTitleClass, at(run_).start, at(end - 1).end);
  }

  // The place phrase of a prefix at token p, with n tokens known to exist.
  void place_at(std::size_t p, std::size_t n) {
    const std::size_t end =
        place_phrase_end([this](std::size_t k) -> const PhraseToken& { return at(k); }, p, n);
    if (end != p) add_phrase(kPlaceClass, at(p).start, at(end - 1).end);
  }

  Text<C> text_;
  const SearchWords& words_;
  const bool seeded_;
  KeyTable table_;
  KeyBuilder key_;
  KeyBuilder phrase_;
  PhraseToken ring_[kRingMask + 1];
  std::size_t count_ = 0;
  std::size_t run_ = kNoRun;
};

}  // namespace

template <class C>
void search_terms(Text<C> text, std::size_t limit, const SearchWords& words, Spans& out) {
  Counter<C> counter(text, words);
  counter.scan();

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
  template void search_terms<C>(Text<C>, std::size_t, const SearchWords&, Spans&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
