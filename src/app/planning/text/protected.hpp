// Protected tokens: the selection of the explicit, literal and numeric spans
// of a script, their text staged for the result strings, and the loss check.
#pragma once

#include <cstdint>
#include <vector>

#include "literals.hpp"
#include "text.hpp"
#include "vector_search.hpp"

namespace apt::core {

// The spans extract_protected_tokens reports, in source order: the explicit
// token spans (priority 0) and the literal, currency, date and number spans
// (1 to 4), sorted by (start, -length, priority), overlapping ones dropped.
template <class C>
void protected_token_spans(Text<C> text, const Spans& explicit_spans, const LiteralTables& tables,
                           Spans& out);

// The spans of protected_token_spans with their text staged for making
// strings: the code units of each (clipped to the text) in the width its
// largest code point needs, copied while the scan has them in the caches.
struct StagedPieces {
  Spans spans;
  std::vector<char32_t> tops;  // a code point as wide as the largest of each span (and ASCII when it is)
  std::vector<std::size_t> offsets;  // where each starts in `bytes`
  std::vector<std::uint8_t> bytes;
};

template <class C>
void protected_token_pieces(Text<C> text, const Spans& explicit_spans, const LiteralTables& tables,
                            StagedPieces& out);

// The loss check: the indexes of the pieces of `original` left over when
// each, in order, takes one not yet taken piece of `revised` with an equal
// text.
void missing_pieces(const StagedPieces& original, const StagedPieces& revised, std::vector<std::size_t>& out);

}  // namespace apt::core
