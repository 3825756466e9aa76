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

// Folds the `n` code points at `in` onto `out` (their bits or-ed into
// `bits`), in room made ahead for one unit per code point, grown only for
// the folds that give more.  With kStopAtNfc, stops before the first code
// point that NFC may change and returns its index; else returns n.
template <bool kStopAtNfc, class T, class U>
std::size_t fold_units(const T* in, std::size_t n, uni::CodeUnits<U>& out, char32_t& bits,
                       std::u32string& scratch) {
  constexpr std::uint32_t kStop = kStopAtNfc ? (uni::kKeyLong | uni::kKeyNfc) : uni::kKeyLong;
  const std::size_t base = out.size();
  U* to = out.extend(n);
  std::size_t at = 0;
  std::size_t room = n;
  char32_t seen = 0;
  std::size_t k = 0;
  for (; k < n; ++k) {
    const char32_t c = static_cast<char32_t>(in[k]);
    if (sizeof(T) > 2 && c >= 0x10000) {
      if (kStopAtNfc && uni::nfc_check(c)) break;
      if (!(uni::flags(c) & uni::kFolds)) {
        to[at++] = static_cast<U>(c);
        seen |= c;
        continue;
      }
    } else {
      const std::uint32_t e = uni::key_facts(c);
      if (!(e & kStop)) [[likely]] {
        const char32_t d = uni::key_fold(c, e);
        to[at++] = static_cast<U>(d);
        seen |= d;
        continue;
      }
      if (kStopAtNfc && (e & uni::kKeyNfc)) break;
    }
    scratch.clear();
    uni::append_casefold(c, scratch);
    // Room for this fold and one unit for each code point left.
    const std::size_t needed = at + scratch.size() + (n - k - 1);
    if (needed > room) {
      out.truncate(base + at);
      to = out.extend(needed - at) - at;
      room = needed;
    }
    for (const char32_t d : scratch) {
      to[at++] = static_cast<U>(d);
      seen |= d;
    }
  }
  out.truncate(base + at);
  bits |= seen;
  return k;
}

}  // namespace

template <class C, class U>
bool append_key_units(Text<C> text, uni::CodeUnits<U>& out, char32_t& top) {
  Poll poll;
  std::u32string scratch, nfc;
  char32_t bits = 0;
  for (std::size_t start = 0; start < text.size;) {
    const std::size_t end = key_piece_end(text, start);
    const std::size_t mark = out.size();
    if (fold_units<true>(text.data + start, end - start, out, bits, scratch) != end - start) {
      out.truncate(mark);
      if constexpr (sizeof(C) == 1) {
        // Not reached (NFC leaves Latin-1 alone); no NFC into one-byte units.
        nfc.clear();
        uni::append_nfc(text.data + start, end - start, nfc);
        fold_units<false>(nfc.data(), nfc.size(), out, bits, scratch);
      } else {
        // The piece's NFC at the key's width, folded where it lies while
        // each fold is one code point; the rest from a copy.
        bool changed = false;
        if (!uni::append_nfc(text.data + start, end - start, out, changed)) return false;
        U* const units = out.data() + mark;
        const std::size_t m = out.size() - mark;
        char32_t seen = 0;
        std::size_t k = 0;
        for (; k < m; ++k) {
          const auto c = static_cast<char32_t>(units[k]);
          const std::uint32_t e = uni::key_facts_of<U>(c);
          if (e & uni::kKeyLong) break;
          const char32_t d = uni::key_fold(c, e);
          units[k] = static_cast<U>(d);
          seen |= d;
        }
        bits |= seen;
        if (k < m) {
          nfc.assign(units + k, units + m);
          out.truncate(mark + k);
          fold_units<false>(nfc.data(), nfc.size(), out, bits, scratch);
        }
      }
    }
    poll.step(end - start);
    start = end;
  }
  top |= bits;
  if constexpr (sizeof(U) == 1) return bits < 0x100;
  if constexpr (sizeof(U) == 2) return bits < 0x10000;
  return true;
}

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
  template bool is_own_key<C>(Text<C>);                                           \
  template bool append_key_units<C, C>(Text<C>, uni::CodeUnits<C>&, char32_t&);
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE
// Keys of text held in native buffers (roles).
template bool append_key<char32_t>(Text<char32_t>, std::u32string&);

}  // namespace apt::core
