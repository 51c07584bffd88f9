// The package's reader of Arrow columns: any object exporting the Arrow PyCapsule interface
// (`__arrow_c_array__`, or `__arrow_c_stream__` for several chunks) read through the C data
// interface with nanoarrow into core column views, no row copied. Used by the package's native
// module only; `_quorvane` keeps reading NumPy arrays alone.
#pragma once

#include <cstdint>
#include <vector>

#include "core/columns/arrow_column.hpp"
#include "core/columns/element_kind.hpp"
#include "core/error_value.hpp"
#include "binding/py.hpp"

namespace quorvane {

// Whether `object` exports an Arrow column (and is no NumPy array, which is read as one).
bool exports_arrow(PyObject* object);

// An exported column in place: its chunks (owning the exporter's arrays), the kind its values
// read as, and its missing rows (validity bits), counted.
struct ArrowRead {
    ArrowColumn column;
    ElementKind kind = ElementKind::integer;
    std::uint64_t missing = 0;
    std::uint64_t first_missing = 0;
};

// Errors name an unsupported Arrow type ("Arrow columns of type timestamp are not supported").
Expected<ArrowRead> read_arrow(PyObject* object);

// The same column refused when any row is missing: the package drops or refuses such rows before
// an analysis reads them.
Expected<ArrowRead> read_arrow_complete(PyObject* object);

// The count of missing rows: nulls, and float NaN (no other value is read).
Expected<std::uint64_t> arrow_missing_count(PyObject* object);

// 1 for each missing row (a null or a float NaN), 0 for the others.
Expected<std::vector<std::uint8_t>> arrow_missing_rows(PyObject* object);

}  // namespace quorvane
