// The white-space chain of a revision: line breaks, duplicate blanks and
// line-edge white space, rewritten cluster by cluster of white space.
#pragma once

#include "core/revision.hpp"

namespace apt::core {

// "\r\n?|\u2028|\u2029" -> "\n", then "[ \t\f\v]{2,}" -> " ", then
// "[ \t]+\n", "\n[ \t]+" -> "\n" and "\n{3,}" -> "\n\n", as one step of
// `revision` on a text in NFC; adds the edits of each kind to `counts`
// (line_breaks, duplicate_spaces, line_whitespace).
template <class C>
void whitespace_chain(Revision<C>& revision, ChainCounts& counts);

}  // namespace apt::core
