// The revision's chain after NFC, the driver of its two rooms: the
// white-space chain, then the punctuation spacing.
#pragma once

#include "core/revision.hpp"

namespace apt::core {

class LiteralTables;
class SegmentationTables;

// The chain on a text in NFC: the white-space chain (line breaks, duplicate
// blanks, line-edge white space), then the punctuation spacing.  The result
// is `revision`'s.
template <class C>
ChainCounts normalize_script(Revision<C>& revision, const SegmentationTables& tables,
                             const LiteralTables& literals);

}  // namespace apt::core
