#include <string>
#include <vector>

#include "interrupt.hpp"
#include "native_bodies.hpp"
#include "search.hpp"
#include "tokens.hpp"
#include "unicode.hpp"

namespace apt {

namespace {

// An exact int within [0, length].
bool read_position(PyObject* o, std::size_t length, std::size_t& out) {
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow != 0 || value < 0 || static_cast<unsigned long long>(value) > length) return false;
  out = static_cast<std::size_t>(value);
  return true;
}

void append_code_points(PyObject* str, std::u32string& out) {
  visit_text(str, [&](auto text) {
    for (std::size_t i = 0; i < text.size; ++i) out.push_back(text[i]);
  });
}

enum class Field { text, key };

// Reads a caller's token list for the phrase finders: the positions of each
// token and what the finder needs of its `text` or its `key`.  Returns 1 on
// success, 0 when the list holds anything the native code does not serve (an
// item that is not a _Token of this module, a position that is not an int
// within the text, a field that is not an exact str), -1 on error.
int read_tokens(PyObject* list, PyObject* text, Field field, std::vector<core::PhraseToken>& out) {
  // A copy of the list, so that nothing done while reading can change it.
  Ref items = Ref::steal(PyList_GetSlice(list, 0, PyList_GET_SIZE(list)));
  if (!items) return -1;
  auto* token_type = reinterpret_cast<PyTypeObject*>(at_import(Name::_Token));
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  out.resize(static_cast<std::size_t>(n));
  std::u32string key;
  Poll poll;
  for (Py_ssize_t i = 0; i < n; ++i) {
    poll.step();
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (Py_TYPE(item) != token_type) return 0;
    Ref start = Ref::steal(PyObject_GetAttr(item, APT_STR("start")));
    Ref end = Ref::steal(start ? PyObject_GetAttr(item, APT_STR("end")) : nullptr);
    Ref value = Ref::steal(
        end ? PyObject_GetAttr(item, field == Field::text ? APT_STR("text") : APT_STR("key")) : nullptr);
    if (!value) {
      // A field deleted from the record: the Python body meets the same
      // AttributeError.  Anything else (memory, a signal) is this call's.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
      PyErr_Clear();
      return 0;
    }
    core::PhraseToken& token = out[static_cast<std::size_t>(i)];
    if (!read_position(start.get(), length, token.start) || !read_position(end.get(), length, token.end) ||
        !is_text(value.get()))
      return 0;
    if (field == Field::text) {
      token.capitalised =
          PyUnicode_GET_LENGTH(value.get()) > 0 && uni::is_upper(PyUnicode_READ_CHAR(value.get(), 0));
    } else if (PyUnicode_GET_LENGTH(value.get()) <= 8) {
      key.clear();
      append_code_points(value.get(), key);
      token.place = core::place_kind(key);
    }
  }
  return 1;
}

// The _Token records of the phrases found among `tokens`.
PyObject* phrase_list(PyObject* text, const std::vector<core::PhraseToken>& tokens,
                      const std::vector<core::TokenRun>& runs) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(runs.size())));
  if (!list) return nullptr;
  Poll poll;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    poll.step();
    PyObject* phrase = new_token(text, tokens[runs[i].first].start, tokens[runs[i].second - 1].end);
    if (phrase == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), phrase);
  }
  return list.release();
}

template <class Find>
PyObject* phrases(PyObject* const* args, Field field, Find find) {
  PyObject* list = args[0];
  PyObject* text = args[1];
  if (!PyList_CheckExact(list) || !is_text(text)) return kUsePython;
  std::vector<core::PhraseToken> tokens;
  const int read = read_tokens(list, text, field, tokens);
  if (read <= 0) return read == 0 ? kUsePython : nullptr;
  visit_text(text, [&](auto view) { core::mark_gaps(view, tokens); });
  std::vector<core::TokenRun> runs;
  find(tokens, runs);
  return phrase_list(text, tokens, runs);
}

}  // namespace

PyObject* native__title_phrases(PyObject* const* args) {
  return phrases(args, Field::text, core::title_phrases);
}

PyObject* native__place_phrases(PyObject* const* args) {
  return phrases(args, Field::key, core::place_phrases);
}

PyObject* native_extract_search_terms(PyObject* const* args) {
  PyObject* text = args[0];
  PyObject* limit_object = args[1];
  if (!PyLong_CheckExact(limit_object)) return kUsePython;
  int overflow = 0;
  const long long limit = PyLong_AsLongLongAndOverflow(limit_object, &overflow);
  if (overflow != 0 || limit < 1 || limit > 100) {
    PyErr_SetString(PyExc_ValueError, "limit ph\u1EA3i n\u1EB1m trong kho\u1EA3ng 1\u2013100.");
    return nullptr;
  }
  if (!is_text(text)) return kUsePython;
  Spans terms;
  visit_text(text, [&](auto view) {
    Unlocked scope(view.size);
    core::search_terms(view, static_cast<std::size_t>(limit), terms);
  });
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(terms.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    PyObject* term = substring(text, terms[i].first, terms[i].second);
    if (term == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), term);
  }
  return list.release();
}

}  // namespace apt
