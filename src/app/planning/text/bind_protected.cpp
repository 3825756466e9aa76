#include "bindings.hpp"

namespace apt {

PyObject* native__is_email_local_character(PyObject* const*) { return kUseHost; }
PyObject* native__is_valid_email_span(PyObject* const*) { return kUseHost; }
PyObject* native__email_spans(PyObject* const*) { return kUseHost; }
PyObject* native__protected_literal_mask(PyObject* const*) { return kUseHost; }
PyObject* native__literal_spans(PyObject* const*) { return kUseHost; }
PyObject* native__explicit_token_spans(PyObject* const*) { return kUseHost; }
PyObject* native_extract_protected_tokens(PyObject* const*) { return kUseHost; }
PyObject* native_find_missing_protected_tokens(PyObject* const*) { return kUseHost; }

}  // namespace apt
