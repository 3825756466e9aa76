#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings.hpp"
#include "protected.hpp"
#include "unicode.hpp"

namespace apt {

namespace {

constexpr const char* kBlankToken = "Protected token phải chứa ít nhất một ký tự hiển thị.";

// Reads the index arguments; false when one of them is not an int the native
// code serves (the host path then checks and uses them as Python would).
bool read_indexes(std::initializer_list<PyObject*> objects, Py_ssize_t* values) {
  for (PyObject* o : objects) {
    const int r = read_index(o, *values++);
    if (r == 1) continue;
    if (r < 0) PyErr_Clear();  // too large for an index: out of range on the host path
    return false;
  }
  return true;
}

// The code points of an exact str.
std::u32string code_points(PyObject* str) {
  return visit_text(str, [](auto view) {
    std::u32string out(view.size, U'\0');
    for (std::size_t i = 0; i < view.size; ++i) out[i] = view[i];
    return out;
  });
}

bool is_blank(PyObject* str) {
  return visit_text(str, [](auto view) {
    for (std::size_t i = 0; i < view.size; ++i)
      if (!uni::is_space(view[i])) return false;
    return true;
  });
}

// One token that is not an exact str, handled as the host path does it:
// token.encode("utf-8"); the blank test; the set `seen`; text.find.
bool generic_token(PyObject* text, PyObject* token, PyObject* seen, Spans& out) {
  Ref encoded = Ref::steal(PyObject_CallMethod(token, "encode", "s", "utf-8"));
  if (!encoded) return false;
  int visible = PyObject_IsTrue(token);
  if (visible < 0) return false;
  if (visible) {
    Ref stripped = Ref::steal(PyObject_CallMethod(token, "strip", nullptr));
    if (!stripped) return false;
    visible = PyObject_IsTrue(stripped.get());
    if (visible < 0) return false;
  }
  if (!visible) {
    PyErr_SetString(PyExc_ValueError, kBlankToken);
    return false;
  }
  const int known = PySet_Contains(seen, token);
  if (known < 0) return false;
  if (known) return true;
  if (PySet_Add(seen, token) < 0) return false;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  Py_ssize_t cursor = 0;
  while (cursor < length) {
    Ref found = Ref::steal(PyObject_CallMethod(text, "find", "On", token, cursor));
    if (!found) return false;
    const Py_ssize_t start = PyLong_AsSsize_t(found.get());
    if (start == -1 && PyErr_Occurred()) return false;
    if (start < 0) break;
    const Py_ssize_t size = PyObject_Size(token);
    if (size < 0) return false;
    out.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(start + size));
    cursor = start + size;
  }
  return true;
}

// _explicit_token_spans over an exact str text.
bool explicit_spans(PyObject* text, PyObject* tokens, Spans& out) {
  Ref iterator = Ref::steal(PyObject_GetIter(tokens));
  if (!iterator) return false;
  Ref seen = Ref::steal(PySet_New(nullptr));
  if (!seen) return false;
  for (;;) {
    Ref token = Ref::steal(PyIter_Next(iterator.get()));
    if (!token) break;
    if (!is_text(token.get())) {
      if (!generic_token(text, token.get(), seen.get(), out)) return false;
      continue;
    }
    if (!check_utf8(token.get())) return false;
    if (is_blank(token.get())) {
      PyErr_SetString(PyExc_ValueError, kBlankToken);
      return false;
    }
    const int known = PySet_Contains(seen.get(), token.get());
    if (known < 0) return false;
    if (known) continue;
    if (PySet_Add(seen.get(), token.get()) < 0) return false;
    const std::u32string needle = code_points(token.get());
    visit_text(text, [&](auto view) { core::occurrences(view, needle, out); });
  }
  return !PyErr_Occurred();
}

// The selected protected-token spans of an exact str (UTF-8 check first).
bool token_spans(PyObject* text, PyObject* tokens, Spans& out) {
  if (!check_utf8(text)) return false;
  Spans explicit_;
  if (!explicit_spans(text, tokens, explicit_)) return false;
  visit_text(text, [&](auto view) { core::protected_token_spans(view, explicit_, out); });
  return true;
}

// The spans as a list of (start, end) tuples.  The tuples hold ints only, so
// they can never be part of a reference cycle: they are left untracked by
// the cycle collector, as the collector itself would leave them.
PyObject* substring_list(PyObject* text, const Spans& spans) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(spans.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    PyObject* piece = substring(text, spans[i].first, spans[i].second);
    if (piece == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), piece);
  }
  return list.release();
}

std::u32string& assign_code_points(PyObject* text, Span span, std::u32string& out) {
  visit_text(text, [&](auto view) { out.assign(view.data + span.first, view.data + span.second); });
  return out;
}

}  // namespace

PyObject* native__is_email_local_character(PyObject* const* args) {
  PyObject* c = args[0];
  if (!is_text(c) || PyUnicode_GET_LENGTH(c) != 1) return kUseHost;
  return PyBool_FromLong(core::is_email_local_character(PyUnicode_READ_CHAR(c, 0)));
}

PyObject* native__is_valid_email_span(PyObject* const* args) {
  PyObject* text = args[0];
  Py_ssize_t v[3];
  if (!is_text(text) || !read_indexes({args[1], args[2], args[3]}, v)) return kUseHost;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (!check_position(v[0], length, "start") || !check_position(v[1], length - 1, "at") ||
      !check_position(v[2], length, "end"))
    return nullptr;
  const bool valid = visit_text(text, [&](auto view) {
    return core::is_valid_email_span(view, static_cast<std::size_t>(v[0]), static_cast<std::size_t>(v[1]),
                                     static_cast<std::size_t>(v[2]));
  });
  return PyBool_FromLong(valid);
}

PyObject* native__email_spans(PyObject* const* args) {
  PyObject* text = args[0];
  Py_ssize_t v[2];
  if (!is_text(text) || !read_indexes({args[1], args[2]}, v)) return kUseHost;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (!check_position(v[0], length, "start") || !check_position(v[1], length, "end")) return nullptr;
  Spans spans;
  visit_text(text, [&](auto view) {
    core::email_spans(view, static_cast<std::size_t>(v[0]), static_cast<std::size_t>(v[1]), spans);
  });
  return span_list(spans);
}

PyObject* native__protected_literal_mask(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUseHost;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  Ref mask = Ref::steal(PyByteArray_FromStringAndSize(nullptr, length));
  if (!mask) return nullptr;
  auto* bytes = reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(mask.get()));
  std::memset(bytes, 0, static_cast<std::size_t>(length));
  visit_text(text, [&](auto view) { core::mark_literal_spans(view, bytes); });
  return mask.release();
}

PyObject* native__literal_spans(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUseHost;
  Spans spans;
  visit_text(text, [&](auto view) { core::literal_spans(view, spans); });
  return span_list(spans);
}

PyObject* native__explicit_token_spans(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUseHost;
  Spans spans;
  if (!explicit_spans(text, args[1], spans)) return nullptr;
  return span_list(spans);
}

PyObject* native_extract_protected_tokens(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUseHost;
  Spans spans;
  if (!token_spans(text, args[1], spans)) return nullptr;
  return substring_list(text, spans);
}

PyObject* native_find_missing_protected_tokens(PyObject* const* args) {
  PyObject* original = args[0];
  PyObject* revised = args[1];
  if (!is_text(original) || !is_text(revised)) return kUseHost;
  // The tokens are taken once and serve both scripts; the original script is
  // processed completely (its errors first) before the revision.
  Ref tokens = Ref::steal(PySequence_Tuple(args[2]));
  if (!tokens) return nullptr;
  Spans protected_spans;
  if (!token_spans(original, tokens.get(), protected_spans)) return nullptr;
  Spans available_spans;
  if (!token_spans(revised, tokens.get(), available_spans)) return nullptr;

  std::unordered_map<std::u32string, std::size_t> available;
  std::u32string key;
  for (Span span : available_spans) ++available[assign_code_points(revised, span, key)];
  Spans missing;
  for (Span span : protected_spans) {
    auto it = available.find(assign_code_points(original, span, key));
    if (it != available.end() && it->second > 0)
      --it->second;
    else
      missing.push_back(span);
  }
  return substring_list(original, missing);
}

}  // namespace apt
