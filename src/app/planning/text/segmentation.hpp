// Sentence ranges, protected periods, long-range splitting, sections.
#pragma once

#include "text.hpp"

namespace apt::core {

// The range with surrounding white space removed.
template <class C>
Span trim_range(Text<C> text, std::size_t start, std::size_t end);

// Whether the full stop at `index` does not end a sentence.
template <class C>
bool is_protected_period(Text<C> text, std::size_t index, Mask protected_mask);

}  // namespace apt::core
