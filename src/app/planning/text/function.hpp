// The function objects of the module: a callable type with vectorcall that
// binds arguments with the host's wording, carries the attributes of a Python
// function, and runs either the native body or the Python body of a call.
#pragma once

#include "binding.hpp"

namespace apt {

enum class Defaults { none, empty_tuple, six, default_max_section_chars, voice_natural };

struct Param {
  const char* name;
  const char* annotation;
};

constexpr int kMaxParams = 7;

struct FunctionEntry {
  Fn id;
  const char* name;
  const char* signature;  // first line of __doc__
  const char* body;       // rest of __doc__ after an empty line, or nullptr
  int nparams;
  Param params[kMaxParams];
  const char* returns;
  Defaults defaults;
  PyObject* (*native)(PyObject* const* args);
};

// The table of all module functions, in definition order.
extern const FunctionEntry kFunctions[static_cast<int>(Fn::count)];

// Creates the function object for `entry`; `default_value` is the one default
// (or nullptr for a function without defaults).
PyObject* new_function(const FunctionEntry& entry, PyObject* default_value);

// Sets the names, as (name, object bound at import) pairs, that a call of
// `function` checks before it runs the native body.  The data names its
// native body reads from their current binding (current_data_names() in
// derived.hpp) are not among them: that body checks their kind itself.
bool set_dependencies(PyObject* function, PyObject* names, PyObject* objects);

// Creates the type; called once while the module is executed.
bool ready_function_type();

// inspect.Signature factory used for __signature__ (set by module.cpp).
extern PyObject* g_signature_factory;

}  // namespace apt
