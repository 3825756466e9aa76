// The e-mail matcher (internal to the core): the e-mail spans of a text one
// at a time in the order of their "@", in linear time (EmailStream), and the
// checks of a span's local part and domain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/literal_tables.hpp"
#include "core/scan_chars.hpp"
#include "core/vector_search.hpp"
#include "simd/native.hpp"
#include "simd/passes.hpp"

namespace apt::core::scan {

// ---------------------------------------------------------------------------
// E-mail spans.

// The checks of an e-mail span's local part and domain.  With `tables` null
// the span is one that EmailStream scanned: its local part holds local
// characters only and its domain domain characters only (a domain character
// other than "." and "-" is a token), so only the places of the dots and
// hyphens are left to check (the scan stepped the poll for them).
template <class C>
bool email_parts_valid(Text<C> text, std::size_t start, std::size_t at, std::size_t end,
                       const LiteralTables* tables) {
  if (at <= start || end <= at + 1) return false;  // empty local part or domain
  if (text[start] == '.' || text[at - 1] == '.') return false;
  Poll poll;
  for (std::size_t i = start; i < at; ++i) {
    const char32_t c = text[i];
    if (c == '.' && i + 1 < at && text[i + 1] == '.') return false;
    if (tables != nullptr) {
      poll.step();
      if (!tables->local_character(c)) return false;
    }
  }
  std::size_t label_length = 0;
  bool saw_dot = false;
  char32_t previous = 0;
  for (std::size_t i = at + 1; i < end; ++i) {
    const char32_t c = text[i];
    if (tables != nullptr) poll.step();
    if (c == '.') {
      if (label_length == 0 || previous == '-') return false;
      saw_dot = true;
      label_length = 0;
      previous = c;
      continue;
    }
    if (c == '-') {
      if (label_length == 0) return false;
    } else if (tables != nullptr && !token(c)) {
      return false;
    }
    ++label_length;
    previous = c;
  }
  return saw_dot && label_length != 0 && previous != '-';
}

template <class C>
bool valid_email(Text<C> text, std::size_t start, std::size_t at, std::size_t end,
                 const LiteralTables& tables) {
  return email_parts_valid(text, start, at, end, &tables);
}

// email_parts_valid of a span EmailStream scanned, read from the places of
// its dots and hyphens where its parts are at most 64 units long.
template <class C>
bool scanned_email_valid(Text<C> text, std::size_t start, std::size_t at, std::size_t end) {
  const std::size_t local = at - start;
  const std::size_t domain = end - at - 1;
  std::uint64_t local_dots, dots, hyphens;
  using Passes = simd::PassesOf<simd::Native>;
  if (at > start && end > at + 1 && local <= 64 && domain <= 64 &&
      Passes::dot_hyphen_marks(text.data, text.size, start, local, local_dots, nullptr) &&
      Passes::dot_hyphen_marks(text.data, text.size, at + 1, domain, dots, &hyphens)) {
    // The local part neither starts nor ends with a dot and holds no two in
    // a row.
    if ((local_dots & 1) || ((local_dots >> (local - 1)) & 1) || (local_dots & (local_dots >> 1)))
      return false;
    // Each label of the domain is not empty, starts with no hyphen and ends
    // with none; there are at least two.
    const std::uint64_t label_starts = (dots << 1) | 1;
    const std::uint64_t last = std::uint64_t{1} << (domain - 1);
    return dots != 0 && (dots & label_starts) == 0 && (dots & (hyphens << 1)) == 0 &&
           (hyphens & label_starts) == 0 && ((dots | hyphens) & last) == 0;
  }
  return email_parts_valid<C>(text, start, at, end, nullptr);
}

// The end of the run of domain characters from p (before `end`), with
// `dot` set when it holds a ".": a vector of units at a time over the ASCII
// ones.
template <class C>
APT_INLINE std::size_t domain_run_end(Text<C> t, std::size_t p, std::size_t end, bool& dot) {
  for (;;) {
    p = simd::PassesOf<simd::Native>::ascii_domain_end(t.data, p, end, dot);
    if (p >= end || t[p] < 0x80) break;  // an ASCII stop, or fewer than a vector's units left
    if (!domain_character(t[p])) return p;
    ++p;
  }
  while (p < end && domain_character(t[p])) dot |= t[p++] == '.';
  return p;
}

// The e-mail spans between start and end one at a time, in the order of
// their "@" (which is the order of their starts: a local part never holds an
// "@", so it starts after the previous one; LiteralTables keeps "@" out of
// the local specials).
template <class C>
class EmailStream {
 public:
  // With classified words, the "@" bits of classify_blocks.
  EmailStream(Text<C> text, std::size_t start, std::size_t end, const LiteralTables& tables,
              Classified classified = {})
      : text_(text),
        tables_(tables),
        start_(start),
        end_(end),
        at_sign_('@', '@'),
        finder_(text.data, end, at_sign_, classified),
        stepped_(start) {
    advance_from(start);
  }
  EmailStream(const EmailStream&) = delete;
  EmailStream& operator=(const EmailStream&) = delete;

  bool done() const { return done_; }
  Span front() const { return span_; }
  void advance() { advance_from(at_ + 1); }

 private:
  void advance_from(std::size_t from) {
    // "@" is neither a local nor a domain character, so the scans around one
    // "@" never pass another: the work is linear in end - start.
    const Text<C> text = text_;
    for (at_ = finder_.next(from); at_ < end_; at_ = finder_.next(at_ + 1)) {
      const std::size_t at = at_;
      std::size_t local_start = at;
      while (local_start > start_ && tables_.local_character(text[local_start - 1])) --local_start;
      // The local part lies after the previous "@": the runs scanned add up
      // to the text once, and the domains to once more.
      poll_.step(at + 1 - stepped_);
      stepped_ = at + 1;
      if (local_start == at) continue;
      bool dot = false;
      std::size_t domain_end = domain_run_end(text, at + 1, end_, dot);
      poll_.step(2 * (domain_end - at));
      if (!dot) continue;  // no domain without a "."
      while (domain_end > at + 1 && text[domain_end - 1] == '.') --domain_end;
      if (scanned_email_valid(text, local_start, at, domain_end)) {
        span_ = Span{local_start, domain_end};
        return;
      }
    }
    done_ = true;
  }

  const Text<C> text_;
  const LiteralTables& tables_;
  const std::size_t start_;
  const std::size_t end_;
  const UnitsOf<C> at_sign_;
  Finder<C, UnitsOf<C>> finder_;
  Poll poll_;
  std::size_t stepped_;  // the positions before it are stepped
  std::size_t at_ = 0;   // the "@" of the current span
  Span span_{};
  bool done_ = false;
};

// Calls sink(start, end) for the e-mail spans between start and end, in the
// order of their "@".
template <class C, class Sink>
void each_email(Text<C> text, std::size_t start, std::size_t end, const LiteralTables& tables, Sink&& sink) {
  for (EmailStream<C> emails(text, start, end, tables); !emails.done(); emails.advance())
    sink(emails.front().first, emails.front().second);
}

}  // namespace apt::core::scan
