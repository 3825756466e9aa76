// Building keys and _Token records on the binding side (bind_primitives.cpp).
#pragma once

#include "binding/binding.hpp"

namespace apt {

// _key of an exact str (NFC then casefold, natively).
PyObject* key_of(PyObject* str);

// A _Token record of the import-time _Token type (as its __init__ builds it).
PyObject* new_token_object(std::size_t start, std::size_t end, PyObject* piece, PyObject* key);

// A _Token for text[start:end], with its key.
PyObject* new_token(PyObject* text, std::size_t start, std::size_t end);

// The list of _Token records for the spans of `text`.
PyObject* token_list(PyObject* text, const Spans& spans);

}  // namespace apt
