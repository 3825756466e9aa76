// Keys, token characters and the tokenizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/compiler.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/unicode.hpp"

namespace apt::core {

// What may join two token characters into one token: "-", "'" and U+2019.
inline bool is_joiner(char32_t c) { return c == '-' || c == '\'' || c == 0x2019; }

// The case folding of a key (str.casefold), one code point at a time: the
// one definition that _key, the roles' phrase keys and the search's
// candidate keys share.  Each calls put(d) for each code point d of the fold
// of `c`: an ASCII capital's small letter, the code point itself when it
// does not fold, else its fold from the table (one to three code points,
// made in `scratch`), announced first by room(k), k its length, for a writer
// that made room ahead for one code point per code point (kRoomMade: room
// for three).

constexpr char32_t fold_ascii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// c >= 0x80, `f` its uni::flags.
template <class Put, class Room>
APT_INLINE void fold_beyond_ascii(char32_t c, std::uint16_t f, std::u32string& scratch, Put&& put,
                                  Room&& room) {
  if (f & uni::kFolds) {
    if (c < 0x10000) {
      const std::uint32_t e = uni::key_facts(c);
      if (!(e & uni::kKeyLong)) {
        put(uni::key_fold(c, e));
        return;
      }
    }
    scratch.clear();
    uni::append_casefold(c, scratch);
    room(scratch.size());
    for (const char32_t d : scratch) put(d);
  } else {
    put(c);
  }
}

// `f`: uni::flags(c), not read when c < 0x80.
template <class Put, class Room>
APT_INLINE void fold_code_point(char32_t c, std::uint16_t f, std::u32string& scratch, Put&& put,
                                Room&& room) {
  if (c < 0x80)
    put(fold_ascii(c));
  else
    fold_beyond_ascii(c, f, scratch, put, room);
}

template <class Put, class Room>
APT_INLINE void fold_code_point(char32_t c, std::u32string& scratch, Put&& put, Room&& room) {
  if (c < 0x80)
    put(fold_ascii(c));
  else
    fold_beyond_ascii(c, uni::flags(c), scratch, put, room);
}

inline constexpr auto kRoomMade = [](std::size_t) {};

// Appends the spans of the word tokens of `text`, in text order.
template <class C>
void token_spans(Text<C> text, Spans& out);

// Appends the spans of the word tokens of `text` that start at or after
// `from` (a position where no token runs on from before it), up to `limit`
// of them; returns where the next call resumes (text.size when done).
template <class C>
std::size_t token_spans(Text<C> text, std::size_t from, std::size_t limit, Spans& out);

// The number of word tokens of `text`.
template <class C>
std::size_t token_count(Text<C> text);

// NFC then casefold, appended to `out`.  Always succeeds (returns true).
template <class C>
bool append_key(Text<C> text, std::u32string& out);
// The same with the caller's buffer for the NFC (a caller that makes many
// keys saves a thread-local lookup per key).
template <class C>
bool append_key(Text<C> text, std::u32string& out, std::u32string& scratch);

// The key of `text` (NFC then casefold) appended to `out` at the width of U,
// every code point written or-ed into `top`.  False, with part of the key in
// `out`, when a code point of the key does not fit U.  Polls for interrupts.
template <class C, class U>
bool append_key_units(Text<C> text, uni::CodeUnits<U>& out, char32_t& top);

// The key of `text` a piece at a time: calls sink(const std::u32string&)
// with the key of each of the consecutive pieces, which together make the
// key of the whole text.  Pieces end only where NFC cannot join across, so
// the work per piece (and `scratch`) stays bounded.  Polls for interrupts.
template <class C, class Sink>
void each_key_piece(Text<C> text, std::u32string& scratch, Sink&& sink);

// Whether casefold leaves `text` unchanged and the text is NFC already (so
// the key equals the text).
template <class C>
bool is_own_key(Text<C> text);

inline constexpr std::size_t kKeyPiece = std::size_t{1} << 14;

// Where the piece of a key that starts at `start` ends: before a code point
// that NFC leaves alone and never joins to what precedes it, within a
// bounded look (otherwise at the end of the text).
template <class C>
std::size_t key_piece_end(Text<C> text, std::size_t start) {
  if (text.size - start <= kKeyPiece) return text.size;
  std::size_t end = start + kKeyPiece;
  const std::size_t give_up = end + kKeyPiece < text.size ? end + kKeyPiece : text.size;
  while (end < give_up && uni::nfc_check(text[end])) ++end;
  if (end < text.size && uni::nfc_check(text[end])) end = text.size;
  return end;
}

template <class C, class Sink>
void each_key_piece(Text<C> text, std::u32string& scratch, Sink&& sink) {
  Poll poll;
  std::size_t start = 0;
  while (start < text.size) {
    const std::size_t end = key_piece_end(text, start);
    scratch.clear();
    append_key(text.sub(start, end), scratch);
    sink(static_cast<const std::u32string&>(scratch));
    poll.step(end - start);
    start = end;
  }
}

}  // namespace apt::core
