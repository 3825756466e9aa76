#include "binding/binding.hpp"

#include <algorithm>
#include <chrono>

#include "base/interrupt.hpp"
#include "core/vector_search.hpp"

namespace apt {

namespace {
State g_state;
char g_use_python_marker;
}  // namespace

State& state() { return g_state; }

PyObject* const kUsePython = reinterpret_cast<PyObject*>(&g_use_python_marker);

PyObject* substring(PyObject* str, std::size_t start, std::size_t end) {
  // Ranges that run backwards or past the end are the host's to answer too.
  if (end <= start || end > static_cast<std::size_t>(PyUnicode_GET_LENGTH(str)) ||
      host_shares_slice(str, end - start))
    return PyUnicode_Substring(str, static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(end));
  const std::size_t n = end - start;
  if (PyUnicode_IS_ASCII(str)) {
    const Py_UCS1* units = PyUnicode_1BYTE_DATA(str) + start;
    return narrowest_str(n, 0x7F, [&](auto* out) { std::copy_n(units, n, out); });
  }
  return visit_text(str, [&](auto view) { return narrowest_str_of(view.data + start, n); });
}

bool check_utf8(PyObject* str) {
  if (PyUnicode_KIND(str) == PyUnicode_1BYTE_KIND) return true;
  bool surrogate;
  {
    Unlocked scope(static_cast<std::size_t>(PyUnicode_GET_LENGTH(str)));
    surrogate = visit_text(str, [](auto text) { return core::has_lone_surrogate(text); });
  }
  if (!surrogate) return true;
  // Let the host's codec report the error in its own words.
  PyObject* encoded = PyUnicode_AsEncodedString(str, "utf-8", "strict");
  if (encoded == nullptr) return false;
  Py_DECREF(encoded);
  return true;
}

namespace {

// The class of each Class slot and the attributes a check covers: the fields
// the native bodies read and the lookup hooks of a record, the comparison
// and hash of an enumeration, and (added from APT_MEMBERS) the members of it
// that the native code compares with or returns.
struct ClassEntry {
  Name name;
  const char* attributes[kCheckedAttributes];
};

constexpr ClassEntry kClasses[] = {
    {Name::TextSpan, {"text", "boundary_after", "__getattribute__", "__getattr__"}},
    {Name::DurationEstimate, {"seconds", "__getattribute__", "__getattr__"}},
    {Name::ScriptRevisionChange, {"kind", "count", "__getattribute__", "__getattr__"}},
    {Name::_Token,
     {"start", "end", "text", "key", "__getattribute__", "__getattr__", "__new__", "__init__",
      "__setattr__"}},
    {Name::VoiceStyle, {"__eq__", "__ne__", "__hash__"}},
    {Name::TextBoundary, {"__eq__", "__ne__", "__hash__"}},
    {Name::ScriptRevisionPermission, {"__eq__", "__ne__", "__hash__"}},
    {Name::ScriptSectionRole, {"__eq__", "__ne__", "__hash__"}},
};
static_assert(std::size(kClasses) == static_cast<std::size_t>(Class::count));

struct MemberName {
  Name owner;
  const char* name;
};

constexpr MemberName kMemberNames[] = {
#define APT_ENTRY(slot, owner, name) {Name::owner, #name},
    APT_MEMBERS(APT_ENTRY)
#undef APT_ENTRY
};

// Calls f(index, name) for each name a check of `entry` covers, in order:
// its attributes, then its members; false when they are more than the
// check's slots.
template <class F>
bool for_each_checked(const ClassEntry& entry, F&& f) {
  std::size_t i = 0;
  for (const char* attribute : entry.attributes)
    if (attribute != nullptr && !f(i++, attribute)) return true;
  for (const MemberName& member : kMemberNames) {
    if (member.owner != entry.name) continue;
    if (i == kCheckedAttributes) return false;
    if (!f(i++, member.name)) return true;
  }
  return true;
}

unsigned int version_of(PyTypeObject* type) {
  return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) != 0 ? type->tp_version_tag : 0;
}

}  // namespace

bool record_classes() {
  for (int c = 0; c < static_cast<int>(Class::count); ++c) {
    const ClassEntry& entry = kClasses[c];
    PyObject* cls = at_import(entry.name);
    if (!PyType_Check(cls)) continue;  // never as at import: its bodies hand over
    State::ClassState& recorded = state().classes[c];
    bool failed = false;
    const bool fits = for_each_checked(entry, [&](std::size_t i, const char* attribute) {
      Ref name = Ref::steal(PyUnicode_InternFromString(attribute));
      if (!name) return !(failed = true);
      recorded.resolved[i] = Py_XNewRef(_PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), name.get()));
      return true;
    });
    if (failed) return false;
    if (!fits) {
      PyErr_SetString(PyExc_ImportError, "a class check covers more names than it has slots for");
      return false;
    }
    recorded.as_at_import = true;
    recorded.version = version_of(reinterpret_cast<PyTypeObject*>(cls));
  }
  return true;
}

bool class_as_at_import(Class cls) {
  const ClassEntry& entry = kClasses[static_cast<int>(cls)];
  State::ClassState& recorded = state().classes[static_cast<int>(cls)];
  PyObject* object = at_import(entry.name);
  if (!PyType_Check(object)) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(object);
  const unsigned int version = version_of(type);
  if (version != 0 && version == recorded.version) return recorded.as_at_import;
  bool same = true;
  for_each_checked(entry, [&](std::size_t i, const char* attribute) {
    PyObject* name = PyUnicode_InternFromString(attribute);
    if (name == nullptr) {
      PyErr_Clear();
      return same = false;
    }
    same = _PyType_Lookup(type, name) == recorded.resolved[i];
    Py_DECREF(name);
    return same;
  });
  // The lookups above gave the type a valid tag if it can have one.
  recorded.version = version_of(type);
  recorded.as_at_import = same;
  return same;
}

PyObject* call_keywords(PyObject* callable, PyObject* names, PyObject* const* values) {
  return PyObject_Vectorcall(callable, values, 0, names);
}

PyObject* make_names(std::initializer_list<const char*> names) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
  if (tuple == nullptr) return nullptr;
  Py_ssize_t i = 0;
  for (const char* name : names) {
    PyObject* s = PyUnicode_InternFromString(name);
    if (s == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, i++, s);
  }
  return tuple;
}

PyObject* span_list(const Spans& spans) {
  Ref list = new_result_list(spans.size());
  if (!list) return nullptr;
  Poll poll;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    poll.step(64);
    Ref start = Ref::steal(PyLong_FromSize_t(spans[i].first));
    if (!start) return nullptr;
    Ref end = Ref::steal(PyLong_FromSize_t(spans[i].second));
    if (!end) return nullptr;
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) return nullptr;
    PyTuple_SET_ITEM(pair, 0, start.release());
    PyTuple_SET_ITEM(pair, 1, end.release());
    // A tuple of two ints can hold no cycle; the host would untrack it too.
    PyObject_GC_UnTrack(pair);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return finished_list(list);
}

unsigned long long python_body_calls = 0;

PyObject* call_python_body(Fn fn, PyObject* const* args, Py_ssize_t nargs) {
  ++python_body_calls;
  return PyObject_Vectorcall(state().python_bodies[static_cast<int>(fn)], args, static_cast<size_t>(nargs),
                             nullptr);
}

}  // namespace apt

namespace apt {

namespace {

// The calling thread's released lock, while it is inside an Unlocked scope.
struct UnlockedState {
  PyThreadState* saved = nullptr;
  bool main_thread = false;
  std::chrono::steady_clock::time_point last_poll{};
};
thread_local UnlockedState t_unlocked;

constexpr std::chrono::milliseconds kUnlockedPollInterval{10};

}  // namespace

Unlocked::Unlocked(std::size_t work, std::size_t threshold) {
  if (work < threshold || t_unlocked.saved != nullptr) return;
  t_unlocked.main_thread = _PyOS_IsMainThread() != 0;
  t_unlocked.last_poll = std::chrono::steady_clock::now();
  t_unlocked.saved = PyEval_SaveThread();
  released_ = true;
}

Unlocked::~Unlocked() noexcept(false) {
  if (!released_) return;
  PyThreadState* saved = t_unlocked.saved;
  t_unlocked.saved = nullptr;
  PyEval_RestoreThread(saved);
}

// Long core loops call this every kPollStride units of work (interrupt.hpp).
// Only the main thread runs signal handlers; other threads have nothing to
// look for.
void poll_interrupt() {
  UnlockedState& unlocked = t_unlocked;
  if (unlocked.saved == nullptr) {
    if (PyErr_CheckSignals() < 0) throw Interrupted{};
    return;
  }
  if (!unlocked.main_thread) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - unlocked.last_poll < kUnlockedPollInterval) return;
  // While the handlers run, this thread holds the lock and is inside no
  // scope: a handler that calls into the module runs its call as any other
  // (its own scopes release and retake the lock), and the outer scope's state
  // comes back afterwards.
  const UnlockedState outer = unlocked;
  unlocked.saved = nullptr;
  PyEval_RestoreThread(outer.saved);
  const int status = PyErr_CheckSignals();
  unlocked = outer;
  unlocked.saved = PyEval_SaveThread();
  unlocked.last_poll = std::chrono::steady_clock::now();
  // The exception stays set on the thread state; the scope retakes the lock
  // while the throw unwinds.
  if (status < 0) throw Interrupted{};
}

}  // namespace apt
