// E-mail and URI spans, the protected mask, protected tokens.
#pragma once

#include <cstdint>
#include <vector>

#include "text.hpp"

namespace apt::core {

template <class C>
bool is_valid_email_span(Text<C> text, std::size_t start, std::size_t at, std::size_t end);

// Appends the e-mail spans found between start and end (order of their "@").
template <class C>
void email_spans(Text<C> text, std::size_t start, std::size_t end, Spans& out);

// Appends every e-mail span, then every (trimmed, non-empty) URI span.
template <class C>
void literal_spans(Text<C> text, Spans& out);

// Fills `out` (resized to text.size) with the protected mask.
template <class C>
void protected_mask(Text<C> text, std::vector<std::uint8_t>& out);

}  // namespace apt::core
