// Native bodies of the module functions, one per function, defined in the
// bind_<unit>.cpp file of the unit that holds the function.
//
// Each receives the bound arguments (one per parameter, defaults filled in)
// and runs only after the call checked that every module name its body reads
// still holds the object bound at import.  It returns a new reference, or
// nullptr with an exception set, or kUseHost to have the host-path body serve
// the call (for argument types the native code does not handle).
#pragma once

#include "host.hpp"

namespace apt {

#define APT_DECLARE(name) PyObject* native_##name(PyObject* const* args);
APT_FUNCTION_NAMES(APT_DECLARE)
#undef APT_DECLARE

}  // namespace apt
