/*
 * Rewrites a script in a chain of linear passes, each of which clears its output buffer, copies
 * the text with one kind of change applied and returns the number of edits. normalize_script runs
 * the line-break and white-space passes first, swapping two buffers, and hands the result to
 * punctuation_spacing, which also stands alone. The spacing passes consult a mask of protected
 * code points so that literals are not split or joined. Two separate functions cover NFC: a quick
 * scan that says whether a text might change, and the conversion itself. Since a pass clears its
 * output before reading, input and output must not share storage.
 */
#include "revision.hpp"

#include "charsets.hpp"
#include "protected.hpp"
#include "segmentation.hpp"
#include "unicode.hpp"

namespace apt::core {

namespace {

constexpr char32_t kEllipsis = 0x2026;

// Line feeds are not blanks here, so a run of blanks cannot reach across a line end.
bool is_blank(char32_t c) { return c == ' ' || c == '\t'; }

// Blanks in front of these are removed.
bool is_pre_punctuation(char32_t c) {
  switch (c) {
    case ',':
    case '.':
    case '!':
    case '?':
    case ';':
    case ':':
    case '%':
    case kEllipsis:
      return true;
    default:
      return false;
  }
}

bool is_clause_mark(char32_t c) { return c == ',' || c == ';' || c == ':'; }

// A sentence end directly followed by one of these gets no space.
bool is_no_space_after_sentence(char32_t c) {
  switch (c) {
    case ',':
    case '.':
    case ';':
    case ':':
    case '!':
    case '?':
    case '%':
    case kEllipsis:
    case 0x2014:
    case 0x2013:
      return true;
    default:
      return false;
  }
}

// The protected mask of one text, built on first use.
template <class C>
class LazyMask {
 public:
  explicit LazyMask(Text<C> text) : text_(text) {}

  // The returned Mask points into bytes_, so it is usable only while this object lives. The
  // separate flag keeps later calls from building the mask again.
  Mask get() {
    if (!built_) {
      protected_mask(text_, bytes_);
      built_ = true;
    }
    return Mask{bytes_.data(), bytes_.size()};
  }

 private:
  Text<C> text_;
  std::vector<std::uint8_t> bytes_;
  bool built_ = false;
};

template <class C>
void append(Buffer& out, Text<C> text, std::size_t start, std::size_t end) {
  for (std::size_t i = start; i < end; ++i) out.push_back(text[i]);
}

// Step 1: every run of blanks directly in front of a pre-punctuation mark is
// removed, except a run whose preceding code point lies in an e-mail address
// or URI (the mark would otherwise join the literal).  Each removed run is an
// edit.
template <class C>
std::size_t remove_blanks_before_marks(Text<C> text, Buffer& out) {
  out.clear();
  out.reserve(text.size);
  LazyMask<C> mask(text);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size) {
    if (!is_blank(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < text.size && is_blank(text[run_end])) ++run_end;
    // The mask comes last in the test, so it is built only once a run really stands before a mark;
    // i > 0 guards the look at the preceding code point. In "a  , b" the run [1, 3) is dropped as
    // one edit, giving "a, b". A run that ends the text is kept.
    if (run_end < text.size && is_pre_punctuation(text[run_end]) && !(i > 0 && mask.get()[i - 1])) {
      ++count;
    } else {
      append(out, text, i, run_end);
    }
    i = run_end;
  }
  return count;
}

// Step 2: one space after a clause mark glued to the next word.
template <class C>
std::size_t space_after_clause_marks(Text<C> text, Buffer& out) {
  out.clear();
  out.reserve(text.size + text.size / 8);
  LazyMask<C> mask(text);
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size; ++i) {
    const char32_t c = text[i];
    out.push_back(c);
    if (!is_clause_mark(c) || i + 1 >= text.size) continue;
    const char32_t following = text[i + 1];
    if (uni::is_space(following) || is_closing(following)) continue;
    // Digits on both sides keep "1,000" and "10:30" whole. The exemption covers the comma and
    // colon only: "1;2" becomes "1; 2".
    const bool digits = i > 0 && uni::is_digit(text[i - 1]) && uni::is_digit(following);
    if (c == ':' && (following == '/' || digits)) continue;
    if (c == ',' && digits) continue;
    // Checked after the cheaper tests, so a text with no glued clause mark does not pay for
    // building the mask.
    if (mask.get()[i]) continue;
    out.push_back(' ');
    ++count;
  }
  return count;
}

// Step 3: one space after a sentence end glued to the next word.  The run of
// terminal marks and closing punctuation that ends the sentence stays whole.
template <class C>
std::size_t space_after_sentence_ends(Text<C> text, Buffer& out) {
  out.clear();
  out.reserve(text.size + text.size / 8);
  LazyMask<C> lazy(text);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size) {
    const char32_t c = text[i];
    out.push_back(c);
    if (!is_terminal(c)) {
      ++i;
      continue;
    }
    const Mask mask = lazy.get();
    // Only this one mark is passed over; a terminal mark right after it is judged afresh on the
    // next turn.
    if (mask[i] || (c == '.' && is_protected_period(text, i, mask))) {
      ++i;
      continue;
    }
    // The whole run is consumed before deciding, so at most one space follows it: with "!" and "?"
    // terminal and ")" closing, "Hi!?)Next" becomes "Hi!?) Next". From here i is at least 1, which
    // makes mask[i - 1] below valid.
    ++i;
    while (i < text.size && is_terminal(text[i]) && !mask[i]) out.push_back(text[i++]);
    while (i < text.size && is_closing(text[i])) out.push_back(text[i++]);
    // The closing run may reach into an e-mail address (an apostrophe or "}"
    // can begin its local part): no space goes inside the literal.
    if (i < text.size && !uni::is_space(text[i]) && !is_no_space_after_sentence(text[i]) &&
        !(mask[i - 1] && mask[i])) {
      out.push_back(' ');
      ++count;
    }
  }
  return count;
}

// "\r\n?|\u2028|\u2029" -> "\n".
template <class C>
std::size_t rewrite_line_breaks(Text<C> text, Buffer& out) {
  out.clear();
  out.reserve(text.size);
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size; ++i) {
    const char32_t c = text[i];
    if (c == '\r' || c == 0x2028 || c == 0x2029) {
      // Skipping the line feed of a "\r\n" pair makes the pair one edit and one line break. A lone
      // "\n" is copied uncounted.
      if (c == '\r' && i + 1 < text.size && text[i + 1] == '\n') ++i;
      out.push_back('\n');
      ++count;
    } else {
      out.push_back(c);
    }
  }
  return count;
}

bool is_horizontal_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// "[ \t\f\v]{2,}" -> " ".
std::size_t collapse_blank_runs(Text<std::uint32_t> text, Buffer& out) {
  out.clear();
  out.reserve(text.size);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size) {
    if (!is_horizontal_blank(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < text.size && is_horizontal_blank(text[run_end])) ++run_end;
    // A single blank is copied as it is, so a lone tab or form feed survives and is no edit.
    if (run_end - i >= 2) {
      out.push_back(' ');
      ++count;
    } else {
      out.push_back(text[i]);
    }
    i = run_end;
  }
  return count;
}

// "[ \t]+\n" -> "\n".
std::size_t remove_blanks_before_line_feeds(Text<std::uint32_t> text, Buffer& out) {
  out.clear();
  out.reserve(text.size);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size) {
    if (!is_blank(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < text.size && is_blank(text[run_end])) ++run_end;
    // Blanks at the very end of the text have no line feed after them and stay.
    if (run_end < text.size && text[run_end] == '\n')
      ++count;
    else
      append(out, text, i, run_end);
    i = run_end;
  }
  return count;
}

// "\n[ \t]+" -> "\n".
std::size_t remove_blanks_after_line_feeds(Text<std::uint32_t> text, Buffer& out) {
  out.clear();
  out.reserve(text.size);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size) {
    const char32_t c = text[i++];
    out.push_back(c);
    // Only blanks after a line feed are dropped; those that open the text stay.
    if (c != '\n' || i >= text.size || !is_blank(text[i])) continue;
    while (i < text.size && is_blank(text[i])) ++i;
    ++count;
  }
  return count;
}

// "\n{3,}" -> "\n\n".
std::size_t cut_blank_lines(Text<std::uint32_t> text, Buffer& out) {
  out.clear();
  out.reserve(text.size);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size) {
    if (text[i] != '\n') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t run_end = i;
    while (run_end < text.size && text[run_end] == '\n') ++run_end;
    // Runs of one or two line feeds pass unchanged; a run of five becomes two and counts as one
    // edit.
    const std::size_t kept = run_end - i >= 3 ? 2 : run_end - i;
    if (run_end - i >= 3) ++count;
    out.insert(out.end(), kept, '\n');
    i = run_end;
  }
  return count;
}

}  // namespace

// True means only that a change is possible; nfc gives the definite answer.
template <class C>
bool may_change_under_nfc(Text<C> text) {
  for (std::size_t i = 0; i < text.size; ++i)
    if (uni::nfc_check(text[i])) return true;
  return false;
}

template <class C>
bool nfc(Text<C> text, std::u32string& out) {
  out.clear();
  uni::append_nfc(text.data, text.size, out);
  // Comparing lengths first keeps the element loop below within both texts.
  if (out.size() != text.size) return true;
  for (std::size_t i = 0; i < text.size; ++i)
    if (out[i] != text[i]) return true;
  return false;
}

template <class C>
std::size_t punctuation_spacing(Text<C> text, Buffer& out) {
  Buffer first;
  Buffer second;
  const std::size_t removed = remove_blanks_before_marks(text, first);
  // A step that made no edit copied its input: the next one reads the input.
  const std::size_t clause =
      removed ? space_after_clause_marks(view(first), second) : space_after_clause_marks(text, second);
  // With no edits so far, `second` equals the input, so the last pass reads the input in its own
  // width. If only the first pass made edits, `second` is still a full copy of `first`, so reading
  // it below is right in that case too.
  if (removed + clause == 0) return space_after_sentence_ends(text, out);
  return removed + clause + space_after_sentence_ends(view(second), out);
}

template <class C>
ChainCounts normalize_script(Text<C> text, Buffer& out) {
  ChainCounts counts;
  Buffer a;
  Buffer b;
  // Must come first: the later passes recognise only "\n" as a line break.
  counts.line_breaks = rewrite_line_breaks(text, a);
  counts.duplicate_spaces = collapse_blank_runs(view(a), b);
  counts.line_whitespace = remove_blanks_before_line_feeds(view(b), a);
  counts.line_whitespace += remove_blanks_after_line_feeds(view(a), b);
  // Blanks around line feeds have to be gone before this pass, or they would hide adjacent line
  // feeds. "\n \n \n" is first reduced to "\n\n\n" with two edits, then cut to "\n\n" with a
  // third, all counted as line_whitespace.
  counts.line_whitespace += cut_blank_lines(view(b), a);
  counts.punctuation_spacing = punctuation_spacing(view(a), out);
  return counts;
}

#define APT_INSTANTIATE(C)                                       \
  template bool may_change_under_nfc<C>(Text<C>);                \
  template bool nfc<C>(Text<C>, std::u32string&);                \
  template std::size_t punctuation_spacing<C>(Text<C>, Buffer&); \
  template ChainCounts normalize_script<C>(Text<C>, Buffer&);
// The templates are defined here and not in the header, so each storage width that callers use
// needs its instantiation.
APT_INSTANTIATE(std::uint8_t)
APT_INSTANTIATE(std::uint16_t)
APT_INSTANTIATE(std::uint32_t)
#undef APT_INSTANTIATE

}  // namespace apt::core
