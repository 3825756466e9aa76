// Native bodies of the literal scans and the protected tokens:
// _is_email_local_character, _is_valid_email_span, _email_spans,
// _protected_literal_mask, _literal_spans, _explicit_token_spans,
// extract_protected_tokens and find_missing_protected_tokens; and the literal
// tables the other units read (current_literal_tables, cache.hpp).

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/interrupt.hpp"
#include "binding/args.hpp"
#include "binding/cache.hpp"
#include "binding/native_bodies.hpp"
#include "core/protected.hpp"
#include "core/unicode.hpp"

namespace apt {

namespace {

// Building one host object costs about as much as scanning this many code points.
constexpr std::size_t kRecordWork = 64;

using LiteralTables = std::shared_ptr<const core::LiteralTables>;

// The tables of (_EMAIL_LOCAL_SPECIALS, _URI_TRAILING_PUNCTUATION), or null
// when one is not of its kind: an exact frozenset of exact strs (its
// one-character members are the specials; no longer one equals a character)
// and an exact str.  None in place of the second stands for no trailing
// punctuation (the calls that trim no URI).
LiteralTables build_literal_tables(const std::array<PyObject*, 2>& values) {
  PyObject* specials = values[0];
  PyObject* trailing = values[1];
  if (!PyFrozenSet_CheckExact(specials) || !(trailing == Py_None || is_text(trailing))) return nullptr;
  std::u32string chars;
  Ref iterator = Ref::steal(PyObject_GetIter(specials));
  if (!iterator) return nullptr;
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!is_text(item.get())) return nullptr;
    if (PyUnicode_GET_LENGTH(item.get()) == 1) chars.push_back(PyUnicode_READ_CHAR(item.get(), 0));
  }
  if (PyErr_Occurred()) return nullptr;
  return core::LiteralTables::make(chars, trailing == Py_None ? std::u32string() : code_points_of(trailing));
}

// The e-mail local part's specials alone, for the calls that trim no URI.
constexpr DataNames<1> kEmailLocalData{Name::_EMAIL_LOCAL_SPECIALS};

// The literal tables of the constants as bound now: `uri` says whether the
// call trims URIs (reads _URI_TRAILING_PUNCTUATION too: kLiteralData, else
// kEmailLocalData).
Read current_literal_tables(bool uri, LiteralTables& out) {
  // One cache for each set of names: the two kinds of call alternate freely.
  if (uri) {
    static auto* with_uri = new TableCache<core::LiteralTables, 2>();
    return current_table(kLiteralData, *with_uri, build_literal_tables, out);
  }
  static auto* without_uri = new TableCache<core::LiteralTables, 1>();
  return current_table(
      kEmailLocalData, *without_uri,
      [](const std::array<PyObject*, 1>& values) { return build_literal_tables({values[0], Py_None}); }, out);
}

// The UTF-8 check of a text the Python body encodes first: a lone surrogate
// is the Python body's error to raise.
Read encodable(PyObject* text) {
  if (check_utf8(text)) return Read::ok;
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return Read::error;
  PyErr_Clear();
  return Read::python;
}

// An explicit token the native code searches for: an exact str, encodable,
// with a visible character.  Any other token is the Python body's (it raises
// the errors, or calls the methods of a str subclass).
Read explicit_token(PyObject* token) {
  if (!is_text(token)) return Read::python;
  const bool visible = visit_text(token, [](auto view) {
    for (std::size_t i = 0; i < view.size; ++i)
      if (!uni::is_space(view[i])) return true;
    return false;
  });
  if (!visible) return Read::python;
  return encodable(token);
}

// The explicit tokens of one call, distinct, in their first order.
struct ExplicitTokens {
  std::vector<std::u32string> needles;
  std::size_t searches = 0;  // how many times the text is scanned for them

  Read add_all(PyObject* const* items, Py_ssize_t n) {
    Ref seen = Ref::steal(PySet_New(nullptr));
    if (!seen) return Read::error;
    Poll poll;
    for (Py_ssize_t i = 0; i < n; ++i) {
      poll.step(kRecordWork);
      const Read got = add(seen.get(), items[i]);
      if (got != Read::ok) return got;
    }
    return Read::ok;
  }

  // Reads one token (`seen` holds those read before).
  Read add(PyObject* seen, PyObject* token) {
    const Read got = explicit_token(token);
    if (got != Read::ok) return got;
    // Exact strs: hashing and comparing them runs no host code.
    const int known = PySet_Contains(seen, token);
    if (known < 0) return Read::error;
    if (known) return Read::ok;
    if (PySet_Add(seen, token) < 0) return Read::error;
    needles.push_back(code_points_of(token));
    ++searches;
    return Read::ok;
  }
};

Read add_tuple(ExplicitTokens& out, PyObject* tuple) {
  return out.add_all(&PyTuple_GET_ITEM(tuple, 0), PyTuple_GET_SIZE(tuple));
}

// The explicit tokens of a function that iterates them once, token by token
// (extract_protected_tokens, _explicit_token_spans).  An exact list or tuple
// is read in place.  Any other iterable is iterated here; when it yields a
// token the native code does not serve, the call goes to the Python body with
// an iterator over the tokens taken so far followed by the rest of the
// caller's, so that the caller's iterator is advanced exactly as far as the
// Python body advances it.  Returns ok, error, or python with `handover` set
// to the iterable the Python body is to take instead (empty: the caller's own);
// after an iterator ran out, `taken_out` holds the list of its tokens, for a
// hand-over decided later.
Read read_explicit(PyObject* tokens, ExplicitTokens& out, Ref& handover, Ref& taken_out) {
  if (Ref items = sequence_items(tokens)) return add_tuple(out, items.get());
  if (PyErr_Occurred()) return Read::error;
  Ref iterator = Ref::steal(PyObject_GetIter(tokens));
  if (!iterator) return Read::error;
  Ref taken = Ref::steal(PyList_New(0));
  Ref seen = Ref::steal(PySet_New(nullptr));
  if (!taken || !seen) return Read::error;
  Poll poll;
  for (;;) {
    poll.step(kRecordWork);
    Ref token = Ref::steal(PyIter_Next(iterator.get()));
    if (!token) {
      if (PyErr_Occurred()) return Read::error;
      taken_out = std::move(taken);
      return Read::ok;
    }
    if (PyList_Append(taken.get(), token.get()) < 0) return Read::error;
    const Read got = out.add(seen.get(), token.get());
    if (got == Read::error) return got;
    if (got == Read::python) {
      handover = Ref::steal(
          PyObject_CallFunctionObjArgs(host(Host::itertools_chain), taken.get(), iterator.get(), nullptr));
      return handover ? Read::python : Read::error;
    }
  }
}

// Hands the call of `fn` (text, tokens) to its Python body after
// read_explicit answered python: with `handover` in place of the caller's
// tokens when it is set.
PyObject* hand_over(Fn fn, PyObject* text, const Ref& handover) {
  if (!handover) return kUsePython;
  PyObject* handed[] = {text, handover.get()};
  return call_python_body(fn, handed, 2);
}

// The explicit token spans, in token order (no host object touched).
template <class C>
void explicit_spans(Text<C> view, const ExplicitTokens& tokens, Spans& out) {
  for (const std::u32string& needle : tokens.needles) core::occurrences(view, needle, out);
}

// The scan that selects and stages the protected-token pieces of one text;
// runs without the lock.
struct ScanJob {
  PyObject* text;
  const ExplicitTokens* tokens;
  const core::LiteralTables* tables;

  std::size_t work() const {
    return static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) * (1 + tokens->searches);
  }
  // Stages the pieces; with `check`, also the text's UTF-8 check, done by
  // the scan's classifying pass (false when the text holds a lone
  // surrogate: what was staged is then of no use), so that one scope
  // without the lock serves both; with `first`, the equal pieces
  // (first_equal_pieces).
  bool pieces(core::StagedPieces& out, bool check, std::vector<std::size_t>* first = nullptr) const {
    return visit_text(text, [&](auto view) {
      Spans explicit_;
      explicit_spans(view, *tokens, explicit_);
      return core::protected_token_pieces(view, explicit_, *tables, out, check, first);
    });
  }
};

// Copies `size` bytes; short ones in at most two overlapping moves (most
// pieces are a few code points long, and a call to memcpy costs more).
inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  if (size >= 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else {
    for (std::size_t k = 0; k < size; ++k) to[k] = from[k];
  }
}

// The substring of piece i of staged pieces.
inline PyObject* piece_string(PyObject* text, const core::StagedPieces& pieces, std::size_t i) {
  const std::size_t start = pieces.spans[i].first;
  const std::size_t n = pieces.spans[i].second - start;
  // The host's own slicing where it hands out shared objects.
  if (host_shares_slice(text, n)) return substring(text, start, start + n);
  // Staged at the width its widest code point needs: the str's own bytes.
  const core::StagedPiece& staged = pieces.staged[i];
  return narrowest_str(n, staged.top, [&](auto* units) {
    copy_bytes(reinterpret_cast<std::uint8_t*>(units), pieces.bytes.data() + staged.offset,
               pieces.end(i) - staged.offset);
  });
}

// The substrings of staged pieces as a list: every piece, or those of
// `selected` (indexes, in order); `first` names for each item an earlier one
// with an equal text, or itself (first_equal_pieces), whose string it
// shares.  Made with the lock held: the list is filled in place and nothing
// else runs per piece.
PyObject* piece_list(PyObject* text, const core::StagedPieces& pieces, const std::vector<std::size_t>& first,
                     const std::vector<std::size_t>* selected = nullptr) {
  const std::size_t count = first.size();
  Ref list = new_result_list(count);
  if (!list) return nullptr;
  PyObject** items = reinterpret_cast<PyListObject*>(list.get())->ob_item;
  Poll poll;
  for (std::size_t item = 0; item < count; ++item) {
    if (first[item] != item) {
      items[item] = Py_NewRef(items[first[item]]);
      continue;
    }
    poll.step(kRecordWork);
    PyObject* piece = piece_string(text, pieces, selected != nullptr ? (*selected)[item] : item);
    if (piece == nullptr) return nullptr;
    items[item] = piece;
  }
  return finished_list(list);
}

}  // namespace

APT_CURRENT_DATA(_is_email_local_character, kEmailLocalData);
PyObject* native__is_email_local_character(PyObject* const* args) {
  PyObject* c = args[0];
  APT_READ(arg::text(c));
  if (PyUnicode_GET_LENGTH(c) != 1) return kUsePython;
  LiteralTables tables;
  APT_READ(current_literal_tables(false, tables));
  return PyBool_FromLong(core::is_email_local_character(PyUnicode_READ_CHAR(c, 0), *tables));
}

APT_CURRENT_DATA(_is_valid_email_span, kEmailLocalData);
PyObject* native__is_valid_email_span(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  std::size_t start = 0;
  std::size_t at = 0;
  std::size_t end = 0;
  APT_READ(arg::position(args[1], length, start));
  APT_READ(arg::index(args[2], length, at));
  APT_READ(arg::position(args[3], length, end));
  LiteralTables tables;
  APT_READ(current_literal_tables(false, tables));
  bool valid;
  {
    Unlocked scope(end > start ? end - start : 0);
    valid =
        visit_text(text, [&](auto view) { return core::is_valid_email_span(view, start, at, end, *tables); });
  }
  // The result only with the lock held again: it takes a reference.
  return PyBool_FromLong(valid);
}

APT_CURRENT_DATA(_email_spans, kEmailLocalData);
PyObject* native__email_spans(PyObject* const* args) {
  PyObject* text = args[0];
  std::size_t start = 0;
  std::size_t end = 0;
  APT_READ(arg::text_range(text, args[1], args[2], start, end));
  LiteralTables tables;
  APT_READ(current_literal_tables(false, tables));
  Spans spans;
  {
    Unlocked scope(end > start ? end - start : 0);
    visit_text(text, [&](auto view) { core::email_spans(view, start, end, *tables, spans); });
  }
  return span_list(spans);
}

APT_CURRENT_DATA(_protected_literal_mask, kLiteralData);
PyObject* native__protected_literal_mask(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  LiteralTables tables;
  APT_READ(current_literal_tables(true, tables));
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  Ref mask = Ref::steal(PyByteArray_FromStringAndSize(nullptr, length));
  if (!mask) return nullptr;
  auto* bytes = reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(mask.get()));
  {
    // The new bytearray is the call's own until it returns.
    Unlocked scope(static_cast<std::size_t>(length));
    std::memset(bytes, 0, static_cast<std::size_t>(length));
    visit_text(text, [&](auto view) { core::mark_literal_spans(view, bytes, *tables); });
  }
  return mask.release();
}

APT_CURRENT_DATA(_literal_spans, kLiteralData);
PyObject* native__literal_spans(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  LiteralTables tables;
  APT_READ(current_literal_tables(true, tables));
  Spans spans;
  {
    Unlocked scope(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    visit_text(text, [&](auto view) { core::literal_spans(view, *tables, spans); });
  }
  return span_list(spans);
}

APT_CURRENT_DATA(_explicit_token_spans);
PyObject* native__explicit_token_spans(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  ExplicitTokens tokens;
  Ref handover;
  Ref taken;
  const Read got = read_explicit(args[1], tokens, handover, taken);
  if (got == Read::error) return nullptr;
  if (got == Read::python) return hand_over(Fn::_explicit_token_spans, text, handover);
  Spans spans;
  {
    Unlocked scope(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) * tokens.searches);
    visit_text(text, [&](auto view) { explicit_spans(view, tokens, spans); });
  }
  return span_list(spans);
}

APT_CURRENT_DATA(extract_protected_tokens, kLiteralData);
PyObject* native_extract_protected_tokens(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  ExplicitTokens tokens;
  // The Python body encodes the text before it reads a token: the tokens of
  // an exact list or tuple are read first all the same (that runs no host
  // code, and any irregular one hands the call over), and the text is
  // checked in the scan.  An iterable that runs host code waits for the check.
  Ref items = sequence_items(args[1]);
  const bool in_scan = static_cast<bool>(items);
  Ref taken;  // the tokens of an iterable, all taken
  if (in_scan) {
    APT_READ(add_tuple(tokens, items.get()));
  } else {
    if (PyErr_Occurred()) return nullptr;
    APT_READ(encodable(text));
    Ref handover;
    const Read got = read_explicit(args[1], tokens, handover, taken);
    if (got == Read::error) return nullptr;
    if (got == Read::python) return hand_over(Fn::extract_protected_tokens, text, handover);
  }
  // The literal tables as bound once the tokens are taken, as the Python body
  // reads them (an iterator's code may rebind them).  Tables it does not
  // serve hand over the tokens taken.
  LiteralTables tables;
  const Read got = current_literal_tables(true, tables);
  if (got == Read::error) return nullptr;
  if (got == Read::python) return hand_over(Fn::extract_protected_tokens, text, taken);
  const ScanJob scan{text, &tokens, tables.get()};
  core::StagedPieces pieces;
  std::vector<std::size_t> first;
  bool staged;
  {
    Unlocked scope(scan.work());
    staged = scan.pieces(pieces, in_scan, &first);
  }
  if (!staged) return kUsePython;  // a lone surrogate: the Python body's error
  return piece_list(text, pieces, first);
}

APT_CURRENT_DATA(find_missing_protected_tokens, kLiteralData);
PyObject* native_find_missing_protected_tokens(PyObject* const* args) {
  PyObject* original_text = args[0];
  PyObject* revised_text = args[1];
  APT_READ(arg::text(original_text));
  APT_READ(arg::text(revised_text));
  // The Python body takes the tokens into a tuple first; any other iterable
  // is taken so here, once, and a call handed over gets that tuple.
  Ref items = sequence_items(args[2]);
  const bool taken = !items;
  if (taken) {
    if (PyErr_Occurred()) return nullptr;
    items = Ref::steal(PySequence_Tuple(args[2]));
    if (!items) return nullptr;
  }
  const auto hand_over = [&]() -> PyObject* {
    if (!taken) return kUsePython;
    PyObject* handed[] = {original_text, revised_text, items.get()};
    return call_python_body(Fn::find_missing_protected_tokens, handed, 3);
  };
  // The literal tables as bound once the tokens are taken.
  LiteralTables tables;
  const Read read = current_literal_tables(true, tables);
  if (read == Read::error) return nullptr;
  if (read == Read::python) return hand_over();
  // Both texts are checked in the scan: the tokens are in a tuple already.
  ExplicitTokens explicit_tokens;
  const Read got = add_tuple(explicit_tokens, items.get());
  if (got == Read::error) return nullptr;
  if (got == Read::python) return hand_over();
  const ScanJob original{original_text, &explicit_tokens, tables.get()};
  const ScanJob revised{revised_text, &explicit_tokens, tables.get()};
  core::StagedPieces protected_pieces;
  std::vector<std::size_t> missing;
  std::vector<std::size_t> first;
  bool staged;
  {
    Unlocked scope(original.work() + revised.work());
    core::StagedPieces available_pieces;
    staged = original.pieces(protected_pieces, true) && revised.pieces(available_pieces, true);
    if (staged) {
      core::missing_pieces(protected_pieces, available_pieces, missing);
      core::first_equal_pieces(protected_pieces, &missing, first);
    }
  }
  if (!staged) return hand_over();  // a lone surrogate: the Python body's error
  return piece_list(original_text, protected_pieces, first, &missing);
}

Read current_literal_tables(std::shared_ptr<const core::LiteralTables>& out) {
  return current_literal_tables(true, out);
}

}  // namespace apt
