/*
 * Cuts a host string into token objects and computes keys, for calls arriving from the host. The
 * core finds spans of code-point indexes; each span then becomes a substring, its key, and finally
 * a token instance placed in a list. Entry points return kUseHost for arguments they do not serve,
 * and a null result means a host call failed.
 */
#include <string>

#include "bindings.hpp"
#include "primitives.hpp"
#include "tokens.hpp"

namespace apt {

PyObject* str_from_u32(const std::u32string& s) {
  // The host picks the narrowest storage that fits the code points, so four-byte input does not
  // make a wide str.
  return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* key_of(PyObject* str) {
  return visit_text(str, [&](auto text) -> PyObject* {
    // A text that is its own key is returned as the same object with a new reference, with no
    // folding or copy.
    if (core::is_own_key(text)) return Py_NewRef(str);
    std::u32string folded;
    folded.reserve(text.size + 4);
    core::append_key(text, folded);
    return str_from_u32(folded);
  });
}

PyObject* new_token(PyObject* text, std::size_t start, std::size_t end) {
  Ref piece = Ref::steal(substring(text, start, end));
  if (!piece) return nullptr;
  Ref key = Ref::steal(key_of(piece.get()));
  if (!key) return nullptr;
  return new_token_object(start, end, piece.get(), key.get());
}

PyObject* new_token_object(std::size_t start, std::size_t end, PyObject* piece, PyObject* key) {
  auto* cls = reinterpret_cast<PyTypeObject*>(g(G::_Token));
  static PyObject* empty = PyTuple_New(0);
  // Calling object's tp_new directly creates the instance without running the class's __init__;
  // the four fields must therefore be set below before the token is released.
  Ref token = Ref::steal(PyBaseObject_Type.tp_new(cls, empty, nullptr));
  if (!token) return nullptr;
  Ref start_obj = Ref::steal(PyLong_FromSize_t(start));
  Ref end_obj = Ref::steal(PyLong_FromSize_t(end));
  if (!start_obj || !end_obj) return nullptr;
  // What the frozen dataclass's __init__ does: object.__setattr__ per field.
  if (PyObject_GenericSetAttr(token.get(), APT_STR("start"), start_obj.get()) < 0 ||
      PyObject_GenericSetAttr(token.get(), APT_STR("end"), end_obj.get()) < 0 ||
      PyObject_GenericSetAttr(token.get(), APT_STR("text"), piece) < 0 ||
      PyObject_GenericSetAttr(token.get(), APT_STR("key"), key) < 0)
    return nullptr;
  return token.release();
}

PyObject* token_list(PyObject* text, const Spans& spans) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(spans.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    PyObject* token = new_token(text, spans[i].first, spans[i].second);
    // Slots not yet filled are null, which the list's deallocation accepts, so an early return
    // frees just the tokens made so far.
    if (token == nullptr) return nullptr;
    // The list takes over the token's reference, so it is not released here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), token);
  }
  return list.release();
}

PyObject* native__key(PyObject* const* args) {
  if (!is_text(args[0])) return kUseHost;
  return key_of(args[0]);
}

PyObject* native__is_token_character(PyObject* const* args) {
  PyObject* c = args[0];
  // The length test comes first because the read at index 0 needs a character there.
  if (!is_text(c) || PyUnicode_GET_LENGTH(c) != 1) return kUseHost;
  return PyBool_FromLong(uni::is_token(PyUnicode_READ_CHAR(c, 0)));
}

PyObject* native__tokens(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUseHost;
  Spans spans;
  visit_text(text, [&](auto view) { core::token_spans(view, spans); });
  return token_list(text, spans);
}

}  // namespace apt
