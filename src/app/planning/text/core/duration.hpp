// The narration duration estimate's core: the pause counts, the scan of a
// text for them and its tokens, and the exact integer arithmetic of the
// seconds for the default decimal context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/periods.hpp"

namespace apt::core {

class LiteralTables;

// The number of sentence ends (SentenceEnds, core/sentence_ends.hpp): runs
// of sentence-ending punctuation that end a sentence.  Requires a mask at
// least as long as the text.  Steps `poll` by the code points it passes.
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

// What an estimate reads from its text: the token count and the pause counts
// outside the protected literals.
struct TextCounts {
  std::size_t tokens = 0;
  PauseCounts pauses;
};

// The counts of `text`, its protected mask built from `literals`.  No Python:
// it may run without the interpreter lock; interruptions are polled.
template <class C>
TextCounts count_text(Text<C> text, const SegmentationTables& tables, const LiteralTables& literals);

// A non-negative decimal with at most two places: its value in hundredths and
// its exponent (0, -1 or -2; "3.1" is 310 with exponent -1).
struct Hundredths {
  std::uint32_t value = 0;
  int exponent = -2;
};

// The seconds of an estimate as the host's default decimal context computes
// them (28 significant digits, intermediate results rounded half-even, no
// trap on Inexact or Rounded), from exact values: rate, pauses and floor given
// in hundredths with their exponents, and the exponent k of the rounding step
// (0, -1 or -2: the step is 10^k, `step` = 10^(k+2) hundredths).
//
// The host computes speaking = Decimal(tokens) / rate (rounded to 28 digits),
// adds the exact sum of the pauses (rounded to 28 digits), raises the total to
// the floor and quantizes it half-up to the step.  The quantization changes
// its value only at the odd multiples of half a step, which are multiples of
// 0.005 for every step from 0.01 to 1.  Within the bounds below the rounded
// total lies in the same open interval between multiples of 0.005 as the
// exact rational total: the exact total times 200 is N*2/D (see the .cpp)
// and, when that is not an integer, at least 1/D away from one, while the two
// roundings move it by less than 1e-15.  The floor, a multiple of 0.01, is
// compared with it alike.  When it is an integer the division is exact and
// nothing is rounded before the quantization.  So the result is the exact
// total, floored and quantized half-up; only values reach it, never the
// exponents.
//
// The signals do depend on exponents.  An inexact division signals Inexact and
// Rounded.  Otherwise the quantization signals Inexact when it drops a
// non-zero digit (the exact value is not a multiple of the step) and Rounded
// when it drops any digit of a non-zero coefficient: when the exponent of the
// quantized value is below k and the value is not zero.  The floor's exponent
// is its own.  An exact sum's exponent is the least of its terms': the pauses'
// sum starts from the integer 0 and adds every kind's product (a product with
// a count of 0 keeps the pause's exponent), so it has the least of 0 and the
// pauses' exponents.  An exact quotient keeps no trailing zeros below its
// ideal exponent (the rate's negated, at least 0, so at least k): its exponent
// is below k exactly when its value is not a multiple of the step.  No tokens
// give the quotient Decimal("0"), exponent 0.
struct DefaultContextSeconds {
  std::uint64_t hundredths = 0;  // the quantized seconds times 100
  bool inexact = false;          // Inexact is signalled
  bool rounded = false;          // Rounded is signalled
};

// False (nothing computed) outside the bounds the argument above covers:
// rate from 1.00 to 10.00, pauses and floor up to 10.00, exponents 0 to -2, at
// most 10^12 tokens and 10^9 of each pause.
bool default_context_seconds(std::uint64_t tokens, Hundredths rate, const Hundredths (&pauses)[6],
                             const std::uint64_t (&counts)[6], Hundredths minimum, int rounding_exponent,
                             DefaultContextSeconds& out);

}  // namespace apt::core
