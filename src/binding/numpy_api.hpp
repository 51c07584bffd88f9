// NumPy's C API through the table this module loads itself (see convert.cpp), for the files
// that recognise arrays or read their descriptors.
#pragma once

#include <cstddef>

#include "binding/py.hpp"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL QUORVANE_ARRAY_API
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

namespace quorvane::convert {

// The NumPy C API table, loaded on first need. On failure returns false with the internal-fault
// exception set ("Failed to access NumPy array API capsule...") and stores nothing.
bool ensure_numpy_api();

// A new 1-D array of `count` items of NumPy type `type` (the table loaded); null with the
// interpreter's exception set.
inline py::Ref new_array(std::size_t count, int type) {
    npy_intp dimension = static_cast<npy_intp>(count);
    return py::Ref::steal(PyArray_SimpleNew(1, &dimension, type));
}

template <class Item>
Item* data_of(const py::Ref& array) {
    return static_cast<Item*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
}

}  // namespace quorvane::convert
