// The literal scans: e-mail and URI spans, the protected mask, and the raw
// matches of the numeric patterns.
//
// The matchers are hand-written equivalents of the module's compiled
// patterns (_NON_WHITESPACE_PATTERN, _URI_PATTERN, _CURRENCY_PATTERN,
// _DATE_PATTERN, _NUMBER_PATTERN): each yields exactly the matches that the
// host's `finditer` yields for the same text, in the same order, in linear
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/text.hpp"
#include "core/literal_tables.hpp"

namespace apt::core {

// Whether one character may stand in the local part of an e-mail address.
bool is_email_local_character(char32_t c, const LiteralTables& tables);

// Expects 0 <= start <= size, at < size, end <= size.
template <class C>
bool is_valid_email_span(Text<C> text, std::size_t start, std::size_t at, std::size_t end,
                         const LiteralTables& tables);

// Appends the e-mail spans found between start and end (order of their "@").
// Expects start, end <= size.
template <class C>
void email_spans(Text<C> text, std::size_t start, std::size_t end, const LiteralTables& tables, Spans& out);

// Appends every e-mail span, then every (trimmed, non-empty) URI span.
template <class C>
void literal_spans(Text<C> text, const LiteralTables& tables, Spans& out);

// Fills `out` (resized to text.size) with the protected mask.
template <class C>
void protected_mask(Text<C> text, std::vector<std::uint8_t>& out, const LiteralTables& tables);

// Sets out[i] to 1 for every i inside a literal span; leaves the other bytes
// as they are (`out` holds text.size bytes).
template <class C>
void mark_literal_spans(Text<C> text, std::uint8_t* out, const LiteralTables& tables);

// The raw (untrimmed) matches of _URI_PATTERN, _CURRENCY_PATTERN,
// _DATE_PATTERN and _NUMBER_PATTERN, in finditer order.
template <class C>
void uri_matches(Text<C> text, Spans& out);
template <class C>
void currency_matches(Text<C> text, Spans& out);
template <class C>
void date_matches(Text<C> text, Spans& out);
template <class C>
void number_matches(Text<C> text, Spans& out);

}  // namespace apt::core
