// Module set-up: multi-phase initialisation, the once-per-process rule, and
// the namespace built in its fixed order (build_namespace(): bootstrap.py for
// the imports, constants, patterns and _Token; the Python bodies; then the
// function objects, each made from its Python body and the generated table).

#include <cstring>
#include <span>

#include "binding/bind_vectors.hpp"
#include "binding/binding.hpp"
#include "binding/cache.hpp"
#include "binding/function.hpp"
#include "binding/native_bodies.hpp"
#include "core/unicode.hpp"

// marshal.h needs Python.h before it.
#include <marshal.h>

namespace apt {

// The data names each native body reads from their current binding, as it
// declares them beside it (APT_CURRENT_DATA, cache.hpp); the dependency
// check skips them.  Every other name a body depends on must still hold its
// import-time object.
std::span<const Name> current_data_names(Fn fn) {
  static const std::span<const Name>* const kDeclared[] = {
#define APT_DECLARED(name) &current_data_of_##name,
      APT_FUNCTION_NAMES(APT_DECLARED)
#undef APT_DECLARED
  };
  return *kDeclared[static_cast<int>(fn)];
}

namespace {

struct Code {
  const char* filename;
  const unsigned char* data;  // marshalled code object
  std::size_t size;
};

#include "python_sources.inc"  // kBootstrap, kPythonBodyCode, kPatterns

PyObject* load_code(const Code& code) {
  return PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(code.data),
                                        static_cast<Py_ssize_t>(code.size));
}

PyObject* g_module = nullptr;  // the module once executed (strong)

const char* const kNamespaceNames[] = {
#define APT_STRING(name) #name,
    APT_NAMESPACE_NAMES(APT_STRING)
#undef APT_STRING
};

void clear_state() {
  State& s = state();
  for (auto& p : s.objects) Py_CLEAR(p);
  for (auto& p : s.names) Py_CLEAR(p);
  for (auto& p : s.functions) Py_CLEAR(p);
  for (auto& p : s.python_bodies) Py_CLEAR(p);
  for (auto& p : s.members) Py_CLEAR(p);
  for (auto& p : s.host) Py_CLEAR(p);
  for (auto& c : s.classes) {
    for (auto& p : c.resolved) Py_CLEAR(p);
    c = State::ClassState{};
  }
  Py_CLEAR(s.signature_factory);
  s.dict = nullptr;
  s.tables_match = false;
}

// ---------------------------------------------------------------------------
// The steps of building the namespace, in the order they run.

// The bootstrap (bootstrap.py): the host and application imports, the
// constants, the patterns (from the matcher code compiled at build time) and
// _Token.  It leaves helper names behind for the next step.
bool run_bootstrap(PyObject* module, PyObject* dict) {
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins || PyDict_SetItemString(dict, "__builtins__", builtins.get()) < 0) return false;
  if (PyDict_SetItemString(dict, "__apt_module__", module) < 0) return false;
  Ref patterns = Ref::steal(load_code(kPatterns));
  if (!patterns || PyDict_SetItemString(dict, "__apt_patterns", patterns.get()) < 0) return false;
  Ref code = Ref::steal(load_code(kBootstrap));
  if (!code) return false;
  Ref done = Ref::steal(PyEval_EvalCode(code.get(), dict, dict));
  return static_cast<bool>(done);
}

// What __apt_prepare hands back besides the factory of the functions'
// __signature__ (kept in State): the Python bodies by name, and each
// function's dependencies by name (the module names it reads, directly or
// through the functions it calls).
struct Prepared {
  Ref bodies;
  Ref dependencies;
};

// Runs the body files (python_bodies/*.py, compiled at build time) through
// __apt_prepare, then removes the bootstrap's helper names.
bool load_python_bodies(PyObject* dict, Prepared& out) {
  const auto nsources = sizeof(kPythonBodyCode) / sizeof(kPythonBodyCode[0]);
  Ref sources = Ref::steal(PyList_New(0));
  if (!sources) return false;
  for (std::size_t i = 0; i < nsources; ++i) {
    Ref loaded = Ref::steal(load_code(kPythonBodyCode[i]));
    if (!loaded || PyList_Append(sources.get(), loaded.get()) < 0) return false;
  }
  Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(Fn::count)));
  if (!names) return false;
  for (int i = 0; i < static_cast<int>(Fn::count); ++i) {
    PyObject* name = PyUnicode_InternFromString(kFunctions[i].name);
    if (!name) return false;
    PyTuple_SET_ITEM(names.get(), i, name);
  }
  PyObject* prepare = PyDict_GetItemString(dict, "__apt_prepare");
  if (prepare == nullptr) {
    PyErr_SetString(PyExc_ImportError, "bootstrap incomplete");
    return false;
  }
  Ref prepared = Ref::steal(PyObject_CallFunctionObjArgs(prepare, sources.get(), names.get(), nullptr));
  if (!prepared) return false;
  for (const char* helper : {"__apt_prepare", "__apt_import_names", "__apt_make_record", "__apt_module__",
                             "__apt_compile", "__apt_patterns"})
    if (PyDict_DelItemString(dict, helper) < 0) return false;
  out.bodies = Ref::borrow(PyTuple_GET_ITEM(prepared.get(), 0));
  out.dependencies = Ref::borrow(PyTuple_GET_ITEM(prepared.get(), 1));
  state().signature_factory = Py_NewRef(PyTuple_GET_ITEM(prepared.get(), 2));
  return true;
}

// The objects the namespace names hold at import (State::objects).
bool record_namespace_names(PyObject* dict) {
  State& s = state();
  for (int i = 0; i < static_cast<int>(Name::count); ++i) {
    PyObject* value = PyDict_GetItemString(dict, kNamespaceNames[i]);
    if (value == nullptr) {
      PyErr_Format(PyExc_ImportError, "cannot import name %s", kNamespaceNames[i]);
      return false;
    }
    s.objects[i] = Py_NewRef(value);
    s.names[i] = PyUnicode_InternFromString(kNamespaceNames[i]);
    if (s.names[i] == nullptr) return false;
  }
  return true;
}

// The function objects, in definition order, each with the defaults,
// annotations and docstring of its Python body.
bool make_functions(PyObject* dict, PyObject* bodies) {
  State& s = state();
  if (!ready_function_type()) return false;
  for (int i = 0; i < static_cast<int>(Fn::count); ++i) {
    const FunctionEntry& entry = kFunctions[i];
    PyObject* body = PyDict_GetItemString(bodies, entry.name);
    if (body == nullptr) {
      PyErr_Format(PyExc_ImportError, "no Python body for %s", entry.name);
      return false;
    }
    s.python_bodies[i] = Py_NewRef(body);
    Ref function = Ref::steal(new_function(entry, body));
    if (!function) return false;
    if (PyDict_SetItemString(dict, entry.name, function.get()) < 0) return false;
    s.functions[i] = function.release();
  }
  return true;
}

// The (name, object bound now) pairs a call of `fn` checks before it runs the
// native body: its dependencies except the data names the native body reads
// from their current binding.
bool record_dependencies_of(PyObject* dict, Fn fn, PyObject* dep_names) {
  const std::span<const Name> current = current_data_names(fn);
  const auto is_current = [&](PyObject* name) {
    for (const Name data_name : current)
      if (PyUnicode_CompareWithASCIIString(name, kNamespaceNames[static_cast<int>(data_name)]) == 0)
        return true;
    return false;
  };
  const Py_ssize_t all = PyTuple_GET_SIZE(dep_names);
  Py_ssize_t n = 0;
  for (Py_ssize_t k = 0; k < all; ++k)
    if (!is_current(PyTuple_GET_ITEM(dep_names, k))) ++n;
  Ref interned = Ref::steal(PyTuple_New(n));
  Ref objects = Ref::steal(PyTuple_New(n));
  if (!interned || !objects) return false;
  Py_ssize_t slot = 0;
  for (Py_ssize_t k = 0; k < all; ++k) {
    PyObject* name = PyTuple_GET_ITEM(dep_names, k);
    if (is_current(name)) continue;
    Py_INCREF(name);
    PyUnicode_InternInPlace(&name);
    PyTuple_SET_ITEM(interned.get(), slot, name);
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr) {
      if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
      return false;
    }
    PyTuple_SET_ITEM(objects.get(), slot, Py_NewRef(value));
    ++slot;
  }
  return set_dependencies(state().functions[static_cast<int>(fn)], interned.get(), objects.get());
}

bool record_dependencies(PyObject* dict, PyObject* dependencies) {
  for (int i = 0; i < static_cast<int>(Fn::count); ++i) {
    PyObject* dep_names = PyDict_GetItemString(dependencies, kFunctions[i].name);
    if (dep_names == nullptr || !PyTuple_Check(dep_names)) {
      PyErr_SetString(PyExc_ImportError, "bootstrap dependencies incomplete");
      return false;
    }
    if (!record_dependencies_of(dict, kFunctions[i].id, dep_names)) return false;
  }
  return true;
}

// Members of the contract enumerations that the native code compares with or
// returns (APT_MEMBERS).  A contract module without one only loses the native
// paths that need it.
void read_members() {
  struct Want {
    Name owner;
    const char* name;
  };
  static constexpr Want kWants[] = {
#define APT_WANT(slot, owner, name) {Name::owner, #name},
      APT_MEMBERS(APT_WANT)
#undef APT_WANT
  };
  State& s = state();
  for (int i = 0; i < static_cast<int>(Member::count); ++i) {
    s.members[i] = PyObject_GetAttrString(at_import(kWants[i].owner), kWants[i].name);
    if (s.members[i] == nullptr) PyErr_Clear();
  }
}

// The generated tables serve the native code only when they were made from
// the Unicode database of this host; otherwise every call takes the Python body.
bool check_unicode_tables() {
  Ref version = Ref::steal(PyObject_GetAttrString(at_import(Name::unicodedata), "unidata_version"));
  if (!version) return false;
  state().tables_match = PyUnicode_CompareWithASCIIString(version.get(), uni::tables_version()) == 0;
  return true;
}

// The host objects native bodies use (State::host), imported now so that no
// call imports anything.
bool import_host_objects() {
  struct Entry {
    const char* module;
    const char* attribute;
  };
  static const Entry entries[] = {
#define APT_ENTRY(slot, module, attribute) {module, attribute},
      APT_HOST_OBJECTS(APT_ENTRY)
#undef APT_ENTRY
  };
  State& s = state();
  for (int i = 0; i < static_cast<int>(Host::count); ++i) {
    Ref module = Ref::steal(PyImport_ImportModule(entries[i].module));
    if (!module) return false;
    s.host[i] = PyObject_GetAttrString(module.get(), entries[i].attribute);
    if (s.host[i] == nullptr) return false;
  }
  return true;
}

bool build_namespace(PyObject* module) {
  PyObject* dict = PyModule_GetDict(module);
  state().dict = dict;
  Prepared prepared;
  if (!run_bootstrap(module, dict)) return false;
  if (!import_host_objects()) return false;
  if (!load_python_bodies(dict, prepared)) return false;
  if (!record_namespace_names(dict)) return false;
  if (!record_classes()) return false;
  if (!make_functions(dict, prepared.bodies.get())) return false;
  if (!record_dependencies(dict, prepared.dependencies.get())) return false;
  read_members();
  return check_unicode_tables();
}

bool check_single_interpreter() {
  static std::int64_t main_interpreter = -1;
  const std::int64_t current = PyInterpreterState_GetID(PyThreadState_Get()->interp);
  if (main_interpreter == -1) {
    main_interpreter = current;
    return current != -1;
  }
  if (main_interpreter != current) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one "
                    "interpreter per process.");
    return false;
  }
  return true;
}

PyObject* module_create(PyObject* module_spec, PyModuleDef*) {
  if (!check_single_interpreter()) return nullptr;
  if (g_module != nullptr) return Py_NewRef(g_module);
  Ref name = Ref::steal(PyObject_GetAttrString(module_spec, "name"));
  if (!name) return nullptr;
  return PyModule_NewObject(name.get());
}

int module_exec(PyObject* module) {
  if (g_module != nullptr) {
    if (g_module == module) return 0;
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'text' has already been imported. Re-initialisation is not supported.");
    return -1;
  }
  if (!choose_vectors()) return -1;
  g_module = Py_NewRef(module);
  if (!build_namespace(module)) {
    clear_state();
    Py_CLEAR(g_module);
    return -1;
  }
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "text", nullptr, 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace apt

PyMODINIT_FUNC PyInit_text() { return PyModuleDef_Init(&apt::module_def); }
