#include "core/primitives.hpp"

namespace apt::core {

template <class C>
void token_spans(Text<C> text, Spans& out) {
  Poll poll;
  constexpr std::size_t kBatch = 4096;
  for (std::size_t i = 0; i < text.size;) {
    const std::size_t next = token_spans(text, i, kBatch, out);
    poll.step(next - i);
    i = next;
  }
}

template <class C>
std::size_t token_spans(Text<C> text, std::size_t from, std::size_t limit, Spans& out) {
  const std::size_t n = text.size;
  std::size_t i = from;
  std::size_t count = 0;
  while (i < n && count < limit) {
    if (!uni::is_token(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i++;
    while (i < n) {
      const char32_t c = text[i];
      if (uni::is_token(c)) {
        ++i;
      } else if (is_joiner(c) && i + 1 < n && uni::is_token(text[i + 1])) {
        i += 2;
      } else {
        break;
      }
    }
    out.emplace_back(start, i);
    ++count;
  }
  return i;
}

template <class C>
std::size_t token_count(Text<C> text) {
  const std::size_t n = text.size;
  std::size_t count = 0;
  bool inside = false;
  Poll poll;
  for (std::size_t i = 0; i < n; ++i) {
    poll.step();
    const char32_t c = text[i];
    if (uni::is_token(c)) {
      count += !inside;
      inside = true;
    } else if (!(inside && is_joiner(c) && i + 1 < n && uni::is_token(text[i + 1]))) {
      inside = false;
    }
  }
  return count;
}

namespace {

// Appends the key folding of data[0, n) to `out`, written in room made
// ahead for one code point per code point, grown only for the folds that
// give more.
template <class T>
void append_folded(const T* data, std::size_t n, std::u32string& out) {
  const std::size_t base = out.size();
  out.resize(base + n);
  char32_t* to = out.data() + base;
  std::size_t at = 0;
  std::u32string expansion;
  for (std::size_t k = 0; k < n; ++k) {
    fold_code_point(
        static_cast<char32_t>(data[k]), expansion, [&](char32_t d) { to[at++] = d; },
        [&](std::size_t length) {
          // Room for this fold and one code point for each one left.
          const std::size_t needed = base + at + length + (n - k - 1);
          if (needed > out.size()) {
            out.resize(needed);
            to = out.data() + base;
          }
        });
  }
  out.resize(base + at);
}

}  // namespace

template <class C>
bool append_key(Text<C> text, std::u32string& out, std::u32string& scratch) {
  std::size_t i = 0;
  while (i < text.size && !uni::nfc_check(text[i])) ++i;
  if (i == text.size) {
    append_folded(text.data, text.size, out);
    return true;
  }
  scratch.clear();
  uni::append_nfc(text.data, text.size, scratch);
  append_folded(scratch.data(), scratch.size(), out);
  if (scratch.capacity() > 4096) std::u32string().swap(scratch);
  return true;
}

template <class C>
bool append_key(Text<C> text, std::u32string& out) {
  thread_local std::u32string scratch;
  return append_key(text, out, scratch);
}

template <class C>
bool is_own_key(Text<C> text) {
  Poll poll;
  for (std::size_t i = 0; i < text.size; ++i) {
    poll.step();
    const char32_t c = text[i];
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') return false;
    } else if (uni::flags(c) & (uni::kNfcCheck | uni::kFolds)) {
      return false;
    }
  }
  return true;
}

#define APT_INSTANTIATE(C)                                                        \
  template void token_spans<C>(Text<C>, Spans&);                                  \
  template std::size_t token_spans<C>(Text<C>, std::size_t, std::size_t, Spans&); \
  template std::size_t token_count<C>(Text<C>);                                   \
  template bool append_key<C>(Text<C>, std::u32string&);                          \
  template bool append_key<C>(Text<C>, std::u32string&, std::u32string&);         \
  template bool is_own_key<C>(Text<C>);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE
// Keys of text held in native buffers (roles).
template bool append_key<char32_t>(Text<char32_t>, std::u32string&);

}  // namespace apt::core
