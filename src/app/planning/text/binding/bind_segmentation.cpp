// Native bodies of the segmentation: _trim_range, _previous_token,
// _is_protected_period, _raise_section_limit, _sentence_ranges,
// _is_safe_split_punctuation, _split_long_range and segment_vietnamese_text;
// and the segmentation tables the other units read
// (current_segmentation_tables, cache.hpp).

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/cache.hpp"
#include "binding/native_bodies.hpp"
#include "core/periods.hpp"
#include "core/protected.hpp"
#include "core/segmentation.hpp"

namespace apt {

namespace {

using Tables = std::shared_ptr<const core::SegmentationTables>;

// The tables of (abbreviations, closing, safe split), or null when one is not
// of its kind (or with an error set).
Tables build_tables(const std::array<PyObject*, 3>& values) {
  std::vector<std::u32string> keys;
  if (strings_of(values[0], keys) != Read::ok || !is_text(values[1]) || !is_text(values[2])) return nullptr;
  return std::make_shared<const core::SegmentationTables>(std::move(keys), code_points_of(values[1]),
                                                          code_points_of(values[2]));
}

// MAX_SECTION_COUNT as bound now (a strong reference for the call, which the
// section-limit error reports); an unbound name is the Python body's.
constexpr DataNames<1> kSectionLimitData{Name::MAX_SECTION_COUNT};
Read current_section_limit(Ref& limit) {
  std::array<Ref, 1> bound;
  const Read got = current_bindings(kSectionLimitData, bound);
  limit = std::move(bound[0]);
  return got;
}

// The contract's bounds of a section size as bound now, (low, high).
constexpr DataNames<2> kSectionBoundsData{Name::MIN_MAX_SECTION_CHARS, Name::MAX_MAX_SECTION_CHARS};

// As above, and its value for a scan: an exact int (clamped to the range of
// long long); any other kind is the Python body's.
Read current_section_limit(Ref& limit, long long& maximum) {
  const Read got = current_section_limit(limit);
  if (got != Read::ok) return got;
  if (!PyLong_CheckExact(limit.get())) return Read::python;
  return arg::count(limit.get(), maximum);
}

// Raises the section-limit error through the Python body of
// _raise_section_limit, which words it, with the limit the call read;
// always returns nullptr.
PyObject* section_limit_error(PyObject* limit) {
  PyObject* body = state().python_bodies[static_cast<int>(Fn::_raise_section_limit)];
  Ref result = Ref::steal(PyObject_Vectorcall(body, &limit, 0, APT_NAMES("_maximum")));
  if (result) PyErr_SetString(PyExc_SystemError, "_raise_section_limit() returned");
  return nullptr;
}

// Whether every TextBoundary member the native code hands out was found at
// import; without one, the Python body serves the call (and fails where it
// reads the member).
bool have_boundaries() {
  return at_import(Member::boundary_sentence) && at_import(Member::boundary_end) &&
         at_import(Member::boundary_safe_punctuation) && at_import(Member::boundary_line_break) &&
         at_import(Member::boundary_paragraph_break) && class_as_at_import(Class::text_boundary);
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

}  // namespace

Read current_segmentation_tables(Tables& out) {
  static auto* cache = new TableCache<core::SegmentationTables, 3>();
  return current_table(kSegmentationData, *cache, build_tables, out);
}

APT_CURRENT_DATA(_trim_range);
PyObject* native__trim_range(PyObject* const* args) {
  PyObject* text = args[0];
  std::size_t start = 0;
  std::size_t end = 0;
  APT_READ(arg::text_range(text, args[1], args[2], start, end));
  const Span span = visit_text(text, [&](auto view) { return core::trim_range(view, start, end); });
  return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(span.first), static_cast<Py_ssize_t>(span.second));
}

APT_CURRENT_DATA(_previous_token, kSegmentationData);
PyObject* native__previous_token(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  std::size_t index = 0;
  APT_READ(arg::index(args[1], static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)), index));
  Tables tables;
  APT_READ(current_segmentation_tables(tables));
  const Span word = visit_text(text, [&](auto view) { return core::previous_token(view, index, *tables); });
  return substring(text, word.first, word.second);
}

namespace {

// The answer of a test of one code point of a text under its protected mask
// and the segmentation's tables: test(view, index, mask, tables) for the
// arguments (text, index, mask).
template <class Test>
PyObject* test_at_index(PyObject* const* args, Test test) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  std::size_t index = 0;
  APT_READ(arg::index(args[1], length, index));
  Mask mask;
  ExportedBuffer exported;
  APT_READ(arg::mask(args[2], length, mask, exported));
  Tables tables;
  APT_READ(current_segmentation_tables(tables));
  return PyBool_FromLong(visit_text(text, [&](auto view) { return test(view, index, mask, *tables); }));
}

}  // namespace

APT_CURRENT_DATA(_is_protected_period, kSegmentationData);
PyObject* native__is_protected_period(PyObject* const* args) {
  return test_at_index(args, [](auto view, std::size_t index, Mask mask, const auto& tables) {
    return core::is_protected_period(view, index, mask, tables);
  });
}

APT_CURRENT_DATA(_raise_section_limit, kSectionLimitData);
PyObject* native__raise_section_limit(PyObject* const*) {
  Ref limit;
  APT_READ(current_section_limit(limit));
  return section_limit_error(limit.get());
}

APT_CURRENT_DATA(_sentence_ranges, kSectionLimitData, kSegmentationData);
PyObject* native__sentence_ranges(PyObject* const* args) {
  if (!have_boundaries()) return kUsePython;
  PyObject* text = args[0];
  std::size_t start = 0;
  std::size_t end = 0;
  APT_READ(arg::text_range(text, args[1], args[2], start, end));
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  long long maximum_ranges = 0;
  APT_READ(arg::count(args[4], maximum_ranges));
  Ref limit;  // for the error's details
  APT_READ(current_section_limit(limit));
  Tables tables;  // the call's snapshot, kept while the scan runs unlocked
  APT_READ(current_segmentation_tables(tables));
  Mask mask;
  ExportedBuffer exported;  // exported while it is read: host code run at a poll cannot resize it
  APT_READ(arg::mask(args[3], length, mask, exported));

  std::vector<core::Range> ranges;
  const bool fits = visit_text(text, [&](auto view) {
    Unlocked scope(end > start ? end - start : 0);
    Poll poll;
    return core::sentence_ranges(view, start, end, mask, maximum_ranges, ranges, poll, *tables);
  });
  if (!fits) return section_limit_error(limit.get());
  Ref list = new_result_list(ranges.size());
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
  return finished_list(list);
}

APT_CURRENT_DATA(_is_safe_split_punctuation, kSegmentationData);
PyObject* native__is_safe_split_punctuation(PyObject* const* args) {
  return test_at_index(args, [](auto view, std::size_t index, Mask mask, const auto& tables) {
    return core::is_safe_split_punctuation(view, index, mask, tables);
  });
}

APT_CURRENT_DATA(_split_long_range, kSectionLimitData, kSegmentationData);
PyObject* native__split_long_range(PyObject* const* args) {
  if (!have_boundaries()) return kUsePython;
  PyObject* text = args[0];
  std::size_t start = 0;
  std::size_t end = 0;
  APT_READ(arg::text_range(text, args[1], args[2], start, end));
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  long long maximum = 0;
  long long maximum_spans = 0;
  APT_READ(arg::count(args[4], maximum));
  APT_READ(arg::count(args[6], maximum_spans));
  if (maximum < 1) return kUsePython;  // the Python body's error
  // The section limit, for the error's details.
  Ref limit;
  APT_READ(current_section_limit(limit));
  Tables tables;
  APT_READ(current_segmentation_tables(tables));
  Mask mask;
  ExportedBuffer exported;  // as in _sentence_ranges
  APT_READ(arg::mask(args[5], length, mask, exported));

  std::vector<core::Piece> pieces;
  Poll poll;
  const bool fits = visit_text(text, [&](auto view) {
    Unlocked scope(end > start ? end - start : 0);
    return core::split_long_range(view, start, end, static_cast<std::size_t>(maximum), mask, maximum_spans,
                                  pieces, poll, *tables);
  });
  // The records made before the limit was reached come first, as the Python
  // body makes them (one of them may fail on its own).
  Ref list = new_result_list(pieces.size());
  if (!list) return nullptr;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const core::Piece& piece = pieces[i];
    poll.step(64 + (piece.end - piece.start));
    PyObject* boundary = piece.safe_punctuation ? at_import(Member::boundary_safe_punctuation) : args[3];
    PyObject* span = new_text_span(text, piece.start, piece.end, boundary, piece.exceeds);
    if (span == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), span);
  }
  if (!fits) return section_limit_error(limit.get());
  return finished_list(list);
}

APT_CURRENT_DATA(segment_vietnamese_text, kSectionBoundsData, kSectionLimitData, kSegmentationData,
                 kLiteralData);
PyObject* native_segment_vietnamese_text(PyObject* const* args) {
  if (!have_boundaries()) return kUsePython;
  PyObject* text = args[0];
  // The size and the contract bounds as the Python body compares them: plain
  // ints only.  A size outside the bounds is the Python body's error.
  long long max_chars = 0;
  long long low = 0;
  long long high = 0;
  APT_READ(arg::count(args[1], max_chars));
  // The bounds as bound now (plain ints, or the Python body compares them).
  std::array<Ref, 2> bounds;
  APT_READ(current_bindings(kSectionBoundsData, bounds));
  APT_READ(arg::count(bounds[0].get(), low));
  APT_READ(arg::count(bounds[1].get(), high));
  if (max_chars < low || max_chars > high) return kUsePython;
  APT_READ(arg::text(text));
  if (max_chars < 1) return kUsePython;  // only with contract bounds that admit it
  // The section limit as bound now (an application may raise it).
  Ref limit;
  long long maximum_sections = 0;
  APT_READ(current_section_limit(limit, maximum_sections));
  Tables tables;  // the call's snapshots, kept while the scan runs unlocked
  APT_READ(current_segmentation_tables(tables));
  std::shared_ptr<const core::LiteralTables> literals;
  APT_READ(current_literal_tables(literals));
  if (!check_utf8(text)) return nullptr;

  // The scan runs without the interpreter lock on long texts: the call holds
  // the str, the mask and the sections are its own.
  std::vector<core::Section> sections;
  Poll poll;
  const bool fits = visit_text(text, [&](auto view) {
    Unlocked scope(view.size);
    std::vector<std::uint8_t> mask_bytes;
    core::protected_mask(view, mask_bytes, *literals);
    const Mask mask{mask_bytes.data(), mask_bytes.size()};
    return core::segment_text(view, mask, static_cast<std::size_t>(max_chars), maximum_sections, sections,
                              poll, *tables);
  });
  if (!fits) return section_limit_error(limit.get());

  // The records, with the lock held; an interruption drops the list.
  Ref list = new_result_list(sections.size());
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
  return finished_list(list);
}

}  // namespace apt
