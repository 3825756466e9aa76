// Data constants the native bodies read from their current binding, and the
// tables derived from them, cached per object.
//
// A function's native body may read module data names (constants such as
// MAX_SECTION_COUNT or PAUSE_SECONDS) from the namespace at every call
// instead of relying on the object bound at import.  Each body declares the
// names it reads so beside its definition (APT_CURRENT_DATA, below), as the
// lists of the readers it calls, and reads them only through those lists
// (current_bindings(), current_table()); the dependency check of a call
// leaves the declared names out (current_data_names(), module.cpp).  The
// body checks that each value is of the kind the module defines it as, and
// returns kUsePython before consuming anything when it is not.
//
// Tables derived from such a value (phrase tables, parsed decimals) are
// built once per new object, and once per change of a dict (its version
// tag), in a TableCache: each call takes a std::shared_ptr copy of the
// table while it holds the interpreter lock, so a scan running without the
// lock keeps its snapshot even when another thread rebinds the name.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/binding.hpp"

namespace apt {

// ---------------------------------------------------------------------------
// Declaring the data names a native body reads.

// The data names one reader reads, in the order it reads them.
template <std::size_t N>
using DataNames = std::array<Name, N>;

// The names of several readers, one after the other (a name two of them read
// appears twice, which the dependency check does not mind).
template <std::size_t... N>
constexpr auto join_names(const DataNames<N>&... lists) {
  DataNames<(std::size_t{0} + ... + N)> out{};
  std::size_t at = 0;
  ((std::copy(lists.begin(), lists.end(), out.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
  return out;
}

// The data names the native body of `name` reads from their current binding,
// declared beside it (in its bind_<unit>.cpp) with
//   APT_CURRENT_DATA(name, reader's names...);
// as the names of the readers it calls, or APT_CURRENT_DATA(name) when it
// reads none.  Every native body declares them (native_bodies.hpp), so a
// body without the line does not link.
#define APT_CURRENT_DATA(name, ...)                                         \
  constexpr auto current_data_list_##name = ::apt::join_names(__VA_ARGS__); \
  constinit const std::span<const ::apt::Name> current_data_of_##name = current_data_list_##name

// The data names the native body of `fn` reads from their current binding,
// as its APT_CURRENT_DATA declares them (the dependency check skips them).
std::span<const Name> current_data_names(Fn fn);

// ---------------------------------------------------------------------------
// Reading them.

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
class TableCache {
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

// The objects bound now to `names` in the module namespace, as strong
// references kept for the call; `python` when one is unbound (the Python body
// then raises its NameError), `error` when a lookup failed.
template <std::size_t N>
Read current_bindings(const DataNames<N>& names, std::array<Ref, N>& out) {
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = Ref::borrow(PyDict_GetItemWithError(state().dict, name_object(names[i])));
    if (!out[i]) return PyErr_Occurred() ? Read::error : Read::python;
  }
  return Read::ok;
}

// The table derived from the objects bound now to `names`: the one `cache`
// holds while they are the same objects, else build(objects), which returns
// a null pointer when they are not of the kinds the table needs.  `python`
// when one is unbound or not of its kind; `out` keeps the call's snapshot.
template <class Table, std::size_t N, class Build>
Read current_table(const DataNames<N>& names, TableCache<Table, N>& cache, Build&& build,
                   std::shared_ptr<const Table>& out) {
  std::array<Ref, N> bound;
  const Read got = current_bindings(names, bound);
  if (got != Read::ok) return got;
  std::array<PyObject*, N> objects;
  for (std::size_t i = 0; i < N; ++i) objects[i] = bound[i].get();
  bool error = false;
  out = cache.get(objects, std::forward<Build>(build), error);
  if (error) return Read::error;
  return out ? Read::ok : Read::python;
}

// ---------------------------------------------------------------------------
// The readers that several units call.

namespace core {
class SegmentationTables;
class LiteralTables;
}  // namespace core

// The segmentation tables (core::SegmentationTables) of these names as bound
// now, read into `out`; `python` when one is unbound or not of its kind (an
// exact frozenset of exact strs, an exact str, an exact str).
inline constexpr DataNames<3> kSegmentationData{Name::_COMMON_ABBREVIATIONS, Name::_CLOSING_PUNCTUATION,
                                                Name::_SAFE_SPLIT_PUNCTUATION};
Read current_segmentation_tables(std::shared_ptr<const core::SegmentationTables>& out);

// The literal tables (core::LiteralTables, for the protected masks the other
// units build) of these names as bound now, read into `out`; `python` when
// one is unbound or not of its kind.
inline constexpr DataNames<2> kLiteralData{Name::_EMAIL_LOCAL_SPECIALS, Name::_URI_TRAILING_PUNCTUATION};
Read current_literal_tables(std::shared_ptr<const core::LiteralTables>& out);

}  // namespace apt
