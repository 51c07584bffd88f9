// NumPy's C API through the table this module loads itself (see convert.cpp), for the files
// that recognise arrays or read their descriptors.
#pragma once

#include "binding/py.hpp"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL QUORVANE_ARRAY_API
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

namespace quorvane::convert {

// The NumPy C API table, loaded on first need. On failure returns false with the internal-fault
// exception set ("Failed to access NumPy array API capsule...") and stores nothing.
bool ensure_numpy_api();

}  // namespace quorvane::convert
