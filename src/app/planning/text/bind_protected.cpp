#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "interrupt.hpp"
#include "native_bodies.hpp"
#include "protected.hpp"
#include "unicode.hpp"

namespace apt {

namespace {

// Building one host object costs about as much as scanning this many code points.
constexpr std::size_t kRecordWork = 64;

constexpr const char* kBlankToken = "Protected token phải chứa ít nhất một ký tự hiển thị.";

// Reads the index arguments; false when one of them is not an int the native
// code serves (the Python body then checks and uses them as Python would).
bool read_indexes(std::initializer_list<PyObject*> objects, Py_ssize_t* values) {
  for (PyObject* o : objects) {
    const int r = read_index(o, *values++);
    if (r == 1) continue;
    if (r < 0) PyErr_Clear();  // too large for an index: out of range on the Python body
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

// The explicit tokens of one call, as read from the caller's iterable, in
// its order: each an exact str to look for (its code points) or the spans a
// token of another type produced (found as the Python body finds them).
struct ExplicitTokens {
  struct Entry {
    std::u32string needle;  // empty: take spans [first, last) of `found`
    std::size_t first = 0;
    std::size_t last = 0;
  };
  std::vector<Entry> entries;
  Spans found;
  std::size_t work = 0;  // code points the searches will scan
};

// One token that is not an exact str, handled as the Python body does it:
// token.encode("utf-8"); the blank test; the set `seen`; text.find.  Its
// length comes from its own len(); the spans it yields may therefore end
// beyond the text, and are only ever read clipped to it.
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
  Poll poll;
  Py_ssize_t cursor = 0;
  while (cursor < length) {
    poll.step(kRecordWork);
    Ref found = Ref::steal(PyObject_CallMethod(text, "find", "On", token, cursor));
    if (!found) return false;
    const Py_ssize_t start = PyLong_AsSsize_t(found.get());
    if (start == -1 && PyErr_Occurred()) return false;
    if (start < 0) break;
    const Py_ssize_t size = PyObject_Size(token);
    if (size < 0) return false;
    // Both lie in [0, PY_SSIZE_T_MAX]: the sum cannot wrap.
    const std::size_t end = static_cast<std::size_t>(start) + static_cast<std::size_t>(size);
    out.emplace_back(static_cast<std::size_t>(start), end);
    if (end >= static_cast<std::size_t>(length)) break;
    cursor = static_cast<Py_ssize_t>(end);
  }
  return true;
}

// Reads the explicit tokens (errors as the Python body raises them, in order).
bool read_explicit(PyObject* text, PyObject* tokens, ExplicitTokens& out) {
  Ref iterator = Ref::steal(PyObject_GetIter(tokens));
  if (!iterator) return false;
  Ref seen = Ref::steal(PySet_New(nullptr));
  if (!seen) return false;
  Poll poll;
  for (;;) {
    poll.step(kRecordWork);
    Ref token = Ref::steal(PyIter_Next(iterator.get()));
    if (!token) break;
    if (!is_text(token.get())) {
      ExplicitTokens::Entry entry;
      entry.first = out.found.size();
      if (!generic_token(text, token.get(), seen.get(), out.found)) return false;
      entry.last = out.found.size();
      out.entries.push_back(std::move(entry));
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
    out.entries.push_back(ExplicitTokens::Entry{code_points(token.get()), 0, 0});
    out.work += static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  }
  return !PyErr_Occurred();
}

// The explicit token spans, in token order (no host object touched).
template <class C>
void explicit_spans(Text<C> view, const ExplicitTokens& tokens, Spans& out) {
  for (const ExplicitTokens::Entry& entry : tokens.entries) {
    if (entry.needle.empty())
      out.insert(out.end(), tokens.found.begin() + static_cast<std::ptrdiff_t>(entry.first),
                 tokens.found.begin() + static_cast<std::ptrdiff_t>(entry.last));
    else
      core::occurrences(view, entry.needle, out);
  }
}

// The UTF-8 check of the text and the explicit tokens of one script, read
// with the lock held before the scans.
struct Script {
  PyObject* text;
  ExplicitTokens tokens;

  bool read(PyObject* text_, PyObject* explicit_tokens) {
    text = text_;
    return check_utf8(text) && read_explicit(text, explicit_tokens, tokens);
  }
  std::size_t work() const { return static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) + tokens.work; }

  // The selected protected-token spans with their text staged for the
  // substrings; runs without the lock when given.  Spans may end beyond the
  // text (from a token whose len() says so): the pieces are clipped to it,
  // as the host's slicing clips.
  void pieces(core::StagedPieces& out) const {
    visit_text(text, [&](auto view) {
      Spans explicit_;
      explicit_spans(view, tokens, explicit_);
      core::protected_token_pieces(view, explicit_, out);
    });
  }
};

// The substrings of staged pieces as a list: every piece, or those of
// `selected` (indexes, in order).
PyObject* piece_list(PyObject* text, const core::StagedPieces& pieces,
                     const std::vector<std::size_t>* selected = nullptr) {
  const Spans& spans = pieces.spans;
  const std::size_t count = selected != nullptr ? selected->size() : spans.size();
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return nullptr;
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  Poll poll;
  for (std::size_t item = 0; item < count; ++item) {
    poll.step(kRecordWork);
    const std::size_t i = selected != nullptr ? (*selected)[item] : item;
    const std::size_t end = std::min(spans[i].second, length);
    const std::size_t start = std::min(spans[i].first, end);
    const std::size_t n = end - start;
    PyObject* piece;
    if (n <= 1 || n == length) {
      // The host's own slicing where it hands out shared objects.
      piece = substring(text, start, end);
    } else {
      piece = PyUnicode_New(static_cast<Py_ssize_t>(n), static_cast<Py_UCS4>(pieces.tops[i]));
      if (piece != nullptr)
        std::memcpy(PyUnicode_DATA(piece), pieces.bytes.data() + pieces.offsets[i],
                    n * static_cast<std::size_t>(PyUnicode_KIND(piece)));
    }
    if (piece == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(item), piece);
  }
  return list.release();
}

}  // namespace

PyObject* native__is_email_local_character(PyObject* const* args) {
  PyObject* c = args[0];
  if (!is_text(c) || PyUnicode_GET_LENGTH(c) != 1) return kUsePython;
  return PyBool_FromLong(core::is_email_local_character(PyUnicode_READ_CHAR(c, 0)));
}

PyObject* native__is_valid_email_span(PyObject* const* args) {
  PyObject* text = args[0];
  Py_ssize_t v[3];
  if (!is_text(text) || !read_indexes({args[1], args[2], args[3]}, v)) return kUsePython;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (!check_position(v[0], length, "start") || !check_position(v[1], length - 1, "at") ||
      !check_position(v[2], length, "end"))
    return nullptr;
  bool valid;
  {
    Unlocked scope(static_cast<std::size_t>(v[2] > v[0] ? v[2] - v[0] : 0));
    valid = visit_text(text, [&](auto view) {
      return core::is_valid_email_span(view, static_cast<std::size_t>(v[0]), static_cast<std::size_t>(v[1]),
                                       static_cast<std::size_t>(v[2]));
    });
  }
  // The result only with the lock held again: it takes a reference.
  return PyBool_FromLong(valid);
}

PyObject* native__email_spans(PyObject* const* args) {
  PyObject* text = args[0];
  Py_ssize_t v[2];
  if (!is_text(text) || !read_indexes({args[1], args[2]}, v)) return kUsePython;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (!check_position(v[0], length, "start") || !check_position(v[1], length, "end")) return nullptr;
  Spans spans;
  {
    Unlocked scope(static_cast<std::size_t>(v[1] > v[0] ? v[1] - v[0] : 0));
    visit_text(text, [&](auto view) {
      core::email_spans(view, static_cast<std::size_t>(v[0]), static_cast<std::size_t>(v[1]), spans);
    });
  }
  return span_list(spans);
}

PyObject* native__protected_literal_mask(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUsePython;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  Ref mask = Ref::steal(PyByteArray_FromStringAndSize(nullptr, length));
  if (!mask) return nullptr;
  auto* bytes = reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(mask.get()));
  {
    // The new bytearray is the call's own until it returns.
    Unlocked scope(static_cast<std::size_t>(length));
    std::memset(bytes, 0, static_cast<std::size_t>(length));
    visit_text(text, [&](auto view) { core::mark_literal_spans(view, bytes); });
  }
  return mask.release();
}

PyObject* native__literal_spans(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUsePython;
  Spans spans;
  {
    Unlocked scope(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    visit_text(text, [&](auto view) { core::literal_spans(view, spans); });
  }
  return span_list(spans);
}

PyObject* native__explicit_token_spans(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUsePython;
  ExplicitTokens tokens;
  if (!read_explicit(text, args[1], tokens)) return nullptr;
  Spans spans;
  {
    Unlocked scope(tokens.work);
    visit_text(text, [&](auto view) { explicit_spans(view, tokens, spans); });
  }
  return span_list(spans);
}

PyObject* native_extract_protected_tokens(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUsePython;
  Script script;
  if (!script.read(text, args[1])) return nullptr;
  core::StagedPieces pieces;
  {
    Unlocked scope(script.work());
    script.pieces(pieces);
  }
  return piece_list(text, pieces);
}

PyObject* native_find_missing_protected_tokens(PyObject* const* args) {
  PyObject* original_text = args[0];
  PyObject* revised_text = args[1];
  if (!is_text(original_text) || !is_text(revised_text)) return kUsePython;
  // The tokens are taken once and serve both scripts; the original script is
  // read completely (its errors first) before the revision.
  Ref tokens = Ref::steal(PySequence_Tuple(args[2]));
  if (!tokens) return nullptr;
  Script original;
  if (!original.read(original_text, tokens.get())) return nullptr;
  Script revised;
  if (!revised.read(revised_text, tokens.get())) return nullptr;
  core::StagedPieces protected_pieces;
  std::vector<std::size_t> missing;
  {
    Unlocked scope(original.work() + revised.work());
    original.pieces(protected_pieces);
    core::StagedPieces available_pieces;
    revised.pieces(available_pieces);
    core::missing_pieces(protected_pieces, available_pieces, missing);
  }
  return piece_list(original_text, protected_pieces, &missing);
}

}  // namespace apt
