#include "bindings.hpp"

namespace apt {

PyObject* native__contains_phrase(PyObject* const*) { return kUseHost; }
PyObject* native_assign_section_roles(PyObject* const*) { return kUseHost; }

}  // namespace apt
