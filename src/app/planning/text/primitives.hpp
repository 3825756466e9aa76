// Keys, token characters and the tokenizer.
#pragma once

#include <string>

#include "text.hpp"
#include "unicode.hpp"

namespace apt::core {

// Appends the spans of the word tokens of `text`, in text order.
template <class C>
void token_spans(Text<C> text, Spans& out);

// The number of word tokens of `text`.
template <class C>
std::size_t token_count(Text<C> text);

// NFC then casefold, appended to `out`.  Always succeeds (returns true).
template <class C>
bool append_key(Text<C> text, std::u32string& out);

// Whether casefold leaves `text` unchanged and the text is NFC already (so
// the key equals the text).
template <class C>
bool is_own_key(Text<C> text);

}  // namespace apt::core
