// Reading a native body's arguments.
//
// Every reader answers with a Read: the value was read (`ok`), the argument
// is not one the native code serves and the call goes to the Python body
// (`python`), or reading it failed with an exception set (`error`: memory, a
// signal).  An argument the Python body would reject (an index out of range,
// a mask too short, a limit outside its bounds) is `python` too: the Python
// body raises its own error, so each message is written once.  No reader
// calls a method of the caller's object or advances an iterator, so handing
// the call over after any of them leaves the arguments as they came.
//
// A body reads with APT_READ(arg::reader(...)), which returns kUsePython or
// nullptr from the body for the last two answers.
#pragma once

#include <climits>
#include <cstddef>

#include "binding/binding.hpp"

namespace apt {

enum class Read { ok, python, error };

namespace arg {

// Returns from the enclosing native body unless the read succeeded.
#define APT_READ(expr)            \
  do {                            \
    switch (expr) {               \
      case ::apt::Read::ok:       \
        break;                    \
      case ::apt::Read::python:   \
        return ::apt::kUsePython; \
      case ::apt::Read::error:    \
        return nullptr;           \
    }                             \
  } while (0)

// Integers the native code reads: exact ints and bools.  An int subclass may
// redefine the comparisons and arithmetic the Python body applies to it.
inline bool is_plain_int(PyObject* o) { return PyLong_CheckExact(o) || PyBool_Check(o); }

// An exact, ready str.
inline Read text(PyObject* o) { return is_text(o) ? Read::ok : Read::python; }

// A plain int, clamped to the range of long long (a count or a limit).
inline Read count(PyObject* o, long long& out) {
  if (!is_plain_int(o)) return Read::python;
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (out == -1 && overflow == 0 && PyErr_Occurred()) return Read::error;
  if (overflow > 0) out = LLONG_MAX;
  if (overflow < 0) out = LLONG_MIN;
  return Read::ok;
}

// An exact int in [0, limit]; any other value is the Python body's to reject.
// A bool goes there too: the Python bodies hand a position on into their
// results (a range, a phrase), where a bool stays a bool.
inline Read position(PyObject* o, std::size_t limit, std::size_t& out) {
  if (PyBool_Check(o)) return Read::python;
  long long value = 0;
  const Read got = count(o, value);
  if (got != Read::ok) return got;
  if (value < 0 || static_cast<unsigned long long>(value) > limit) return Read::python;
  out = static_cast<std::size_t>(value);
  return Read::ok;
}

// A plain int naming a code point of a text `length` long: in [0, length).
inline Read index(PyObject* o, std::size_t length, std::size_t& out) {
  if (length == 0) return Read::python;
  return position(o, length - 1, out);
}

// A caller's protected mask: an exact bytearray at least `length` bytes long,
// exported into `buffer` for as long as `buffer` lives, so that host code run
// meanwhile (a signal handler at a poll, another thread while the lock is
// released) cannot resize it under the scan.
inline Read mask(PyObject* o, std::size_t length, Mask& out, ExportedBuffer& buffer) {
  if (!PyByteArray_CheckExact(o)) return Read::python;
  if (static_cast<std::size_t>(PyByteArray_GET_SIZE(o)) < length) return Read::python;
  if (!buffer.acquire(o)) return Read::error;
  out.data = buffer.data();
  out.size = buffer.size();
  return Read::ok;
}

// The first arguments of the functions over a stretch of a text: an exact
// str `text` and the positions `start` and `end` in [0, len(text)].
inline Read text_range(PyObject* text, PyObject* start, PyObject* end, std::size_t& from, std::size_t& to) {
  const Read got = arg::text(text);
  if (got != Read::ok) return got;
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  const Read first = position(start, length, from);
  return first != Read::ok ? first : position(end, length, to);
}

}  // namespace arg
}  // namespace apt
