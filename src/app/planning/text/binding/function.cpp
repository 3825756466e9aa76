#include "binding/function.hpp"

#include <structmember.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "base/interrupt.hpp"
#include "binding/bind_vectors.hpp"
#include "binding/cache.hpp"
#include "binding/native_bodies.hpp"

namespace apt {

const FunctionEntry kFunctions[static_cast<int>(Fn::count)] = {
#define APT_ENTRY(fn, count, ...) {Fn::fn, #fn, count, {__VA_ARGS__}, native_##fn},
    APT_FUNCTION_TABLE(APT_ENTRY)
#undef APT_ENTRY
};

namespace {

struct FunctionObject {
  PyObject_HEAD vectorcallfunc vectorcall;
  const FunctionEntry* entry;
  PyObject* name;
  PyObject* qualname;
  PyObject* module;
  PyObject* doc;
  PyObject* defaults;     // tuple or None
  PyObject* annotations;  // dict
  PyObject* dict;         // __dict__, created on demand
  PyObject* dep_names;    // tuple of str, or nullptr
  PyObject* dep_objects;  // tuple, same length
  // Version of the module dict at the last check that found every dependency
  // intact: while the dict is unchanged they still are (3.11's dict versions).
  std::uint64_t checked_version;
  bool checked;
  PyObject* param_names[kMaxParams];
};

PyTypeObject* FunctionType = nullptr;

FunctionObject* as_function(PyObject* o) { return reinterpret_cast<FunctionObject*>(o); }

// ---------------------------------------------------------------------------
// Argument errors, in the host's wording.

void raise_count(FunctionObject* f, bool exact, const char* more_or_less, Py_ssize_t expected,
                 Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%U() takes %.8s %zd positional argument%.1s (%zd given)", f->name,
               exact ? "exactly" : more_or_less, expected, expected == 1 ? "" : "s", given);
}

Py_ssize_t defaults_count(FunctionObject* f) {
  return PyTuple_Check(f->defaults) ? PyTuple_GET_SIZE(f->defaults) : 0;
}

// The parameter a keyword names, found as the host finds a Python function's:
// by identity, then by comparison (the keyword's own __eq__ when it is a str
// subclass); -1 for none, -2 with the comparison's error set.
int match_param(FunctionObject* f, PyObject* key) {
  const int n = f->entry->nparams;
  for (int i = 0; i < n; ++i)
    if (f->param_names[i] == key) return i;
  for (int i = 0; i < n; ++i) {
    const int eq = PyObject_RichCompareBool(key, f->param_names[i], Py_EQ);
    if (eq > 0) return i;
    if (eq < 0) return -2;
  }
  return -1;
}

bool bind_keyword(FunctionObject* f, PyObject* key, PyObject* value, PyObject** bound) {
  const int index = match_param(f, key);
  if (index == -2) return false;
  if (index >= 0 && bound[index] != nullptr) {
    PyErr_Format(PyExc_TypeError, "%U() got multiple values for keyword argument '%U'", f->name, key);
    return false;
  }
  if (index < 0) {
    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%U'", f->name, key);
    return false;
  }
  bound[index] = value;
  return true;
}

bool fill_defaults(FunctionObject* f, PyObject** bound) {
  const int n = f->entry->nparams;
  const Py_ssize_t ndefaults = defaults_count(f) > n ? n : defaults_count(f);
  const Py_ssize_t required = n - ndefaults;
  // Defaults stand for the last parameters: of a longer tuple, its last n.
  const Py_ssize_t skipped = defaults_count(f) - ndefaults;
  for (Py_ssize_t i = 0; i < required; ++i) {
    if (bound[i] == nullptr) {
      raise_count(f, ndefaults == 0, "at least", required, i);
      return false;
    }
  }
  for (Py_ssize_t i = required; i < n; ++i)
    if (bound[i] == nullptr) bound[i] = PyTuple_GET_ITEM(f->defaults, skipped + i - required);
  return true;
}

bool check_positional(FunctionObject* f, Py_ssize_t nargs) {
  const int n = f->entry->nparams;
  if (n == 0) {
    if (nargs > 0) {
      PyErr_Format(PyExc_TypeError, "%U() %s (%zd given)", f->name, "takes no arguments", nargs);
      return false;
    }
    return true;
  }
  if (nargs > n) {
    raise_count(f, defaults_count(f) == 0, "at most", n, nargs);
    return false;
  }
  return true;
}

bool reject_keywords_for_noargs(FunctionObject* f) {
  PyErr_Format(PyExc_TypeError, "%U() %s", f->name, "takes no keyword arguments");
  return false;
}

// ---------------------------------------------------------------------------
// Running a bound call.

// Whether every name in the function's dependency list still holds the object
// bound at import.  The list leaves out the data names its native body reads
// from their current binding (module.cpp, current_data_names()).
bool dependencies_hold(FunctionObject* f) {
  if (!state().tables_match || f->dep_names == nullptr) return false;
  PyObject* dict = state().dict;
  const std::uint64_t version = dict_version_tag(dict);
  if (f->checked && version != 0 && version == f->checked_version) return true;
  const Py_ssize_t n = PyTuple_GET_SIZE(f->dep_names);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* current = PyDict_GetItemWithError(dict, PyTuple_GET_ITEM(f->dep_names, i));
    if (current != PyTuple_GET_ITEM(f->dep_objects, i)) {
      PyErr_Clear();
      return false;
    }
  }
  f->checked = true;
  f->checked_version = version;
  return true;
}

// The testing switch: while set, every call runs the Python body, as if no
// native body existed.  Calls of Python bodies are counted either way
// (call_python_body), so a test can tell that the path it meant to exercise
// did run.
bool g_python_bodies_only = false;

PyObject* run_unguarded(FunctionObject* f, PyObject* const* bound) {
  const Fn id = f->entry->id;
  if (!g_python_bodies_only && dependencies_hold(f)) {
    PyObject* result = f->entry->native(bound);
    if (result != kUsePython) return result;
  }
  return call_python_body(id, bound, f->entry->nparams);
}

// The one door between the function objects and the native bodies: no C++
// exception crosses it.  Owning references and containers unwind on the way
// out, so a failed call leaves nothing behind and the module keeps working.
PyObject* run(FunctionObject* f, PyObject* const* bound) {
  try {
    return run_unguarded(f, bound);
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    // A daemon thread that retakes the lock while the interpreter finalises
    // is ended by pthread_exit(), which unwinds its frames with this
    // exception: it must go on to the thread's start.
    throw;
#endif
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const Interrupted&) {
    // poll_interrupt() throws with the signal handler's exception set.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
  } catch (const std::length_error&) {
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_Format(PyExc_RuntimeError, "%U(): internal error: %s", f->name, error.what());
    return nullptr;
  } catch (...) {
    PyErr_Format(PyExc_RuntimeError, "%U(): internal error", f->name);
    return nullptr;
  }
}

// The one argument binder.  Keyword names that are not strings reach it only
// from function_call (the interpreter rejects them itself before a
// vectorcall); they are refused, with the function's name, before any is bound.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  FunctionObject* f = as_function(self);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (!check_positional(f, nargs)) return nullptr;
  if (f->entry->nparams == 0 && nkw > 0) {
    reject_keywords_for_noargs(f);
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    if (!PyUnicode_Check(PyTuple_GET_ITEM(kwnames, i))) {
      PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->name);
      return nullptr;
    }
  }
  PyObject* bound[kMaxParams] = {};
  for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
  for (Py_ssize_t i = 0; i < nkw; ++i)
    if (!bind_keyword(f, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], bound)) return nullptr;
  // The defaults filled in are items of this tuple: it is held for the call,
  // since code run meanwhile (a signal handler, an import hook) may assign
  // __defaults__ and free the old one.
  const Ref defaults = Ref::borrow(f->defaults);
  if (!fill_defaults(f, bound)) return nullptr;
  return run(f, bound);
}

// A call with a tuple and a dict (type(f).__call__): laid out as a vectorcall
// for the binder above.  Unlike PyVectorcall_Call, which refuses a non-string
// key in words of its own, the keys go to the binder as they are, so that its
// messages (and their order) are those of every other call.
PyObject* function_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t nkw = kwargs != nullptr ? PyDict_GET_SIZE(kwargs) : 0;
  if (nkw == 0)
    return function_vectorcall(self, &PyTuple_GET_ITEM(args, 0), static_cast<size_t>(nargs), nullptr);
  // The keys and values are held for the whole call, whatever becomes of the dict.
  Ref kwnames = Ref::steal(PyTuple_New(nkw));
  Ref values = Ref::steal(PyTuple_New(nkw));
  if (!kwnames || !values) return nullptr;
  PyObject* small[2 * kMaxParams];
  std::vector<PyObject*> large;
  PyObject** stack = small;
  if (static_cast<std::size_t>(nargs + nkw) > std::size(small)) {
    large.resize(static_cast<std::size_t>(nargs + nkw));
    stack = large.data();
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) stack[i] = PyTuple_GET_ITEM(args, i);
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  for (Py_ssize_t i = 0; i < nkw && PyDict_Next(kwargs, &pos, &key, &value); ++i) {
    PyTuple_SET_ITEM(kwnames.get(), i, Py_NewRef(key));
    PyTuple_SET_ITEM(values.get(), i, Py_NewRef(value));
    stack[nargs + i] = value;
  }
  return function_vectorcall(self, stack, static_cast<size_t>(nargs), kwnames.get());
}

// ---------------------------------------------------------------------------
// Attributes.

// The references a cycle can run through (a caller may put anything into
// __dict__, __doc__, __module__, __defaults__ or __annotations__), for the
// garbage collector.
int function_traverse(PyObject* self, visitproc visit, void* arg) {
  FunctionObject* f = as_function(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(f->module);
  Py_VISIT(f->doc);
  Py_VISIT(f->defaults);
  Py_VISIT(f->annotations);
  Py_VISIT(f->dict);
  Py_VISIT(f->dep_names);
  Py_VISIT(f->dep_objects);
  return 0;
}

// Breaks such a cycle.  What the function keeps stays valid: no defaults, an
// empty __dict__ and annotations on the next read, and no dependency list,
// so that any later call runs the Python body.
int function_clear(PyObject* self) {
  FunctionObject* f = as_function(self);
  Py_SETREF(f->module, Py_NewRef(Py_None));
  Py_SETREF(f->doc, Py_NewRef(Py_None));
  Py_SETREF(f->defaults, Py_NewRef(Py_None));
  Py_CLEAR(f->annotations);
  Py_CLEAR(f->dict);
  Py_CLEAR(f->dep_names);
  Py_CLEAR(f->dep_objects);
  return 0;
}

void function_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  FunctionObject* f = as_function(self);
  Py_XDECREF(f->name);
  Py_XDECREF(f->qualname);
  Py_XDECREF(f->module);
  Py_XDECREF(f->doc);
  Py_XDECREF(f->defaults);
  Py_XDECREF(f->annotations);
  Py_XDECREF(f->dict);
  Py_XDECREF(f->dep_names);
  Py_XDECREF(f->dep_objects);
  for (PyObject* p : f->param_names) Py_XDECREF(p);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* function_repr(PyObject* self) {
  return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
  if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, obj);
}

template <PyObject* FunctionObject::* Field>
PyObject* get_field(PyObject* self, void*) {
  return Py_NewRef(as_function(self)->*Field);
}

template <PyObject* FunctionObject::* Field>
int set_str_field(PyObject* self, PyObject* value, void*) {
  if (value == nullptr || !PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "the attribute must be set to a string object");
    return -1;
  }
  Py_SETREF(as_function(self)->*Field, Py_NewRef(value));
  return 0;
}

template <PyObject* FunctionObject::* Field>
int set_any_field(PyObject* self, PyObject* value, void*) {
  Py_SETREF(as_function(self)->*Field, Py_NewRef(value ? value : Py_None));
  return 0;
}

int set_defaults(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) value = Py_None;
  if (value != Py_None && !PyTuple_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
    return -1;
  }
  Py_SETREF(as_function(self)->defaults, Py_NewRef(value));
  return 0;
}

PyObject* get_annotations(PyObject* self, void*) {
  FunctionObject* f = as_function(self);
  if (f->annotations == nullptr) f->annotations = PyDict_New();
  return Py_XNewRef(f->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) {
  if (value == nullptr)
    value = PyDict_New();
  else if (!PyDict_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
    return -1;
  } else
    Py_INCREF(value);
  if (value == nullptr) return -1;
  Py_SETREF(as_function(self)->annotations, value);
  return 0;
}

PyObject* get_kwdefaults(PyObject*, void*) { Py_RETURN_NONE; }

PyObject* get_signature(PyObject* self, void*) {
  FunctionObject* f = as_function(self);
  if (state().signature_factory == nullptr) Py_RETURN_NONE;
  Ref names = Ref::steal(PyTuple_New(f->entry->nparams));
  if (!names) return nullptr;
  for (int i = 0; i < f->entry->nparams; ++i) PyTuple_SET_ITEM(names.get(), i, Py_NewRef(f->param_names[i]));
  Ref annotations = Ref::steal(get_annotations(self, nullptr));
  if (!annotations) return nullptr;
  PyObject* args[] = {names.get(), annotations.get(), f->defaults};
  return PyObject_Vectorcall(state().signature_factory, args, 3, nullptr);
}

PyObject* function_reduce(PyObject* self, PyObject*) { return Py_NewRef(as_function(self)->qualname); }

PyGetSetDef function_getset[] = {
    {"__name__", get_field<&FunctionObject::name>, set_str_field<&FunctionObject::name>, nullptr, nullptr},
    {"__qualname__", get_field<&FunctionObject::qualname>, set_str_field<&FunctionObject::qualname>, nullptr,
     nullptr},
    {"__module__", get_field<&FunctionObject::module>, set_any_field<&FunctionObject::module>, nullptr,
     nullptr},
    {"__doc__", get_field<&FunctionObject::doc>, set_any_field<&FunctionObject::doc>, nullptr, nullptr},
    {"__defaults__", get_field<&FunctionObject::defaults>, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Testing aids on the type (not in the module's namespace): see
// app/planning/_text_testing.py.
PyObject* type_python_bodies(PyObject*, PyObject* flag) {
  const int value = PyObject_IsTrue(flag);
  if (value < 0) return nullptr;
  const bool previous = g_python_bodies_only;
  g_python_bodies_only = value != 0;
  return PyBool_FromLong(previous);
}

PyObject* type_python_body_calls(PyObject*, PyObject*) {
  return PyLong_FromUnsignedLongLong(python_body_calls);
}

PyObject* type_python_body(PyObject*, PyObject* function) {
  if (Py_TYPE(function) != FunctionType) {
    PyErr_SetString(PyExc_TypeError, "_python_body() takes a function of the module");
    return nullptr;
  }
  return Py_NewRef(state().python_bodies[static_cast<int>(as_function(function)->entry->id)]);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {"_vectors", type_vectors, METH_NOARGS | METH_STATIC, "The vector passes' implementation in use."},
    {"_python_bodies", type_python_bodies, METH_O | METH_STATIC,
     "_python_bodies(flag) -> bool: run every call through the Python bodies while set; returns the previous "
     "setting."},
    {"_python_body_calls", type_python_body_calls, METH_NOARGS | METH_STATIC,
     "_python_body_calls() -> int: the number of calls served by Python bodies so far."},
    {"_python_body", type_python_body, METH_O | METH_STATIC,
     "_python_body(function) -> the Python body the function was made from."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool ready_function_type() {
  if (FunctionType != nullptr) return true;
  static PyMemberDef members[] = {
      {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
      {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
      {nullptr, 0, 0, 0, nullptr},
  };
  static PyType_Slot slots[] = {
      {Py_tp_call, reinterpret_cast<void*>(function_call)},
      {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
      {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
      {Py_tp_descr_get, reinterpret_cast<void*>(function_descr_get)},
      {Py_tp_getset, function_getset},
      {Py_tp_methods, function_methods},
      {Py_tp_members, members},
      {0, nullptr},
  };
  static PyType_Spec type_spec = {"app.planning.text.function", sizeof(FunctionObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                                      Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                  slots};
  FunctionType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
  return FunctionType != nullptr;
}

PyObject* new_function(const FunctionEntry& entry, PyObject* body) {
  // The body must be the declaration the table was generated from.
  PyObject* code = PyFunction_Check(body) ? PyFunction_GET_CODE(body) : nullptr;
  Ref varnames = Ref::steal(code ? PyObject_GetAttrString(code, "co_varnames") : nullptr);
  bool matches = varnames && PyTuple_Check(varnames.get()) &&
                 reinterpret_cast<PyCodeObject*>(code)->co_argcount == entry.nparams;
  for (int i = 0; matches && i < entry.nparams; ++i)
    matches = PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(varnames.get(), i), entry.params[i]) == 0;
  if (!matches) {
    PyErr_Clear();
    PyErr_Format(PyExc_ImportError, "the Python body of %s does not match its declaration", entry.name);
    return nullptr;
  }
  Ref self = Ref::steal(PyType_GenericAlloc(FunctionType, 0));
  if (!self) return nullptr;
  FunctionObject* f = as_function(self.get());
  f->vectorcall = function_vectorcall;
  f->entry = &entry;
  f->name = PyUnicode_InternFromString(entry.name);
  f->qualname = Py_NewRef(f->name);
  f->module = PyUnicode_FromString("app.planning.text");
  f->doc = PyObject_GetAttrString(body, "__doc__");
  f->defaults = PyObject_GetAttrString(body, "__defaults__");
  f->annotations = PyDict_New();
  if (!f->name || !f->module || !f->doc || !f->defaults || !f->annotations) return nullptr;
  // The body's annotations of the declared parameters, in their order, then
  // "return" (a body's own keyword-only parameters carry none).
  Ref annotations = Ref::steal(PyObject_GetAttrString(body, "__annotations__"));
  if (!annotations) return nullptr;
  for (int i = 0; i <= entry.nparams; ++i) {
    PyObject* key = i < entry.nparams ? PyUnicode_InternFromString(entry.params[i]) : APT_STR("return");
    if (key == nullptr) return nullptr;
    if (i < entry.nparams) f->param_names[i] = key;
    PyObject* annotation = PyObject_GetItem(annotations.get(), key);
    if (annotation == nullptr || PyDict_SetItem(f->annotations, key, annotation) < 0) {
      Py_XDECREF(annotation);
      return nullptr;
    }
    Py_DECREF(annotation);
  }
  return self.release();
}

bool set_dependencies(PyObject* function, PyObject* names, PyObject* objects) {
  FunctionObject* f = as_function(function);
  Py_XSETREF(f->dep_names, Py_NewRef(names));
  Py_XSETREF(f->dep_objects, Py_NewRef(objects));
  f->checked = false;
  return true;
}

}  // namespace apt
