// The revision's chain after NFC: the white-space chain, then the
// punctuation spacing.
#include "core/revision_chain.hpp"

#include "core/punctuation_spacing.hpp"
#include "core/whitespace_chain.hpp"

namespace apt::core {

// Both steps work on the same revision in turn, so the punctuation spacing starts from what the
// white-space chain left; only that second step takes the tables.
template <class C>
ChainCounts normalize_script(Revision<C>& revision, const SegmentationTables& tables,
                             const LiteralTables& literals) {
  ChainCounts counts;
  whitespace_chain(revision, counts);
  counts.punctuation_spacing = punctuation_spacing(revision, tables, literals);
  return counts;
}

// The template's body is visible only here, so other files can link just these three widths;
// char32_t, a distinct type, is not among them.
#define APT_INSTANTIATE(C) \
  template ChainCounts normalize_script<C>(Revision<C>&, const SegmentationTables&, const LiteralTables&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
