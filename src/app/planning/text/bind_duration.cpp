#include "bindings.hpp"

namespace apt {

PyObject* native__terminal_count(PyObject* const*) { return kUseHost; }
PyObject* native_estimate_vietnamese_duration(PyObject* const*) { return kUseHost; }

}  // namespace apt
