// Native bodies of the primitives: _key, _is_token_character and _tokens; and
// the keys and _Token records the other binding units build (tokens.hpp).

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "base/interrupt.hpp"
#include "binding/args.hpp"
#include "binding/cache.hpp"
#include "binding/native_bodies.hpp"
#include "binding/tokens.hpp"
#include "core/primitives.hpp"

namespace apt {

PyObject* str_from_u32(const std::u32string& s) { return narrowest_str_of(s.data(), s.size()); }

namespace {

// Keys of at most this many code points are folded in one piece.
constexpr std::size_t kSmallKey = 1024;

// Code units of a str being built, in the narrowest width seen so far that
// holds them (it starts at the width of the text the key is made of, so
// that a key takes about the room of its text, not four bytes a code point).
class UnitBuffer {
 public:
  UnitBuffer(int width, std::size_t expected) : width_(width) {
    bytes_.reserve(expected * static_cast<std::size_t>(width));
  }

  void append(const std::u32string& piece) {
    char32_t top = 0;
    for (const char32_t c : piece) top = std::max(top, c);
    top_ = std::max(top_, top);
    if (top > 0xFFFF && width_ < 4)
      widen(4);
    else if (top > 0xFF && width_ < 2)
      widen(2);
    const std::size_t at = length_;
    length_ += piece.size();
    bytes_.resize(length_ * static_cast<std::size_t>(width_));
    switch (width_) {
      case 1:
        std::copy(piece.begin(), piece.end(), bytes_.data() + at);
        break;
      case 2:
        std::copy(piece.begin(), piece.end(), reinterpret_cast<std::uint16_t*>(bytes_.data()) + at);
        break;
      default:
        std::copy(piece.begin(), piece.end(), reinterpret_cast<std::uint32_t*>(bytes_.data()) + at);
        break;
    }
  }

  // The str of the units, at the width of the widest code point appended.
  PyObject* str() const {
    return narrowest_str(length_, top_, [&](auto* units) {
      switch (width_) {
        case 1:
          std::copy_n(bytes_.data(), length_, units);
          break;
        case 2:
          std::copy_n(reinterpret_cast<const std::uint16_t*>(bytes_.data()), length_, units);
          break;
        default:
          std::copy_n(reinterpret_cast<const std::uint32_t*>(bytes_.data()), length_, units);
          break;
      }
    });
  }

 private:
  template <class From, class To>
  static void convert(const std::vector<std::uint8_t>& from, std::vector<std::uint8_t>& to, std::size_t n) {
    const auto* source = reinterpret_cast<const From*>(from.data());
    std::copy(source, source + n, reinterpret_cast<To*>(to.data()));
  }

  void widen(int width) {
    std::vector<std::uint8_t> wider(std::max(bytes_.capacity(), length_ * static_cast<std::size_t>(width)));
    wider.resize(length_ * static_cast<std::size_t>(width));
    if (width_ == 1 && width == 2)
      convert<std::uint8_t, std::uint16_t>(bytes_, wider, length_);
    else if (width_ == 1)
      convert<std::uint8_t, std::uint32_t>(bytes_, wider, length_);
    else
      convert<std::uint16_t, std::uint32_t>(bytes_, wider, length_);
    bytes_.swap(wider);
    width_ = width;
  }

  std::vector<std::uint8_t> bytes_;
  int width_;
  std::size_t length_ = 0;
  char32_t top_ = 0;  // the widest code point appended
};

}  // namespace

PyObject* key_of(PyObject* str) {
  return visit_text(str, [&](auto text) -> PyObject* {
    if (text.size <= kSmallKey) {
      if (core::is_own_key(text)) return Py_NewRef(str);
      thread_local std::u32string folded;
      folded.clear();
      core::append_key(text, folded);
      return str_from_u32(folded);
    }
    using C = std::remove_const_t<std::remove_pointer_t<decltype(text.data)>>;
    uni::CodeUnits<C> units;
    char32_t top = 0;
    bool own, fits = false;
    {
      Unlocked scope(text.size);
      own = core::is_own_key(text);
      if (!own) {
        units.reserve(text.size + text.size / 16);
        fits = core::append_key_units(text, units, top);
      }
    }
    if (own) return Py_NewRef(str);
    if (fits)
      return narrowest_str(units.size(), top, [&](auto* to) { std::copy_n(units.data(), units.size(), to); });
    // A key wider than its text (U+00B5 in a Latin-1 text folds to Greek; the
    // NFC of a two-byte text may hold astral code points).
    units = uni::CodeUnits<C>();
    UnitBuffer out(static_cast<int>(sizeof(C)), text.size + text.size / 16);
    {
      Unlocked scope(text.size);
      std::u32string scratch;
      core::each_key_piece(text, scratch, [&](const std::u32string& piece) { out.append(piece); });
    }
    return out.str();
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
  auto* cls = reinterpret_cast<PyTypeObject*>(at_import(Name::_Token));
  static PyObject* empty = PyTuple_New(0);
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

// Building one record costs about as much as scanning this many code points.
constexpr std::size_t kRecordWork = 64;

PyObject* token_list(PyObject* text, const Spans& spans) {
  Ref list = new_result_list(spans.size());
  if (!list) return nullptr;
  Poll poll;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    poll.step(kRecordWork);
    PyObject* token = new_token(text, spans[i].first, spans[i].second);
    if (token == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), token);
  }
  return finished_list(list);
}

APT_CURRENT_DATA(_key);
PyObject* native__key(PyObject* const* args) {
  APT_READ(arg::text(args[0]));
  return key_of(args[0]);
}

APT_CURRENT_DATA(_is_token_character);
PyObject* native__is_token_character(PyObject* const* args) {
  PyObject* c = args[0];
  APT_READ(arg::text(c));
  if (PyUnicode_GET_LENGTH(c) != 1) return kUsePython;  // the Python body raises
  return PyBool_FromLong(uni::is_token(PyUnicode_READ_CHAR(c, 0)));
}

APT_CURRENT_DATA(_tokens);
PyObject* native__tokens(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  // The records are made as the _Token class made them at import.
  if (!class_as_at_import(Class::token)) return kUsePython;
  // The records are built as the scan goes, a batch of spans at a time: no
  // list of every span beside the result.  The list is made at its final
  // size (a counting scan costs far less than growing it record by record).
  std::size_t count;
  {
    Unlocked scope(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    count = visit_text(text, [](auto view) { return core::token_count(view); });
  }
  Ref list = new_result_list(count);
  if (!list) return nullptr;
  constexpr std::size_t kBatch = 1024;
  Spans batch;
  batch.reserve(kBatch);
  Poll poll;
  std::size_t filled = 0;
  const bool built = visit_text(text, [&](auto view) {
    for (std::size_t i = 0; i < view.size;) {
      batch.clear();
      const std::size_t next = core::token_spans(view, i, kBatch, batch);
      poll.step(next - i);
      i = next;
      for (const Span& span : batch) {
        poll.step(kRecordWork);
        PyObject* token = new_token(text, span.first, span.second);
        if (token == nullptr) return false;
        if (filled == count) {  // the two scans disagree: never expected
          Py_DECREF(token);
          PyErr_SetString(PyExc_SystemError, "_tokens: token count mismatch");
          return false;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(filled++), token);
      }
    }
    return true;
  });
  if (!built) return nullptr;
  if (filled != count) {
    PyErr_SetString(PyExc_SystemError, "_tokens: token count mismatch");
    return nullptr;
  }
  return finished_list(list);
}

}  // namespace apt
