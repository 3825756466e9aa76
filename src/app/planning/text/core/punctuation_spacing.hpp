// Punctuation spacing, the last part of a revision's chain: blanks before
// marks removed, one space after glued clause marks and sentence ends, each
// step finding its marks with a vector pass.
#pragma once

#include <cstddef>

#include "core/revision.hpp"

namespace apt::core {

class SegmentationTables;
class LiteralTables;

// The spacing around punctuation: blanks before marks removed (unless the
// run directly follows an e-mail address or URI), one space after glued
// clause marks and sentence ends (never between two code points of an e-mail
// address or URI).  `tables` gives the closing punctuation and the
// abbreviations (whose full stops end no sentence), `literals` the e-mail and
// URI characters.  Returns the number of edits; the result is `revision`'s.
template <class C>
std::size_t punctuation_spacing(Revision<C>& revision, const SegmentationTables& tables,
                                const LiteralTables& literals);

}  // namespace apt::core
