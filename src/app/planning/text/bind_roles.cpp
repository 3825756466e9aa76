#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "derived.hpp"
#include "native_bodies.hpp"
#include "primitives.hpp"
#include "roles.hpp"
#include "unicode.hpp"

namespace apt {

namespace {

using core::PhraseSet;
using core::Role;

// The code points of an exact str.
std::u32string code_points(PyObject* str) {
  return visit_text(str, [](auto view) {
    std::u32string out(view.size, U'\0');
    for (std::size_t i = 0; i < view.size; ++i) out[i] = view[i];
    return out;
  });
}

// The phrases of an exact tuple or list of exact strs; false for anything else.
bool read_phrases(PyObject* sequence, PhraseSet::Table& out) {
  if (!PyTuple_CheckExact(sequence) && !PyList_CheckExact(sequence)) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
  PyObject** items = PySequence_Fast_ITEMS(sequence);
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!is_text(items[i])) return false;
    out.push_back(code_points(items[i]));
  }
  return true;
}

// The phrase tables of the four module names, as the call read them.
struct Tables {
  PhraseSet cta;
  PhraseSet climax;
  PhraseSet hook;
  PhraseSet conclusion;
  PhraseSet classify;  // call to action (bit 0) and climax (bit 1) in one pass
};

// The four names as bound now (strong references for the call) and their
// tables.
struct Current {
  Ref cta;
  Ref climax;
  Ref hook;
  Ref conclusion;
  std::shared_ptr<const Tables> tables;
};

// Whether `o` is an exact tuple of exact strs, the kind the module defines
// its phrase tables as.
bool is_phrase_tuple(PyObject* o) {
  if (!PyTuple_CheckExact(o)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i)
    if (!is_text(PyTuple_GET_ITEM(o, i))) return false;
  return true;
}

// 1 with `out` read, 0 when a name is unbound or not of its kind (Python body),
// -1 on error.  The tables are built once per new object.
int read_current(Current& out) {
  out.cta = current_binding(APT_STR("_CTA_PHRASES"));
  out.climax = current_binding(APT_STR("_CLIMAX_PHRASES"));
  out.hook = current_binding(APT_STR("_HOOK_PREFIXES"));
  out.conclusion = current_binding(APT_STR("_CONCLUSION_PHRASES"));
  if (!out.cta || !out.climax || !out.hook || !out.conclusion) return PyErr_Occurred() ? -1 : 0;
  static auto* cache = new Derived<Tables, 4>();
  const auto build = [](const std::array<PyObject*, 4>& values) -> std::shared_ptr<const Tables> {
    for (PyObject* value : values)
      if (!is_phrase_tuple(value)) return nullptr;
    PhraseSet::Table cta, climax, hook, conclusion;
    read_phrases(values[0], cta);
    read_phrases(values[1], climax);
    read_phrases(values[2], hook);
    read_phrases(values[3], conclusion);
    auto built = std::make_shared<Tables>();
    built->classify = PhraseSet({cta, climax});
    built->cta = PhraseSet({std::move(cta)});
    built->climax = PhraseSet({std::move(climax)});
    built->hook = PhraseSet({std::move(hook)});
    built->conclusion = PhraseSet({std::move(conclusion)});
    return built;
  };
  bool error = false;
  out.tables =
      cache->get({out.cta.get(), out.climax.get(), out.hook.get(), out.conclusion.get()}, build, error);
  if (error) return -1;
  return out.tables ? 1 : 0;
}

constexpr std::uint32_t kFirst = 1;
constexpr std::uint32_t kSecond = 2;

// The tables of `phrases` found in _key(text) of an exact str (see
// PhraseSet::found_in).  A long text is searched without the interpreter lock
// (the call holds the str; the key is the search's own).
std::uint32_t search(PyObject* text, const PhraseSet& phrases, std::uint32_t stop, Poll& poll) {
  return visit_text(text, [&](auto view) {
    Unlocked scope(view.size);
    return phrases.found_in_key_of(view, stop, poll);
  });
}

// _contains_phrase(text, table) where `table` is the object whose code points
// are `phrases`: native for an exact str, else through the module
// function (which hands odd arguments to the Python body).
int contains(PyObject* text, PyObject* table, const PhraseSet& phrases, Poll& poll) {
  if (is_text(text)) return search(text, phrases, kFirst, poll) != 0;
  PyObject* call[] = {text, table};
  Ref result = Ref::steal(
      PyObject_Vectorcall(state().functions[static_cast<int>(Fn::_contains_phrase)], call, 2, nullptr));
  if (!result) return -1;
  return PyObject_IsTrue(result.get());
}

// `len(text) <= 180 or durations[0].seconds <= 6`, with the length given.
int short_enough(Py_ssize_t length, PyObject* durations) {
  if (length <= 180) return 1;
  Ref zero = Ref::steal(PyLong_FromLong(0));
  if (!zero) return -1;
  Ref first = Ref::steal(PyObject_GetItem(durations, zero.get()));
  if (!first) return -1;
  Ref seconds = Ref::steal(PyObject_GetAttr(first.get(), APT_STR("seconds")));
  if (!seconds) return -1;
  Ref six = Ref::steal(PyLong_FromLong(6));
  if (!six) return -1;
  Ref result = Ref::steal(PyObject_RichCompare(seconds.get(), six.get(), Py_LE));
  if (!result) return -1;
  return PyObject_IsTrue(result.get());
}

// The hook test on the first section's text: 1 hook, 0 not, -1 error.
int is_hook(PyObject* text, PyObject* durations, PyObject* prefixes, const Tables& t, Poll& poll) {
  if (is_text(text)) {
    const auto scanned = visit_text(text, [&](auto view) {
      Unlocked scope(view.size);
      std::size_t first = 0;
      while (first < view.size && uni::is_space(view[first])) ++first;
      bool found = false;
      for (std::size_t i = 0; i < view.size && !found; ++i) {
        if ((i & 4095) == 4095) poll.step(4096);
        found = view[i] == '?' || view[i] == '!';
      }
      return std::pair<std::size_t, bool>{first, found};
    });
    const std::size_t start = scanned.first;
    int attention = scanned.second ? 1 : visit_text(text, [&](auto view) {
      return t.hook.prefix_of_key_of(view.sub(start, view.size), poll) ? 1 : 0;
    });
    if (attention < 0) return -1;
    const int fits = short_enough(PyUnicode_GET_LENGTH(text), durations);
    if (fits < 0) return -1;
    return attention && fits;
  }

  // Any other object, step by step as the Python body treats it.
  Ref stripped = Ref::steal(PyObject_CallMethodNoArgs(text, APT_STR("lstrip")));
  if (!stripped) return -1;
  PyObject* argument = stripped.get();
  Ref lowered =
      Ref::steal(PyObject_Vectorcall(state().functions[static_cast<int>(Fn::_key)], &argument, 1, nullptr));
  if (!lowered) return -1;
  int attention = PySequence_Contains(text, APT_STR("?"));
  if (attention == 0) attention = PySequence_Contains(text, APT_STR("!"));
  // The table as the call read it: an exact tuple of exact strs (read_current()).
  for (Py_ssize_t i = 0; attention == 0 && i < PySequence_Fast_GET_SIZE(prefixes); ++i) {
    Ref answer = Ref::steal(PyObject_CallMethodOneArg(lowered.get(), APT_STR("startswith"),
                                                      PySequence_Fast_GET_ITEM(prefixes, i)));
    if (!answer) return -1;
    attention = PyObject_IsTrue(answer.get());
  }
  if (attention < 0) return -1;
  const Py_ssize_t length = PyObject_Size(text);
  if (length < 0) return -1;
  const int fits = short_enough(length, durations);
  if (fits < 0) return -1;
  return attention && fits;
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

// `roles[index] = role` on the list made at the start (its length fixed).
bool set_role(std::vector<Role>& roles, std::size_t index, Role role) {
  if (index >= roles.size()) {
    PyErr_SetString(PyExc_IndexError, "list assignment index out of range");
    return false;
  }
  roles[index] = role;
  return true;
}

// spans[index].text
PyObject* text_at(PyObject* spans, std::size_t index) {
  Ref position = Ref::steal(PyLong_FromSize_t(index));
  if (!position) return nullptr;
  Ref span = Ref::steal(PyObject_GetItem(spans, position.get()));
  if (!span) return nullptr;
  return PyObject_GetAttr(span.get(), APT_STR("text"));
}

}  // namespace

PyObject* native__contains_phrase(PyObject* const* args) {
  PyObject* text = args[0];
  PyObject* table = args[1];
  if (!is_text(text)) return kUsePython;
  // A tuple's phrases are read once per tuple object (module tables and a
  // caller's own alike); a list, which may change, at every call.
  std::shared_ptr<const PhraseSet> phrases;
  if (PyTuple_CheckExact(table)) {
    static auto* cache = new Derived<PhraseSet>();
    const auto build = [](const std::array<PyObject*, 1>& values) -> std::shared_ptr<const PhraseSet> {
      PhraseSet::Table entries;
      if (!read_phrases(values[0], entries)) return nullptr;
      return std::make_shared<const PhraseSet>(std::vector<PhraseSet::Table>{std::move(entries)});
    };
    bool error = false;
    phrases = cache->get({table}, build, error);
    if (error) return nullptr;
  } else {
    PhraseSet::Table entries;
    if (read_phrases(table, entries))
      phrases = std::make_shared<const PhraseSet>(std::vector<PhraseSet::Table>{std::move(entries)});
  }
  if (!phrases) return kUsePython;
  Poll poll;
  return PyBool_FromLong(search(text, *phrases, kFirst, poll) != 0);
}

PyObject* native_assign_section_roles(PyObject* const* args) {
  PyObject* spans = args[0];
  PyObject* durations = args[1];
  // Other sequences (their own len, iteration and indexing) and a role
  // enumeration lacking a member take the Python body, before anything is read.
  const auto plain = [](PyObject* o) { return PyList_CheckExact(o) || PyTuple_CheckExact(o); };
  if (!plain(spans) || !plain(durations)) return kUsePython;
  for (PyObject* member : {at_import(Member::role_hook), at_import(Member::role_context),
                           at_import(Member::role_development), at_import(Member::role_climax),
                           at_import(Member::role_conclusion), at_import(Member::role_call_to_action)})
    if (member == nullptr) return kUsePython;
  // The phrase tables as bound now, of the kind the module defines them as.
  Current current;
  const int read = read_current(current);
  if (read <= 0) return read == 0 ? kUsePython : nullptr;
  const Tables* t = current.tables.get();

  const Py_ssize_t count = PySequence_Fast_GET_SIZE(spans);
  if (count != PySequence_Fast_GET_SIZE(durations)) {
    PyErr_SetString(PyExc_ValueError, "Số duration estimate phải khớp số section.");
    return nullptr;
  }
  std::vector<Role> roles(static_cast<std::size_t>(count), Role::none);

  Poll poll;

  // Call to action, else climax, for every section.  A list may change size
  // while a span's attribute runs host code: as the host's iteration, read
  // the length anew at every step.
  for (std::size_t index = 0; static_cast<Py_ssize_t>(index) < PySequence_Fast_GET_SIZE(spans); ++index) {
    poll.step(64);
    Ref span = Ref::borrow(PySequence_Fast_GET_ITEM(spans, static_cast<Py_ssize_t>(index)));
    Ref text = Ref::steal(PyObject_GetAttr(span.get(), APT_STR("text")));
    if (!text) return nullptr;
    // One pass finds both tables (the climax answer is used only without a call to action).
    int cta = 0;
    int climax = 0;
    if (is_text(text.get())) {
      const std::uint32_t found = search(text.get(), t->classify, kFirst, poll);
      cta = (found & kFirst) != 0;
      climax = (found & kSecond) != 0;
    } else {
      cta = contains(text.get(), current.cta.get(), t->cta, poll);
      if (cta < 0) return nullptr;
      if (!cta) {
        climax = contains(text.get(), current.climax.get(), t->climax, poll);
        if (climax < 0) return nullptr;
      }
    }
    if (cta) {
      if (!set_role(roles, index, Role::call_to_action)) return nullptr;
      continue;
    }
    if (climax && !set_role(roles, index, Role::climax)) return nullptr;
  }

  // Hook: the first section only.
  if (!roles.empty() && roles[0] == Role::none) {
    Ref text = Ref::steal(text_at(spans, 0));
    if (!text) return nullptr;
    const int hook = is_hook(text.get(), durations, current.hook.get(), *t, poll);
    if (hook < 0) return nullptr;
    if (hook) roles[0] = Role::hook;
  }

  // Conclusion: only the last section that is not a call to action.
  const std::size_t last = core::conclusion_index(roles);
  if (last < roles.size() && roles[last] == Role::none) {
    Ref text = Ref::steal(text_at(spans, last));
    if (!text) return nullptr;
    const int conclusion = contains(text.get(), current.conclusion.get(), t->conclusion, poll);
    if (conclusion < 0) return nullptr;
    if (conclusion) roles[last] = Role::conclusion;
  }

  core::complete_roles(roles);
  Ref result = Ref::steal(PyList_New(static_cast<Py_ssize_t>(roles.size())));
  if (!result) return nullptr;
  for (std::size_t i = 0; i < roles.size(); ++i)
    PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), Py_NewRef(role_object(roles[i])));
  return result.release();
}

}  // namespace apt
