// app.planning._text_unicode: the generated character tables as the native
// code sees them, for the tests that compare them with the host on every
// code point, and the vector passes under each implementation, for the
// tests that compare those with each other and with the host.  Not used by
// app.planning.text itself (the probe holds its own copy of the core, and
// of its choice of implementation).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <type_traits>
#include <vector>

#include "base/interrupt.hpp"
#include "core/ascii.hpp"
#include "core/literal_candidates.hpp"
#include "core/nfc.hpp"
#include "core/protected.hpp"
#include "core/scan_chars.hpp"
#include "core/unicode.hpp"
#include "core/uri_scan.hpp"
#include "core/vector_search.hpp"
#include "simd/table.hpp"

// The probe only reads tables; no loop of its own needs interrupting.
void apt::poll_interrupt() {}

namespace {

PyObject* probe_flags(PyObject*, PyObject*) {
  std::vector<std::uint16_t> all(0x110000);
  for (char32_t c = 0; c < 0x110000; ++c) all[c] = apt::uni::flags(c);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(all.data()),
                                   static_cast<Py_ssize_t>(all.size() * sizeof(std::uint16_t)));
}

PyObject* probe_ascii_flags(PyObject*, PyObject*) {
  std::uint16_t all[0x80];
  for (char32_t c = 0; c < 0x80; ++c) all[c] = apt::core::ascii_flags(c);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(all), sizeof(all));
}

PyObject* probe_casefold(PyObject*, PyObject*) {
  std::u32string out;
  out.reserve(0x111000);
  for (char32_t c = 0; c < 0x110000; ++c) apt::uni::append_casefold(c, out);
  return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject* probe_combining(PyObject*, PyObject*) {
  std::vector<std::uint8_t> all(0x110000);
  for (char32_t c = 0; c < 0x110000; ++c) all[c] = apt::uni::combining_class(c);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(all.data()),
                                   static_cast<Py_ssize_t>(all.size()));
}

PyObject* probe_nfc(PyObject*, PyObject* arg) {
  if (!PyUnicode_Check(arg) || PyUnicode_READY(arg) < 0) {
    PyErr_SetString(PyExc_TypeError, "str expected");
    return nullptr;
  }
  const void* data = PyUnicode_DATA(arg);
  const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(arg));
  std::u32string out;
  switch (PyUnicode_KIND(arg)) {
    case PyUnicode_1BYTE_KIND:
      apt::uni::append_nfc(static_cast<const std::uint8_t*>(data), n, out);
      break;
    case PyUnicode_2BYTE_KIND:
      apt::uni::append_nfc(static_cast<const std::uint16_t*>(data), n, out);
      break;
    default:
      apt::uni::append_nfc(static_cast<const std::uint32_t*>(data), n, out);
      break;
  }
  return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(), static_cast<Py_ssize_t>(out.size()));
}

// Appends the new reference `v` (null: an error) to `list`; on failure both
// are released and false is returned.
bool append_new(PyObject* list, PyObject* v) {
  const bool appended = v != nullptr && PyList_Append(list, v) == 0;
  Py_XDECREF(v);
  if (!appended) Py_DECREF(list);
  return appended;
}

// The list of the code points that `wanted` holds for, in order.
template <class Wanted>
PyObject* code_points_where(Wanted wanted) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (char32_t c = 0; c < 0x110000; ++c)
    if (wanted(c) && !append_new(list, PyLong_FromUnsignedLong(c))) return nullptr;
  return list;
}

PyObject* probe_ci_matches(PyObject*, PyObject* arg) {
  if (!PyUnicode_Check(arg) || PyUnicode_GET_LENGTH(arg) != 1) {
    PyErr_SetString(PyExc_TypeError, "one character expected");
    return nullptr;
  }
  const char32_t literal = PyUnicode_READ_CHAR(arg, 0);
  return code_points_where([literal](char32_t c) { return apt::uni::ci_match(c, literal); });
}

PyObject* probe_ascii_class(PyObject*, PyObject*) {
  // The scans test a character beyond ASCII through the filter of the four
  // that can match: the list shows what the filter lets through.
  return code_points_where([](char32_t c) {
    return c < 0x80 ? apt::uni::ci_ascii_letter(c) : apt::core::scan::ci_ascii_letter_beyond(c);
  });
}

// ---------------------------------------------------------------------------
// The vector passes.  Each function takes the implementation's name first
// and a str, and runs the pass (or the core function over it) on the str's
// own storage.

PyObject* vector_implementations(PyObject*, PyObject*) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (const std::string& name : apt::core::simd::available()) {
    PyObject* v = PyUnicode_FromString(name.c_str());
    if (!append_new(list, v)) return nullptr;
  }
  return list;
}

template <class T>
PyObject* as_bytes(const std::vector<T>& values) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                   static_cast<Py_ssize_t>(values.size() * sizeof(T)));
}

// Chooses the implementation `name` and calls f(Text<C>) on the str.
template <class F>
PyObject* on_text(PyObject* name, PyObject* str, F&& f) {
  const char* chosen = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
  if (chosen == nullptr || !PyUnicode_Check(str) || PyUnicode_READY(str) < 0) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "an implementation's name and a str expected");
    return nullptr;
  }
  if (!apt::core::simd::choose(chosen)) {
    PyErr_Format(PyExc_ValueError, "no vector implementation %R here", name);
    return nullptr;
  }
  const void* data = PyUnicode_DATA(str);
  const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND:
      return f(apt::Text<std::uint8_t>{static_cast<const std::uint8_t*>(data), n});
    case PyUnicode_2BYTE_KIND:
      return f(apt::Text<std::uint16_t>{static_cast<const std::uint16_t*>(data), n});
    default:
      return f(apt::Text<std::uint32_t>{static_cast<const std::uint32_t*>(data), n});
  }
}

// candidates(name, text) -> (digits, at signs, URI triggers, surrogate): the
// words of the literal scans' classifying pass over the whole text.
PyObject* probe_candidates(PyObject*, PyObject* args) {
  PyObject *name, *str;
  if (!PyArg_ParseTuple(args, "UU", &name, &str)) return nullptr;
  return on_text(name, str, [](auto text) -> PyObject* {
    using C = std::remove_const_t<std::remove_pointer_t<decltype(text.data)>>;
    apt::core::scan::LiteralCandidates<C> candidates(text, true);
    candidates.finish();
    const std::size_t blocks = (text.size + 31) / 32;
    PyObject* out = PyTuple_New(4);
    if (out == nullptr) return nullptr;
    const apt::core::scan::Classified kinds[] = {candidates.digits(), candidates.at_signs(),
                                                 candidates.uri_triggers()};
    for (int k = 0; k < 3; ++k)
      PyTuple_SET_ITEM(out, k,
                       PyBytes_FromStringAndSize(reinterpret_cast<const char*>(kinds[k].words),
                                                 static_cast<Py_ssize_t>(blocks * sizeof(std::uint32_t))));
    PyTuple_SET_ITEM(out, 3, PyBool_FromLong(candidates.surrogate()));
    return out;
  });
}

// search_words(name, text, kind, unit) -> bytes: the words of one Finder
// search over the whole text ("digits", "units" of the code point `unit`,
// "uri").
PyObject* probe_search_words(PyObject*, PyObject* args) {
  PyObject *name, *str;
  const char* kind;
  unsigned int unit = 0;
  if (!PyArg_ParseTuple(args, "UUs|I", &name, &str, &kind, &unit)) return nullptr;
  const std::string wanted = kind;
  return on_text(name, str, [&](auto text) -> PyObject* {
    using C = std::remove_const_t<std::remove_pointer_t<decltype(text.data)>>;
    std::vector<std::uint32_t> words((text.size + 31) / 32);
    auto run = [&](const auto& what) {
      apt::core::scan::search_words(text.data, text.size, 0, words.size(), what, words.data());
    };
    if (wanted == "digits") {
      run(apt::core::scan::Decimals<C>{});
    } else if (wanted == "units") {
      run(apt::core::scan::UnitsOf<C>(unit, unit));
    } else if (wanted == "uri") {
      run(apt::core::scan::UriTriggers<C>{});
    } else {
      PyErr_SetString(PyExc_ValueError, "digits, units or uri expected");
      return nullptr;
    }
    return as_bytes(words);
  });
}

// surrogate(name, text) -> bool; nfc_may_change(name, text) -> bool.
PyObject* probe_surrogate(PyObject*, PyObject* args) {
  PyObject *name, *str;
  if (!PyArg_ParseTuple(args, "UU", &name, &str)) return nullptr;
  return on_text(name, str, [](auto text) { return PyBool_FromLong(apt::core::has_lone_surrogate(text)); });
}

PyObject* probe_nfc_may_change(PyObject*, PyObject* args) {
  PyObject *name, *str;
  if (!PyArg_ParseTuple(args, "UU", &name, &str)) return nullptr;
  return on_text(name, str, [](auto text) { return PyBool_FromLong(apt::core::may_change_under_nfc(text)); });
}

// skip_lone_spaces(name, text, i, stop) -> int.
PyObject* probe_skip_lone_spaces(PyObject*, PyObject* args) {
  PyObject *name, *str;
  Py_ssize_t i, stop;
  if (!PyArg_ParseTuple(args, "UUnn", &name, &str, &i, &stop)) return nullptr;
  return on_text(name, str, [&](auto text) -> PyObject* {
    using C = std::remove_const_t<std::remove_pointer_t<decltype(text.data)>>;
    if (i < 0 || stop < i || static_cast<std::size_t>(stop) > text.size) {
      PyErr_SetString(PyExc_IndexError, "0 <= i <= stop <= len(text) expected");
      return nullptr;
    }
    return PyLong_FromSize_t(apt::core::simd::passes<C>().skip_lone_spaces(text.data, i, stop));
  });
}

// marks(name, text, set) -> bytes: the bits of the marks of set 0 (before
// which blanks go), 1 (clause marks) or 2 (sentence ends), 64 a word.
PyObject* probe_marks(PyObject*, PyObject* args) {
  PyObject *name, *str;
  int set;
  if (!PyArg_ParseTuple(args, "UUi", &name, &str, &set)) return nullptr;
  if (set < 0 || set > 2) {
    PyErr_SetString(PyExc_ValueError, "set 0, 1 or 2 expected");
    return nullptr;
  }
  return on_text(name, str, [&](auto text) -> PyObject* {
    using C = std::remove_const_t<std::remove_pointer_t<decltype(text.data)>>;
    std::vector<std::uint64_t> bits((text.size + 63) / 64);
    apt::core::simd::passes<C>().marks(text.data, text.size, static_cast<apt::core::simd::MarkSet>(set),
                                       bits.data());
    return as_bytes(bits);
  });
}

// nfc_marks(name, text, low0, high0, low1, high1) -> bytes: the bits of the
// units the NFC composer looks at, the two quiet stretches given, 64 a word.
PyObject* probe_nfc_marks(PyObject*, PyObject* args) {
  PyObject *name, *str;
  unsigned int low0, high0, low1, high1;
  if (!PyArg_ParseTuple(args, "UUIIII", &name, &str, &low0, &high0, &low1, &high1)) return nullptr;
  apt::core::simd::NfcQuiet quiet;
  quiet.low[0] = low0;
  quiet.high[0] = high0;
  quiet.low[1] = low1;
  quiet.high[1] = high1;
  return on_text(name, str, [&](auto text) -> PyObject* {
    using C = std::remove_const_t<std::remove_pointer_t<decltype(text.data)>>;
    std::vector<std::uint64_t> bits((text.size + 63) / 64);
    apt::core::simd::passes<C>().nfc_marks(text.data, text.size, quiet, bits.data());
    return as_bytes(bits);
  });
}

// token_parts(name, text, p, end, n) -> (printable end from p, ASCII domain
// end from p before end and whether it passed a dot, dot_hyphen_marks of n
// units from p: None or (dots, hyphens)).
PyObject* probe_token_parts(PyObject*, PyObject* args) {
  PyObject *name, *str;
  Py_ssize_t p, end, n;
  if (!PyArg_ParseTuple(args, "UUnnn", &name, &str, &p, &end, &n)) return nullptr;
  return on_text(name, str, [&](auto text) -> PyObject* {
    using C = std::remove_const_t<std::remove_pointer_t<decltype(text.data)>>;
    if (p < 0 || end < p || static_cast<std::size_t>(end) > text.size || n < 0 || n > 64 ||
        static_cast<std::size_t>(p + n) > text.size) {
      PyErr_SetString(PyExc_IndexError, "0 <= p <= end <= len(text), n <= 64 within the text expected");
      return nullptr;
    }
    const apt::core::simd::Passes<C>& passes = apt::core::simd::passes<C>();
    bool dot = false;
    const std::size_t printable = passes.printable_end(text.data, p, text.size);
    const std::size_t domain = passes.ascii_domain_end(text.data, p, end, dot);
    std::uint64_t dots = 0, hyphens = 0;
    PyObject* marks = nullptr;
    if (passes.dot_hyphen_marks(text.data, text.size, p, n, dots, &hyphens))
      marks = Py_BuildValue("(KK)", static_cast<unsigned long long>(dots),
                            static_cast<unsigned long long>(hyphens));
    else
      marks = Py_NewRef(Py_None);
    if (marks == nullptr) return nullptr;
    return Py_BuildValue("(nnON)", static_cast<Py_ssize_t>(printable), static_cast<Py_ssize_t>(domain),
                         dot ? Py_True : Py_False, marks);
  });
}

// stage(name, text, spans) -> (bytes, [(offset, top, hash), ...]): the
// staged pieces of the spans [(start, end), ...].
PyObject* probe_stage(PyObject*, PyObject* args) {
  PyObject *name, *str, *list;
  if (!PyArg_ParseTuple(args, "UUO!", &name, &str, &PyList_Type, &list)) return nullptr;
  apt::Spans spans;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(list); ++k) {
    Py_ssize_t start, end;
    if (!PyArg_ParseTuple(PyList_GET_ITEM(list, k), "nn", &start, &end)) return nullptr;
    if (start < 0 || end < start) {
      PyErr_SetString(PyExc_ValueError, "0 <= start <= end expected");
      return nullptr;
    }
    spans.emplace_back(start, end);
  }
  return on_text(name, str, [&](auto text) -> PyObject* {
    using C = std::remove_const_t<std::remove_pointer_t<decltype(text.data)>>;
    std::size_t units = 0;
    for (const apt::Span& span : spans) units += span.second - span.first;
    std::vector<std::uint8_t> room(units * sizeof(C) + 64);
    std::vector<apt::core::StagedPiece> staged(spans.size());
    const std::size_t written = apt::core::simd::passes<C>().stage(
        text.data, text.size, spans.data(), spans.size(), room.data(), 0, staged.data());
    PyObject* records = PyList_New(static_cast<Py_ssize_t>(staged.size()));
    if (records == nullptr) return nullptr;
    for (std::size_t k = 0; k < staged.size(); ++k) {
      PyObject* record = Py_BuildValue("(nkk)", static_cast<Py_ssize_t>(staged[k].offset),
                                       static_cast<unsigned long>(staged[k].top),
                                       static_cast<unsigned long>(staged[k].hash));
      if (record == nullptr) {
        Py_DECREF(records);
        return nullptr;
      }
      PyList_SET_ITEM(records, static_cast<Py_ssize_t>(k), record);
    }
    return Py_BuildValue("(y#N)", reinterpret_cast<const char*>(room.data()),
                         static_cast<Py_ssize_t>(written), records);
  });
}

PyMethodDef methods[] = {
    {"flags", probe_flags, METH_NOARGS, "flags() -> bytes: the 16-bit flags of every code point."},
    {"ascii_flags", probe_ascii_flags, METH_NOARGS, "ascii_flags() -> bytes: the core's flags of ASCII."},
    {"casefold", probe_casefold, METH_NOARGS, "casefold() -> str: the folding of every code point."},
    {"combining", probe_combining, METH_NOARGS,
     "combining() -> bytes: the combining class of every code point."},
    {"nfc", probe_nfc, METH_O, "nfc(text) -> str: the native NFC of the text."},
    {"ci_matches", probe_ci_matches, METH_O, "ci_matches(literal) -> list[int]"},
    {"ascii_class", probe_ascii_class, METH_NOARGS, "ascii_class() -> list[int]: [a-z] under IGNORECASE"},
    {"vector_implementations", vector_implementations, METH_NOARGS,
     "vector_implementations() -> list[str]: those this processor runs, the preferred first"},
    {"candidates", probe_candidates, METH_VARARGS, "candidates(name, text) -> (bytes, bytes, bytes, bool)"},
    {"search_words", probe_search_words, METH_VARARGS, "search_words(name, text, kind, unit=0) -> bytes"},
    {"surrogate", probe_surrogate, METH_VARARGS, "surrogate(name, text) -> bool"},
    {"nfc_may_change", probe_nfc_may_change, METH_VARARGS, "nfc_may_change(name, text) -> bool"},
    {"skip_lone_spaces", probe_skip_lone_spaces, METH_VARARGS,
     "skip_lone_spaces(name, text, i, stop) -> int"},
    {"marks", probe_marks, METH_VARARGS, "marks(name, text, set) -> bytes"},
    {"nfc_marks", probe_nfc_marks, METH_VARARGS, "nfc_marks(name, text, low0, high0, low1, high1) -> bytes"},
    {"token_parts", probe_token_parts, METH_VARARGS, "token_parts(name, text, p, end, n) -> tuple"},
    {"stage", probe_stage, METH_VARARGS, "stage(name, text, spans) -> (bytes, list)"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_def = {
    PyModuleDef_HEAD_INIT, "_text_unicode", nullptr, 0, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__text_unicode() {
  PyObject* m = PyModule_Create(&probe_def);
  if (m == nullptr) return nullptr;
  if (PyModule_AddStringConstant(m, "unidata_version", apt::uni::tables_version()) < 0) {
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}
