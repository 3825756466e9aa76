// app.planning._text_unicode: the generated character tables as the native
// code sees them, for the tests that compare them with the host on every
// code point.  Not used by app.planning.text itself.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "interrupt.hpp"
#include "scan_chars.hpp"
#include "unicode.hpp"

// The probe only reads tables; no loop of its own needs interrupting.
void apt::poll_interrupt() {}

namespace {

// The result holds two bytes per code point in the host's byte order, so the flags of c start at
// byte 2 * c. Surrogates are included, which keeps the index equal to the code point.
PyObject* probe_flags(PyObject*, PyObject*) {
  std::vector<std::uint16_t> all(0x110000);
  for (char32_t c = 0; c < 0x110000; ++c) all[c] = apt::uni::flags(c);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(all.data()),
                                   static_cast<Py_ssize_t>(all.size() * sizeof(std::uint16_t)));
}

// The foldings are joined in code point order with no separator. As one code point may fold to
// several, positions in the result do not map back to code points; a comparison has to join the
// expected foldings the same way.
PyObject* probe_casefold(PyObject*, PyObject*) {
  std::u32string out;
  // Slightly more than one code point for each input, as some foldings are longer than their
  // source.
  out.reserve(0x111000);
  for (char32_t c = 0; c < 0x110000; ++c) apt::uni::append_casefold(c, out);
  return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(), static_cast<Py_ssize_t>(out.size()));
}

// One byte per code point is enough, since canonical combining classes stay below 256; byte c is
// the class of c.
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
  // The kind gives the width of the stored units, so the cast must match it: a wrong width would
  // misread the buffer and run past or stop short of its end.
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

// Tries every code point against the one literal, so the list comes out in ascending order and
// shows extra matches as well as absent ones.
PyObject* probe_ci_matches(PyObject*, PyObject* arg) {
  if (!PyUnicode_Check(arg) || PyUnicode_GET_LENGTH(arg) != 1) {
    PyErr_SetString(PyExc_TypeError, "one character expected");
    return nullptr;
  }
  const char32_t literal = PyUnicode_READ_CHAR(arg, 0);
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (!apt::uni::ci_match(c, literal)) continue;
    PyObject* v = PyLong_FromUnsignedLong(c);
    if (v == nullptr || PyList_Append(list, v) < 0) {
      // PyList_Append takes its own reference, so this one is dropped on success and failure
      // alike; the X form covers a failed PyLong creation, where v is null.
      Py_XDECREF(v);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(v);
  }
  return list;
}

// Lists, in ascending order, the code points accepted by the two tests, the direct one below 0x80
// and the filter from there on.
PyObject* probe_ascii_class(PyObject*, PyObject*) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // The scans test a character beyond ASCII through the filter of the four
    // that can match: the list shows what the filter lets through.
    if (c < 0x80 ? !apt::uni::ci_ascii_letter(c) : !apt::core::scan::ci_ascii_letter_beyond(c)) continue;
    PyObject* v = PyLong_FromUnsignedLong(c);
    if (v == nullptr || PyList_Append(list, v) < 0) {
      Py_XDECREF(v);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(v);
  }
  return list;
}

// Function objects keep pointers into this table, so it must outlive the module; the null entry
// ends it.
PyMethodDef methods[] = {
    {"flags", probe_flags, METH_NOARGS, "flags() -> bytes: the 16-bit flags of every code point."},
    {"casefold", probe_casefold, METH_NOARGS, "casefold() -> str: the folding of every code point."},
    {"combining", probe_combining, METH_NOARGS,
     "combining() -> bytes: the combining class of every code point."},
    {"nfc", probe_nfc, METH_O, "nfc(text) -> str: the native NFC of the text."},
    {"ci_matches", probe_ci_matches, METH_O, "ci_matches(literal) -> list[int]"},
    {"ascii_class", probe_ascii_class, METH_NOARGS, "ascii_class() -> list[int]: [a-z] under IGNORECASE"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_def = {
    PyModuleDef_HEAD_INIT, "_text_unicode", nullptr, 0, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The import system finds this function by name, so the part after PyInit_ has to stay equal to
// the module name in probe_def.
PyMODINIT_FUNC PyInit__text_unicode() {
  PyObject* m = PyModule_Create(&probe_def);
  if (m == nullptr) return nullptr;
  // Exposes the version of the tables, so that a comparison can tell whether the host uses the
  // same Unicode data. On failure the half-built module is released and the exception already set
  // is passed on.
  if (PyModule_AddStringConstant(m, "unidata_version", apt::uni::tables_version()) < 0) {
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}
