// Native bodies of the module functions, one per function, defined in the
// bind_<unit>.cpp file of the unit that holds the function.
//
// Each receives the bound arguments (one per parameter, defaults filled in)
// and runs only after the call checked that every module name its body reads
// still holds the object bound at import, except the data names it declares
// it reads from their current binding (APT_CURRENT_DATA beside it, cache.hpp),
// whose kind it checks itself.  It returns a new reference, or nullptr with an
// exception set, or kUsePython, before consuming any argument, to have the
// Python body serve the call (argument types or bound values the native code
// does not handle, contract enumerations lacking a member it needs).  C++
// exceptions may leave it: the door in function.cpp turns them into Python
// exceptions.
#pragma once

#include <span>

#include "binding/binding.hpp"

namespace apt {

#define APT_DECLARE(name)                         \
  PyObject* native_##name(PyObject* const* args); \
  extern const std::span<const Name> current_data_of_##name;
APT_FUNCTION_NAMES(APT_DECLARE)
#undef APT_DECLARE

}  // namespace apt
