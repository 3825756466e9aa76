// Pause counts of the narration duration estimate.
#pragma once

#include <cstddef>

#include "text.hpp"

namespace apt::core {

// Runs of sentence-ending punctuation ".!?…" that end a sentence: a run starts
// at an unprotected terminal character (a full stop only when
// is_protected_period says it ends a sentence) and absorbs the unprotected
// terminal characters after it.  Requires a mask at least as long as the
// text.  Like is_protected_period, it may leave a host exception set; the
// caller checks PyErr_Occurred() before using the count.
template <class C>
std::size_t terminal_count(Text<C> text, Mask protected_mask);

// The punctuation of a text that adds pauses, outside protected literals.
struct PauseCounts {
  std::size_t comma = 0;     // "," not between two digits
  std::size_t clause = 0;    // ";" and ":" neither before "/" nor between two digits
  std::size_t dash = 0;      // U+2014 and U+2013
  std::size_t terminal = 0;  // terminal_count
};

// All four counts (the same caveat about host exceptions as terminal_count).
template <class C>
PauseCounts pause_counts(Text<C> text, Mask protected_mask);

}  // namespace apt::core
