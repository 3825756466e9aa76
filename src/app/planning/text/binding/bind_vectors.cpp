// The vector implementation chosen at import (choose_vectors(), from
// APP_PLANNING_TEXT_VECTORS) and its name, type(f)._vectors(); no module
// function.

#include "binding/bind_vectors.hpp"

#include <cstdlib>
#include <string>

#include "simd/table.hpp"

namespace apt {

bool choose_vectors() {
  const char* value = std::getenv(kVectorsVariable);
  if (value == nullptr || *value == '\0') return true;
  if (core::simd::choose(value)) return true;
  std::string names;
  for (const std::string& name : core::simd::available()) names += (names.empty() ? "" : ", ") + name;
  PyObject* shown = PyUnicode_DecodeFSDefault(value);
  if (shown == nullptr) return false;
  PyErr_Format(PyExc_ImportError, "%s=%R names no vector implementation this processor runs; available: %s",
               kVectorsVariable, shown, names.c_str());
  Py_DECREF(shown);
  return false;
}

PyObject* type_vectors(PyObject*, PyObject*) { return PyUnicode_FromString(core::simd::active().name); }

}  // namespace apt
