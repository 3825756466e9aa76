// The vector passes' implementation, chosen at import and shown to the tests.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace apt {

// The environment variable that forces an implementation at import.
inline constexpr const char* kVectorsVariable = "APP_PLANNING_TEXT_VECTORS";

// At the module's import: the implementation the environment names, or the
// processor's best one.  False, with ImportError set, when the environment
// names one that is unknown or that this processor cannot run.
bool choose_vectors();

// type(function)._vectors(): the name of the implementation in use.
PyObject* type_vectors(PyObject*, PyObject*);

}  // namespace apt
