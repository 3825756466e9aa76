#include "bindings.hpp"

namespace apt {

PyObject* native__change(PyObject* const*) { return kUseHost; }
PyObject* native__normalize_punctuation_spacing(PyObject* const*) { return kUseHost; }
PyObject* native_revise_script(PyObject* const*) { return kUseHost; }

}  // namespace apt
