// Pause counts of the narration duration estimate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interrupt.hpp"
#include "segmentation.hpp"
#include "text.hpp"

namespace apt::core {

// Runs of sentence-ending punctuation ".!?…" that end a sentence: a run starts
// at an unprotected terminal character (a full stop only when
// is_protected_period says it ends a sentence) and absorbs the unprotected
// terminal characters after it.  Requires a mask at least as long as the
// text.  Steps `poll` by the code points it passes.
template <class C>
std::size_t terminal_count(Text<C> text, Mask protected_mask, Poll& poll, const SegmentationTables& tables);

// The punctuation of a text that adds pauses, outside protected literals.
struct PauseCounts {
  std::size_t comma = 0;     // "," not between two digits
  std::size_t clause = 0;    // ";" and ":" neither before "/" nor between two digits
  std::size_t dash = 0;      // U+2014 and U+2013
  std::size_t terminal = 0;  // terminal_count
};

// All four counts in one pass.  Requires a mask at least as long as the text.
// Steps `poll` by the code points it passes.
template <class C>
PauseCounts pause_counts(Text<C> text, Mask protected_mask, Poll& poll, const SegmentationTables& tables);

// The seconds of an estimate as the host's default decimal context computes
// them (28 significant digits, intermediate results rounded half-even, no
// trap on Inexact or Rounded), from exact values: rate, pauses and floor are
// decimals with two places given in hundredths.
//
// The host computes speaking = Decimal(tokens) / rate (rounded to 28 digits),
// adds the exact sum of the pauses (rounded to 28 digits), raises the total to
// the floor and quantizes it half-up to hundredths.  Within the bounds below
// the rounded total lies in the same open interval between multiples of
// 0.005 as the exact rational total: the exact total times 200 is N*2/D (see
// the .cpp) and, when that is not an integer, at least 1/D away from one,
// while the two roundings move it by less than 1e-15.  When it is an integer
// the division is exact and nothing is rounded before the quantization.  So
// the result is the exact total, floored and quantized half-up.  The host
// signals Inexact and Rounded together, exactly when the division is inexact
// or the quantization drops a non-zero digit (exact total, not floored, not a
// multiple of 0.01): an exact quotient keeps no trailing zeros below its ideal
// exponent, so it has digits below hundredths only when its value does.
struct DefaultContextSeconds {
  std::uint64_t hundredths = 0;  // the quantized seconds times 100
  bool inexact = false;          // Inexact and Rounded are signalled
};

// False (nothing computed) outside the bounds the argument above covers:
// rate from 1.00 to 10.00, pauses and floor up to 10.00, at most 10^12 tokens
// and 10^9 of each pause.
bool default_context_seconds(std::uint64_t tokens, std::uint32_t rate_hundredths,
                             const std::uint32_t (&pause_hundredths)[6], const std::uint64_t (&counts)[6],
                             std::uint32_t minimum_hundredths, DefaultContextSeconds& out);

}  // namespace apt::core
