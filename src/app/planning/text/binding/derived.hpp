// Data constants the native bodies read from their current binding.
//
// A function's native body may declare module data names (constants such as
// MAX_SECTION_COUNT or PAUSE_SECONDS) that it reads from the namespace at
// every call instead of relying on the object bound at import
// (current_data_names(), in module.cpp).  The dependency
// check of a call leaves those names out; the native body reads each one,
// checks that it is of the kind the module defines it as, and returns
// kUsePython before consuming anything when it is not.
//
// Tables derived from such a value (phrase tables, parsed decimals) are
// built once per new object, and once per change of a dict (its version
// tag), in a Derived cache: each call takes a std::shared_ptr copy of the
// table while it holds the interpreter lock, so a scan running without the
// lock keeps its snapshot even when another thread rebinds the name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/binding.hpp"

namespace apt {

// The data names the native body of `fn` reads from their current binding
// (the dependency check skips them).
std::span<const char* const> current_data_names(Fn fn);

// The version tag of a dict: it changes with every change of the dict
// (CPython 3.11); 0 where the host has none (then nothing is cached).
inline std::uint64_t dict_version_tag(PyObject* dict) {
#if PY_VERSION_HEX < 0x030C0000
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#else
  (void)dict;
  return 0;
#endif
}

// The object now bound to `name` (an interned str) in the module namespace,
// as a strong reference kept for the call; empty without error when the name
// is unbound (the Python body then raises its NameError), empty with an error
// set when the lookup failed.
inline Ref current_binding(PyObject* name) {
  return Ref::borrow(PyDict_GetItemWithError(state().dict, name));
}

namespace core {
class SegmentationTables;
class LiteralTables;
}  // namespace core

// The segmentation tables (core::SegmentationTables) of _COMMON_ABBREVIATIONS,
// _CLOSING_PUNCTUATION and _SAFE_SPLIT_PUNCTUATION as bound now, read into
// `out`; `python` when one is unbound or not of its kind (an exact frozenset
// of exact strs, an exact str, an exact str).
Read current_segmentation_tables(std::shared_ptr<const core::SegmentationTables>& out);

// The tables of _EMAIL_LOCAL_SPECIALS and _URI_TRAILING_PUNCTUATION as bound
// now (core::LiteralTables, for the protected masks the other units build),
// read into `out`; `python` when one is unbound or not of its kind.
Read current_literal_tables(std::shared_ptr<const core::LiteralTables>& out);

// The code points of an exact str.
inline std::u32string code_points_of(PyObject* str) {
  return visit_text(str, [](auto view) {
    std::u32string out(view.size, U'\0');
    for (std::size_t i = 0; i < view.size; ++i) out[i] = view[i];
    return out;
  });
}

// The members of an exact frozenset of exact strs, as code points (in the
// set's order); `python` for a value of another kind.  Iterating a frozenset
// runs no code of its members.
inline Read strings_of(PyObject* set, std::vector<std::u32string>& out) {
  if (!PyFrozenSet_CheckExact(set)) return Read::python;
  Py_ssize_t position = 0;
  PyObject* item = nullptr;
  Py_hash_t hash = 0;
  while (_PySet_NextEntry(set, &position, &item, &hash)) {
    if (!is_text(item)) return Read::python;
    out.push_back(code_points_of(item));
  }
  return Read::ok;
}

// A cache of one table derived from N objects.  Used with the interpreter
// lock held only.
template <class Table, std::size_t N = 1>
class Derived {
 public:
  using Pointer = std::shared_ptr<const Table>;

  // The table for `values`: the cached one while they are the same objects
  // (and every dict among them unchanged), else build(values), which returns
  // a null pointer when the values are not of the kind the table needs (also
  // cached) or with an error set.  `error` tells the two null results apart.
  template <class Build>
  Pointer get(const std::array<PyObject*, N>& values, Build&& build, bool& error) {
    error = false;
    std::array<std::uint64_t, N> versions{};
    bool cacheable = filled_;
    for (std::size_t i = 0; i < N; ++i) {
      if (PyDict_Check(values[i])) {
        versions[i] = dict_version_tag(values[i]);
        if (versions[i] == 0) cacheable = false;
      }
      if (values[i] != keys_[i].get() || versions[i] != versions_[i]) cacheable = false;
    }
    if (cacheable) return table_;
    Pointer built = build(values);
    if (!built && PyErr_Occurred()) {
      error = true;
      return nullptr;
    }
    // The old keys are released last, once the cache is consistent again
    // (their release may run host code that calls back here).
    std::array<Ref, N> old;
    for (std::size_t i = 0; i < N; ++i) {
      old[i] = std::move(keys_[i]);
      keys_[i] = Ref::borrow(values[i]);
    }
    versions_ = versions;
    table_ = built;
    filled_ = true;
    return built;
  }

 private:
  std::array<Ref, N> keys_{};  // strong: the objects the table was derived from
  std::array<std::uint64_t, N> versions_{};
  Pointer table_;
  bool filled_ = false;
};

}  // namespace apt
