#include "core/literals.hpp"

#include <cstring>

#include "core/email_scan.hpp"
#include "core/literal_candidates.hpp"
#include "core/number_scan.hpp"
#include "core/uri_scan.hpp"

namespace apt::core {

using namespace scan;

bool is_email_local_character(char32_t c, const LiteralTables& tables) { return tables.local_character(c); }

template <class C>
bool is_valid_email_span(Text<C> text, std::size_t start, std::size_t at, std::size_t end,
                         const LiteralTables& tables) {
  return valid_email(text, start, at, end, tables);
}

template <class C>
void email_spans(Text<C> text, std::size_t start, std::size_t end, const LiteralTables& tables, Spans& out) {
  each_email(text, start, end, tables, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
}

template <class C>
void uri_matches(Text<C> text, Spans& out) {
  each_uri(text, [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); });
}

template <class C>
void currency_matches(Text<C> text, Spans& out) {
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
void literal_spans(Text<C> text, const LiteralTables& tables, Spans& out) {
  // The e-mail scan of each run of non-white space that holds an "@" finds
  // what one scan of the whole text finds: white space is neither a local
  // nor a domain character, so no scan crosses it.
  auto add = [&](std::size_t s, std::size_t e) { out.emplace_back(s, e); };
  each_email(text, 0, text.size, tables, add);
  each_trimmed_uri(text, tables, add);
}

template <class C>
void mark_literal_spans(Text<C> text, std::uint8_t* out, const LiteralTables& tables) {
  // One vector pass classifies the text for both searches a stretch at a
  // time; the two go on side by side, the one behind first, so that both
  // read each stretch while it is in the caches.
  LiteralCandidates<C> candidates(text);
  EmailStream<C> emails(text, 0, text.size, tables, candidates.at_signs());
  TrimmedUriStream<C> uris(text, tables, candidates.uri_triggers());
  for (;;) {
    const bool email = !emails.done() && (uris.done() || emails.front().first <= uris.front().first);
    if (!email && uris.done()) return;
    const Span span = email ? emails.front() : uris.front();
    std::memset(out + span.first, 1, span.second - span.first);
    if (email)
      emails.advance();
    else
      uris.advance();
  }
}

template <class C>
void protected_mask(Text<C> text, std::vector<std::uint8_t>& out, const LiteralTables& tables) {
  out.assign(text.size, 0);
  mark_literal_spans(text, out.data(), tables);
}

#define APT_INSTANTIATE(C)                                                                       \
  template bool is_valid_email_span<C>(Text<C>, std::size_t, std::size_t, std::size_t,           \
                                       const LiteralTables&);                                    \
  template void email_spans<C>(Text<C>, std::size_t, std::size_t, const LiteralTables&, Spans&); \
  template void literal_spans<C>(Text<C>, const LiteralTables&, Spans&);                         \
  template void protected_mask<C>(Text<C>, std::vector<std::uint8_t>&, const LiteralTables&);    \
  template void mark_literal_spans<C>(Text<C>, std::uint8_t*, const LiteralTables&);             \
  template void uri_matches<C>(Text<C>, Spans&);                                                 \
  template void currency_matches<C>(Text<C>, Spans&);                                            \
  template void date_matches<C>(Text<C>, Spans&);                                                \
  template void number_matches<C>(Text<C>, Spans&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
