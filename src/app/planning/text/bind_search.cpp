#include "bindings.hpp"

namespace apt {

PyObject* native__title_phrases(PyObject* const*) { return kUseHost; }
PyObject* native__place_phrases(PyObject* const*) { return kUseHost; }
PyObject* native_extract_search_terms(PyObject* const*) { return kUseHost; }

}  // namespace apt
