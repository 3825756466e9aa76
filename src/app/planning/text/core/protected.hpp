// Protected tokens: the selection of the explicit, literal and numeric spans
// of a script, their text staged for the result strings, and the loss check.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "core/literals.hpp"
#include "core/vector_search.hpp"
#include "simd/pieces.hpp"

namespace apt::core {

// The spans extract_protected_tokens reports, in source order: the explicit
// token spans (priority 0) and the literal, currency, date and number spans
// (1 to 4), sorted by (start, -length, priority), overlapping ones dropped.
template <class C>
void protected_token_spans(Text<C> text, const Spans& explicit_spans, const LiteralTables& tables,
                           Spans& out);

// The spans of protected_token_spans with their text staged for making
// strings: the code units of each (clipped to the text) in the width its
// largest code point needs, copied as the scan settles each span.
struct StagedPieces {
  Spans spans;
  std::vector<StagedPiece> staged;  // one for each span
  ByteBuffer bytes;

  // The end of piece k's bytes.
  std::size_t end(std::size_t k) const { return k + 1 < staged.size() ? staged[k + 1].offset : bytes.size(); }
};

// With `check_surrogates`, the text's UTF-8 check done in the same scan:
// false when it holds a lone surrogate (what was staged is then of no use).
// With `first`, first_equal_pieces of all the pieces, found once they are
// staged.
template <class C>
bool protected_token_pieces(Text<C> text, const Spans& explicit_spans, const LiteralTables& tables,
                            StagedPieces& out, bool check_surrogates = false,
                            std::vector<std::size_t>* first = nullptr);

// The loss check: the indexes of the pieces of `original` left over when
// each, in order, takes one not yet taken piece of `revised` with an equal
// text.
void missing_pieces(const StagedPieces& original, const StagedPieces& revised, std::vector<std::size_t>& out);

// For each item of a list of pieces (every piece, or those of `selected`,
// indexes in order), the index of an earlier item with an equal text not too
// far before it, or its own: equal items can share one result string.
void first_equal_pieces(const StagedPieces& pieces, const std::vector<std::size_t>* selected,
                        std::vector<std::size_t>& out);

}  // namespace apt::core
