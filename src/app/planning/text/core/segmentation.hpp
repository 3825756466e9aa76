// Sentence ranges, long-range splitting, sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/periods.hpp"

namespace apt::core {

// The range with surrounding white space removed.
template <class C>
Span trim_range(Text<C> text, std::size_t start, std::size_t end);

// Whether a long sentence may be cut just after the code point at `index`.
// Requires index < text.size and a long enough mask.
template <class C>
bool is_safe_split_punctuation(Text<C> text, std::size_t index, Mask protected_mask,
                               const SegmentationTables& tables);

// Boundary kinds of the core results.
enum class Boundary : std::uint8_t { sentence, end, safe_punctuation, line_break, paragraph_break };

struct Range {
  std::size_t start;
  std::size_t end;
  Boundary boundary;
};

// Sentence ranges of text[start:end], judged with is_protected_period.
// Returns false (the ranges found so far stay in `out`) when a range beyond
// `maximum_ranges` would be appended: the caller then raises the section
// limit.  Steps `poll` by the code points it passes.
template <class C>
bool sentence_ranges(Text<C> text, std::size_t start, std::size_t end, Mask protected_mask,
                     long long maximum_ranges, std::vector<Range>& out, Poll& poll,
                     const SegmentationTables& tables);

// One piece of a long range; `exceeds` when it is longer than the maximum.
struct Piece {
  std::size_t start;
  std::size_t end;
  bool safe_punctuation;  // cut inside the loop (else: the caller's boundary)
  bool exceeds;
};

// Pieces of the trimmed range text[start:end].  Returns false when a piece
// beyond `maximum_spans` would be appended (pieces so far stay in `out`).
// Requires maximum >= 1.  Linear in the length of the range; steps `poll`
// by the code points of each piece.
template <class C>
bool split_long_range(Text<C> text, std::size_t start, std::size_t end, std::size_t maximum,
                      Mask protected_mask, long long maximum_spans, std::vector<Piece>& out, Poll& poll,
                      const SegmentationTables& tables);

// A line-break run of the section driver: [start, end) and its break count.
struct BreakRun {
  std::size_t start;
  std::size_t end;
  std::size_t breaks;
};

// Every line-break run of the text, left to right.
template <class C>
void line_break_runs(Text<C> text, std::vector<BreakRun>& out, Poll& poll);

struct Section {
  std::size_t start;
  std::size_t end;
  Boundary boundary;
  bool exceeds;
};

// The sections of the whole text: blocks between line-break runs, their
// sentences, the pieces of each sentence; the last section keeps the boundary
// it was made with (the binding marks it as the end).  Returns false when a
// section beyond `maximum_sections` would be made (the sections so far stay
// in `out`).  Requires max_chars >= 1.  Python-free: it may run without the
// interpreter lock; `poll` sees interruptions.
template <class C>
bool segment_text(Text<C> text, Mask protected_mask, std::size_t max_chars, long long maximum_sections,
                  std::vector<Section>& out, Poll& poll, const SegmentationTables& tables);

}  // namespace apt::core
