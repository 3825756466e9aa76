// Native bodies of the roles: _contains_phrase and assign_section_roles.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/cache.hpp"
#include "binding/native_bodies.hpp"
#include "core/roles.hpp"

namespace apt {

namespace {

using core::PhraseSet;
using core::Role;
using core::RoleTables;

// The phrases of an exact tuple or list of exact strs; `python` for anything
// else.
Read read_phrases(PyObject* sequence, PhraseSet::Table& out) {
  if (!PyTuple_CheckExact(sequence) && !PyList_CheckExact(sequence)) return Read::python;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
  PyObject** items = PySequence_Fast_ITEMS(sequence);
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!is_text(items[i])) return Read::python;
    out.push_back(code_points_of(items[i]));
  }
  return Read::ok;
}

// The role tables of _CTA_PHRASES, _CLIMAX_PHRASES, _HOOK_PREFIXES and
// _CONCLUSION_PHRASES as bound now, each an exact tuple of exact strs (the
// kind the module defines them as).  The tables are built once per new
// object; `out` keeps the call's snapshot.
constexpr DataNames<4> kRoleData{Name::_CTA_PHRASES, Name::_CLIMAX_PHRASES, Name::_HOOK_PREFIXES,
                                 Name::_CONCLUSION_PHRASES};
Read current_tables(std::shared_ptr<const RoleTables>& out) {
  static auto* cache = new TableCache<RoleTables, 4>();
  const auto build = [](const std::array<PyObject*, 4>& objects) -> std::shared_ptr<const RoleTables> {
    PhraseSet::Table tables[4];
    for (std::size_t i = 0; i < 4; ++i)
      if (!PyTuple_CheckExact(objects[i]) || read_phrases(objects[i], tables[i]) != Read::ok) return nullptr;
    return std::make_shared<const RoleTables>(std::move(tables[0]), std::move(tables[1]),
                                              std::move(tables[2]), std::move(tables[3]));
  };
  return current_table(kRoleData, *cache, build, out);
}

// The phrase set of a _contains_phrase table: an exact tuple (read once per
// tuple object, module tables and a caller's own alike) or an exact list
// (read at every call, since it may change) of exact strs.
Read read_table(PyObject* table, std::shared_ptr<const PhraseSet>& out) {
  const auto make = [](PhraseSet::Table entries) {
    return std::make_shared<const PhraseSet>(std::vector<PhraseSet::Table>{std::move(entries)});
  };
  if (PyTuple_CheckExact(table)) {
    static auto* cache = new TableCache<PhraseSet>();
    const auto build = [&](const std::array<PyObject*, 1>& values) -> std::shared_ptr<const PhraseSet> {
      PhraseSet::Table entries;
      if (read_phrases(values[0], entries) != Read::ok) return nullptr;
      return make(std::move(entries));
    };
    bool error = false;
    out = cache->get({table}, build, error);
    if (error) return Read::error;
    return out ? Read::ok : Read::python;
  }
  PhraseSet::Table entries;
  const Read got = read_phrases(table, entries);
  if (got == Read::ok) out = make(std::move(entries));
  return got;
}

// The texts of the sections: each an exact TextSpan record (whose attributes
// run no code of the caller's) whose text is an exact str.  Anything else is
// the Python body's, before anything of it is read.
Read read_texts(PyObject* spans, std::vector<Ref>& texts) {
  auto* span_type = reinterpret_cast<PyTypeObject*>(at_import(Name::TextSpan));
  // The records are read from a snapshot: an attribute read may run host code.
  const Ref snapshot = sequence_items(spans);
  if (!snapshot) return Read::error;
  const Py_ssize_t n = PyTuple_GET_SIZE(snapshot.get());
  PyObject* const* items = &PyTuple_GET_ITEM(snapshot.get(), 0);
  for (Py_ssize_t i = 0; i < n; ++i)
    if (Py_TYPE(items[i]) != span_type) return Read::python;
  texts.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref text = Ref::steal(PyObject_GetAttr(items[i], APT_STR("text")));
    if (!text) {
      // A record made without its text: the Python body raises the error.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Read::error;
      PyErr_Clear();
      return Read::python;
    }
    if (!is_text(text.get())) return Read::python;
    texts.push_back(std::move(text));
  }
  return Read::ok;
}

// `durations[0].seconds <= kHookMaxSeconds`, as the host evaluates it: the
// comparison always, its truth only when it decides (`used`).
std::optional<bool> first_estimate_short(PyObject* durations, bool used) {
  // Indexed anew: a signal handler run at a poll may have changed the list.
  Ref first = Ref::steal(PySequence_GetItem(durations, 0));
  if (!first) return std::nullopt;
  Ref seconds = Ref::steal(PyObject_GetAttr(first.get(), APT_STR("seconds")));
  if (!seconds) return std::nullopt;
  Ref limit = Ref::steal(PyLong_FromLong(core::kHookMaxSeconds));
  if (!limit) return std::nullopt;
  Ref answer = Ref::steal(PyObject_RichCompare(seconds.get(), limit.get(), Py_LE));
  if (!answer) return std::nullopt;
  if (!used) return false;
  const int truth = PyObject_IsTrue(answer.get());
  if (truth < 0) return std::nullopt;
  return truth != 0;
}

PyObject* role_object(Role role) {
  switch (role) {
    case Role::hook:
      return at_import(Member::role_hook);
    case Role::context:
      return at_import(Member::role_context);
    case Role::climax:
      return at_import(Member::role_climax);
    case Role::conclusion:
      return at_import(Member::role_conclusion);
    case Role::call_to_action:
      return at_import(Member::role_call_to_action);
    default:
      return at_import(Member::role_development);
  }
}

}  // namespace

APT_CURRENT_DATA(_contains_phrase);
PyObject* native__contains_phrase(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  std::shared_ptr<const PhraseSet> phrases;
  APT_READ(read_table(args[1], phrases));
  Poll poll;
  // A long text is searched without the interpreter lock (the call holds the
  // str; the key is the search's own).
  const std::uint32_t found = visit_text(text, [&](auto view) {
    Unlocked scope(view.size);
    return phrases->found_in_key_of(view, 1, poll);
  });
  return PyBool_FromLong(found != 0);
}

APT_CURRENT_DATA(assign_section_roles, kRoleData);
PyObject* native_assign_section_roles(PyObject* const* args) {
  PyObject* spans = args[0];
  PyObject* durations = args[1];
  // Other sequences (their own len, iteration and indexing) and a role
  // enumeration lacking a member take the Python body, before anything is read.
  const auto plain = [](PyObject* o) { return PyList_CheckExact(o) || PyTuple_CheckExact(o); };
  if (!plain(spans) || !plain(durations)) return kUsePython;
  // The records' fields are read as plain attributes only while their
  // classes are as at import.
  if (!class_as_at_import(Class::text_span) || !class_as_at_import(Class::duration_estimate) ||
      !class_as_at_import(Class::section_role))
    return kUsePython;
  for (PyObject* member : {at_import(Member::role_hook), at_import(Member::role_context),
                           at_import(Member::role_development), at_import(Member::role_climax),
                           at_import(Member::role_conclusion), at_import(Member::role_call_to_action)})
    if (member == nullptr) return kUsePython;
  std::shared_ptr<const RoleTables> tables;
  APT_READ(current_tables(tables));
  // Unequal lengths are the Python body's error.
  if (PySequence_Fast_GET_SIZE(spans) != PySequence_Fast_GET_SIZE(durations)) return kUsePython;
  std::vector<Ref> texts;  // held for the call: the searches may run without the lock
  APT_READ(read_texts(spans, texts));

  std::vector<Role> roles;
  Poll poll;
  const auto visit = [&](std::size_t i, auto&& f) {
    return visit_text(texts[i].get(), [&](auto view) {
      Unlocked scope(view.size);
      return f(view);
    });
  };
  if (!core::assign_roles(
          texts.size(), visit, [&](bool used) { return first_estimate_short(durations, used); }, *tables,
          roles, poll))
    return nullptr;

  Ref result = Ref::steal(PyList_New(static_cast<Py_ssize_t>(roles.size())));
  if (!result) return nullptr;
  for (std::size_t i = 0; i < roles.size(); ++i)
    PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), Py_NewRef(role_object(roles[i])));
  return result.release();
}

}  // namespace apt
