/*
 * Offers the e-mail, URI and numeric scans as functions over texts of one-, two- and four-byte
 * code units. A scan reports each match as a start and an exclusive end, and the lambdas here
 * either append that pair to a list or set bytes of a mask. literal_spans and mark_literal_spans
 * run the same two scans, so list and mask cover the same positions.
 */
#include "literals.hpp"

#include <cstring>

#include "literal_scans.hpp"

namespace apt::core {

using namespace scan;

bool is_email_local_character(char32_t c) { return local_character(c); }

template <class C>
bool is_valid_email_span(Text<C> text, std::size_t start, std::size_t at, std::size_t end) {
  return valid_email(text, start, at, end);
}

template <class C>
void email_spans(Text<C> text, std::size_t start, std::size_t end, Spans& out) {
  each_email(text, start, end, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
}

template <class C>
void uri_matches(Text<C> text, Spans& out) {
  each_uri(text, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
}

template <class C>
void currency_matches(Text<C> text, Spans& out) {
  // The three flags select currency, date and number matches, in that order.
  numeric_matches(text, NumericWanted{true, false, false}, out);
}

template <class C>
void date_matches(Text<C> text, Spans& out) {
  numeric_matches(text, NumericWanted{false, true, false}, out);
}

template <class C>
void number_matches(Text<C> text, Spans& out) {
  numeric_matches(text, NumericWanted{false, false, true}, out);
}

template <class C>
void literal_spans(Text<C> text, Spans& out) {
  // The e-mail scan of each run of non-white space that holds an "@" finds
  // what one scan of the whole text finds: white space is neither a local
  // nor a domain character, so no scan crosses it.
  auto add = [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); };
  // Addresses are appended before URIs, so the list need not follow the order of the text.
  each_email(text, 0, text.size, add);
  each_trimmed_uri(text, add);
}

template <class C>
void mark_literal_spans(Text<C> text, std::uint8_t* out) {
  // Only ones are written, so the caller supplies at least text.size bytes already set to zero. A
  // span from 3 to 7 sets bytes 3 to 6.
  auto mark = [&](std::size_t s, std::size_t e) { std::memset(out + s, 1, e - s); };
  each_email(text, 0, text.size, mark);
  each_trimmed_uri(text, mark);
}

template <class C>
void protected_mask(Text<C> text, std::vector<std::uint8_t>& out) {
  out.assign(text.size, 0);
  mark_literal_spans(text, out.data());
}

// The template bodies stay in this file, so other files can link only to the widths instantiated
// here; a new template needs its own line.
#define APT_INSTANTIATE(C)                                                              \
  template bool is_valid_email_span<C>(Text<C>, std::size_t, std::size_t, std::size_t); \
  template void email_spans<C>(Text<C>, std::size_t, std::size_t, Spans&);              \
  template void literal_spans<C>(Text<C>, Spans&);                                      \
  template void protected_mask<C>(Text<C>, std::vector<std::uint8_t>&);                 \
  template void mark_literal_spans<C>(Text<C>, std::uint8_t*);                          \
  template void uri_matches<C>(Text<C>, Spans&);                                        \
  template void currency_matches<C>(Text<C>, Spans&);                                   \
  template void date_matches<C>(Text<C>, Spans&);                                       \
  template void number_matches<C>(Text<C>, Spans&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
