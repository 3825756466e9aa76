// The function objects of the module: a callable type with vectorcall that
// binds arguments with the host's wording, carries the attributes of a Python
// function, and runs either the native body or the Python body of a call.
#pragma once

#include "binding/binding.hpp"

namespace apt {

// What the argument binder needs of a function without the interpreter:
// generated from the declarations (namespace.inc, tools/embed_python.py).
// Defaults, annotations and the docstring come from the Python body at import.
constexpr int kMaxParams = APT_MAX_PARAMETERS;

struct FunctionEntry {
  Fn id;
  const char* name;
  int nparams;
  const char* params[kMaxParams];
  PyObject* (*native)(PyObject* const* args);  // native_<name>, native_bodies.hpp
};

// The table of all module functions, in definition order.
extern const FunctionEntry kFunctions[static_cast<int>(Fn::count)];

// Creates the function object for `entry` with the defaults, annotations and
// docstring of `body`, its Python body (the function the declaration
// compiled to).  Fails with ImportError when the body's parameters are not
// the entry's.
PyObject* new_function(const FunctionEntry& entry, PyObject* body);

// Sets the names, as (name, object bound at import) pairs, that a call of
// `function` checks before it runs the native body.  The data names its
// native body reads from their current binding (current_data_names() in
// cache.hpp) are not among them: that body checks their kind itself.
bool set_dependencies(PyObject* function, PyObject* names, PyObject* objects);

// Creates the type; called once while the module is executed.
bool ready_function_type();

}  // namespace apt
