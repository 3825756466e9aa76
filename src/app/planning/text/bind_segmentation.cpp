#include <array>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "derived.hpp"
#include "native_bodies.hpp"
#include "protected.hpp"
#include "segmentation.hpp"

namespace apt {

namespace {

// Integers the native code reads: exact ints and bools.  An int subclass may
// redefine the comparisons and arithmetic the Python body applies to it, so it
// takes the Python body.
inline bool is_plain_int(PyObject* o) { return PyLong_CheckExact(o) || PyBool_Check(o); }

// A position argument: 1 with `out` set, 0 when `o` is not a plain int (Python
// path), -1 with IndexError set when it lies outside [0, limit].
int read_position(PyObject* o, Py_ssize_t limit, const char* name, std::size_t& out) {
  if (!is_plain_int(o)) return 0;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (value == -1 && PyErr_Occurred()) return -1;
  if (overflow != 0 || value < 0 || value > limit) {
    PyErr_Format(PyExc_IndexError, "%s out of range", name);
    return -1;
  }
  out = static_cast<std::size_t>(value);
  return 1;
}

// A count argument, clamped to the range of long long: 1, or 0 (not a plain int).
int read_count(PyObject* o, long long& out) {
  if (!is_plain_int(o)) return 0;
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow > 0) out = LLONG_MAX;
  if (overflow < 0) out = LLONG_MIN;
  return 1;
}

using Tables = std::shared_ptr<const core::SegmentationTables>;

// The code points of an exact str.
std::u32string code_points(PyObject* str) {
  return visit_text(str, [](auto view) {
    std::u32string out(view.size, U'\0');
    for (std::size_t i = 0; i < view.size; ++i) out[i] = view[i];
    return out;
  });
}

// The tables of (abbreviations, closing, safe split), or null when one is not
// of its kind (or with an error set).
Tables build_tables(const std::array<PyObject*, 3>& values) {
  PyObject* abbreviations = values[0];
  if (!PyFrozenSet_CheckExact(abbreviations) || !is_text(values[1]) || !is_text(values[2])) return nullptr;
  std::vector<std::u32string> keys;
  Ref iterator = Ref::steal(PyObject_GetIter(abbreviations));
  if (!iterator) return nullptr;
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!is_text(item.get())) return nullptr;
    keys.push_back(code_points(item.get()));
  }
  if (PyErr_Occurred()) return nullptr;
  return std::make_shared<const core::SegmentationTables>(std::move(keys), code_points(values[1]),
                                                          code_points(values[2]));
}

// MAX_SECTION_COUNT as bound now (a strong reference in `holder`): 1 with
// `maximum` set (clamped to the range of long long) for an exact int, 0 for
// any other kind or an unbound name (Python body), -1 on error.
int current_section_limit(Ref& holder, long long& maximum) {
  holder = current_binding(APT_STR("MAX_SECTION_COUNT"));
  if (!holder) return PyErr_Occurred() ? -1 : 0;
  if (!PyLong_CheckExact(holder.get())) return 0;
  read_count(holder.get(), maximum);
  return 1;
}

// Whether every TextBoundary member the native code hands out was found at
// import; without one, the Python body serves the call (and fails where it
// reads the member).
bool have_boundaries() {
  return at_import(Member::boundary_sentence) && at_import(Member::boundary_end) &&
         at_import(Member::boundary_safe_punctuation) && at_import(Member::boundary_line_break) &&
         at_import(Member::boundary_paragraph_break);
}

PyObject* boundary_object(core::Boundary boundary) {
  switch (boundary) {
    case core::Boundary::sentence:
      return at_import(Member::boundary_sentence);
    case core::Boundary::end:
      return at_import(Member::boundary_end);
    case core::Boundary::safe_punctuation:
      return at_import(Member::boundary_safe_punctuation);
    case core::Boundary::line_break:
      return at_import(Member::boundary_line_break);
    case core::Boundary::paragraph_break:
      return at_import(Member::boundary_paragraph_break);
  }
  return at_import(Member::boundary_end);
}

// TextSpan(start=..., end=..., text=..., boundary_after=..., exceeds_max_length=...)
PyObject* new_text_span(PyObject* text, std::size_t start, std::size_t end, PyObject* boundary,
                        bool exceeds) {
  Ref start_obj = Ref::steal(PyLong_FromSize_t(start));
  Ref end_obj = Ref::steal(PyLong_FromSize_t(end));
  Ref piece = Ref::steal(substring(text, start, end));
  if (!start_obj || !end_obj || !piece) return nullptr;
  PyObject* values[] = {start_obj.get(), end_obj.get(), piece.get(), boundary, exceeds ? Py_True : Py_False};
  return call_keywords(at_import(Name::TextSpan),
                       APT_NAMES("start", "end", "text", "boundary_after", "exceeds_max_length"), values);
}

// Common argument reading of the functions taking (text, index, protected).
// Returns 1 with the view's inputs set, 0 for the Python body, -1 on error.
int read_text_index_mask(PyObject* const* args, std::size_t& index, Mask& mask) {
  if (!is_text(args[0])) return 0;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(args[0]);
  if (!is_plain_int(args[1])) return 0;
  const int got = read_position(args[1], length - 1, "index", index);
  if (got <= 0) return got;
  return read_mask(args[2], static_cast<std::size_t>(length), mask);
}

// text, start and end of the range functions.
int read_text_range(PyObject* const* args, std::size_t& start, std::size_t& end) {
  if (!is_text(args[0]) || !is_plain_int(args[1]) || !is_plain_int(args[2])) return 0;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(args[0]);
  int got = read_position(args[1], length, "start", start);
  if (got <= 0) return got;
  return read_position(args[2], length, "end", end);
}

}  // namespace

int current_segmentation_tables(Tables& out) {
  Ref abbreviations = current_binding(APT_STR("_COMMON_ABBREVIATIONS"));
  Ref closing = current_binding(APT_STR("_CLOSING_PUNCTUATION"));
  Ref safe_split = current_binding(APT_STR("_SAFE_SPLIT_PUNCTUATION"));
  if (!abbreviations || !closing || !safe_split) return PyErr_Occurred() ? -1 : 0;
  static auto* cache = new Derived<core::SegmentationTables, 3>();
  bool error = false;
  out = cache->get({abbreviations.get(), closing.get(), safe_split.get()}, build_tables, error);
  if (error) return -1;
  return out ? 1 : 0;
}

bool init_segmentation_tables() {
  Tables tables;
  const int got = current_segmentation_tables(tables);
  if (got < 0) return false;
  if (got == 0) {
    PyErr_SetString(PyExc_ImportError, "segmentation word lists of an unexpected kind");
    return false;
  }
  core::set_import_tables(std::move(tables));
  return true;
}

PyObject* native__trim_range(PyObject* const* args) {
  std::size_t start = 0;
  std::size_t end = 0;
  const int got = read_text_range(args, start, end);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  const Span span = visit_text(args[0], [&](auto text) { return core::trim_range(text, start, end); });
  return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(span.first), static_cast<Py_ssize_t>(span.second));
}

PyObject* native__previous_token(PyObject* const* args) {
  if (!is_text(args[0]) || !is_plain_int(args[1])) return kUsePython;
  Tables tables;
  const int got = current_segmentation_tables(tables);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  std::size_t index = 0;
  if (read_position(args[1], PyUnicode_GET_LENGTH(args[0]) - 1, "index", index) < 0) return nullptr;
  const Span word =
      visit_text(args[0], [&](auto text) { return core::previous_token(text, index, *tables); });
  return substring(args[0], word.first, word.second);
}

PyObject* native__is_protected_period(PyObject* const* args) {
  Tables tables;
  const int read = current_segmentation_tables(tables);
  if (read <= 0) return read == 0 ? kUsePython : nullptr;
  std::size_t index = 0;
  Mask mask;
  const int got = read_text_index_mask(args, index, mask);  // no host code runs while it is read
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  const bool result =
      visit_text(args[0], [&](auto text) { return core::is_protected_period(text, index, mask, *tables); });
  return PyBool_FromLong(result);
}

PyObject* native__raise_section_limit(PyObject* const*) {
  Ref limit;
  long long maximum = 0;
  const int got = current_section_limit(limit, maximum);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  return raise_section_limit(limit.get());
}

PyObject* native__sentence_ranges(PyObject* const* args) {
  if (!have_boundaries()) return kUsePython;
  std::size_t start = 0;
  std::size_t end = 0;
  int got = read_text_range(args, start, end);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  Mask mask;
  long long maximum_ranges = 0;
  if (!read_count(args[4], maximum_ranges)) return kUsePython;
  Ref limit;  // for the error's details
  long long section_limit = 0;
  got = current_section_limit(limit, section_limit);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  Tables tables;  // the call's snapshot, kept while the scan runs unlocked
  got = current_segmentation_tables(tables);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  // Exported while it is read: host code run at a poll cannot resize it.
  Buffer exported;
  got = read_mask(args[3], static_cast<std::size_t>(PyUnicode_GET_LENGTH(args[0])), mask, exported);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;

  std::vector<core::Range> ranges;
  const bool fits = visit_text(args[0], [&](auto text) {
    Unlocked scope(end > start ? end - start : 0);
    Poll poll;
    return core::sentence_ranges(text, start, end, mask, maximum_ranges, ranges, poll, *tables);
  });
  if (!fits) return raise_section_limit(limit.get());
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(ranges.size())));
  if (!list) return nullptr;
  Poll poll;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    poll.step(64);
    PyObject* item =
        Py_BuildValue("(nnO)", static_cast<Py_ssize_t>(ranges[i].start),
                      static_cast<Py_ssize_t>(ranges[i].end), boundary_object(ranges[i].boundary));
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* native__is_safe_split_punctuation(PyObject* const* args) {
  Tables tables;
  const int read = current_segmentation_tables(tables);
  if (read <= 0) return read == 0 ? kUsePython : nullptr;
  std::size_t index = 0;
  Mask mask;
  const int got = read_text_index_mask(args, index, mask);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  const bool result = visit_text(
      args[0], [&](auto text) { return core::is_safe_split_punctuation(text, index, mask, *tables); });
  return PyBool_FromLong(result);
}

PyObject* native__split_long_range(PyObject* const* args) {
  if (!have_boundaries()) return kUsePython;
  PyObject* text = args[0];
  std::size_t start = 0;
  std::size_t end = 0;
  int got = read_text_range(args, start, end);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  long long maximum = 0;
  long long maximum_spans = 0;
  if (!read_count(args[4], maximum) || !read_count(args[6], maximum_spans)) return kUsePython;
  Ref limit;  // for the error's details
  long long section_limit = 0;
  got = current_section_limit(limit, section_limit);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  Tables tables;
  got = current_segmentation_tables(tables);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  Mask mask;
  Buffer exported;  // as in _sentence_ranges
  got = read_mask(args[5], static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)), mask, exported);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  if (maximum < 1) {
    PyErr_SetString(PyExc_ValueError, "maximum must be at least 1");
    return nullptr;
  }

  std::vector<core::Piece> pieces;
  Poll poll;
  const bool fits = visit_text(text, [&](auto view) {
    Unlocked scope(end > start ? end - start : 0);
    return core::split_long_range(view, start, end, static_cast<std::size_t>(maximum), mask, maximum_spans,
                                  pieces, poll, *tables);
  });
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pieces.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const core::Piece& piece = pieces[i];
    poll.step(64 + (piece.end - piece.start));
    PyObject* boundary = piece.safe_punctuation ? at_import(Member::boundary_safe_punctuation) : args[3];
    PyObject* span = new_text_span(text, piece.start, piece.end, boundary, piece.exceeds);
    if (span == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), span);
  }
  if (!fits) return raise_section_limit(limit.get());
  return list.release();
}

PyObject* native_segment_vietnamese_text(PyObject* const* args) {
  if (!have_boundaries()) return kUsePython;
  PyObject* text = args[0];
  PyObject* max_section_chars = args[1];
  if (!PyLong_CheckExact(max_section_chars)) return kUsePython;
  // The contract bounds and limit as the Python body uses them: plain ints only.
  if (!PyLong_CheckExact(at_import(Name::MIN_MAX_SECTION_CHARS)) ||
      !PyLong_CheckExact(at_import(Name::MAX_MAX_SECTION_CHARS)))
    return kUsePython;
  // The section limit as bound now (an application may raise it).
  Ref limit;
  long long maximum_sections = 0;
  const int limit_read = current_section_limit(limit, maximum_sections);
  if (limit_read <= 0) return limit_read == 0 ? kUsePython : nullptr;
  Tables tables;  // the call's snapshot, kept while the scan runs unlocked
  const int tables_read = current_segmentation_tables(tables);
  if (tables_read <= 0) return tables_read == 0 ? kUsePython : nullptr;
  int low = PyObject_RichCompareBool(at_import(Name::MIN_MAX_SECTION_CHARS), max_section_chars, Py_LE);
  if (low < 0) return nullptr;
  int high =
      low ? PyObject_RichCompareBool(max_section_chars, at_import(Name::MAX_MAX_SECTION_CHARS), Py_LE) : 0;
  if (high < 0) return nullptr;
  if (!high) {
    PyErr_SetString(PyExc_ValueError, "maxSectionChars phải nằm trong khoảng 120–2000.");
    return nullptr;
  }
  if (!is_text(text)) return kUsePython;
  long long max_chars = 0;
  read_count(max_section_chars, max_chars);
  if (max_chars < 1) return kUsePython;  // only with contract bounds that admit it
  if (!check_utf8(text)) return nullptr;

  // The scan runs without the interpreter lock on long texts: the call holds
  // the str, the mask and the sections are its own.
  std::vector<core::Section> sections;
  Poll poll;
  const bool fits = visit_text(text, [&](auto view) {
    Unlocked scope(view.size);
    std::vector<std::uint8_t> mask_bytes;
    core::protected_mask(view, mask_bytes);
    const Mask mask{mask_bytes.data(), mask_bytes.size()};
    return core::segment_text(view, mask, static_cast<std::size_t>(max_chars), maximum_sections, sections,
                              poll, *tables);
  });
  if (!fits) return raise_section_limit(limit.get());

  // The records, with the lock held; an interruption drops the list.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(sections.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const core::Section& section = sections[i];
    poll.step(64 + (section.end - section.start));
    PyObject* span =
        new_text_span(text, section.start, section.end, boundary_object(section.boundary), section.exceeds);
    if (span == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), span);
  }
  if (!sections.empty()) {
    // spans[-1] = spans[-1].model_copy(update={"boundary_after": TextBoundary.end})
    Ref update = Ref::steal(PyDict_New());
    if (!update ||
        PyDict_SetItem(update.get(), APT_STR("boundary_after"), at_import(Member::boundary_end)) < 0)
      return nullptr;
    const auto last = static_cast<Py_ssize_t>(sections.size() - 1);
    PyObject* call_args[] = {PyList_GET_ITEM(list.get(), last), update.get()};
    PyObject* copy = PyObject_VectorcallMethod(APT_STR("model_copy"), call_args, 1, APT_NAMES("update"));
    if (copy == nullptr) return nullptr;
    PyList_SetItem(list.get(), last, copy);
  }
  return list.release();
}

}  // namespace apt
