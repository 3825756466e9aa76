#include "bindings.hpp"

namespace apt {

PyObject* native__trim_range(PyObject* const*) { return kUseHost; }
PyObject* native__previous_token(PyObject* const*) { return kUseHost; }
PyObject* native__is_protected_period(PyObject* const*) { return kUseHost; }
PyObject* native__raise_section_limit(PyObject* const*) { return kUseHost; }
PyObject* native__sentence_ranges(PyObject* const*) { return kUseHost; }
PyObject* native__is_safe_split_punctuation(PyObject* const*) { return kUseHost; }
PyObject* native__split_long_range(PyObject* const*) { return kUseHost; }
PyObject* native_segment_vietnamese_text(PyObject* const*) { return kUseHost; }

}  // namespace apt
