// Keys, token characters and the tokenizer.
#pragma once

#include <string>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/unicode.hpp"

namespace apt::core {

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

template <class C, class Sink>
void each_key_piece(Text<C> text, std::u32string& scratch, Sink&& sink) {
  Poll poll;
  std::size_t start = 0;
  while (start < text.size) {
    std::size_t end = text.size;
    if (end - start > kKeyPiece) {
      // Cut before a code point that NFC leaves alone and never joins to
      // what precedes it (within a bounded look: otherwise a longer piece).
      end = start + kKeyPiece;
      const std::size_t give_up = end + kKeyPiece < text.size ? end + kKeyPiece : text.size;
      while (end < give_up && uni::nfc_check(text[end])) ++end;
      if (end < text.size && uni::nfc_check(text[end])) end = text.size;
    }
    scratch.clear();
    append_key(text.sub(start, end), scratch);
    sink(static_cast<const std::u32string&>(scratch));
    poll.step(end - start);
    start = end;
  }
}

}  // namespace apt::core
