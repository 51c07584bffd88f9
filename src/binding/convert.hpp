// One converter per parameter kind, and the two result converters. A converter returns false
// with a Python exception set when it refuses a value; the frame adds the parameter name.
#pragma once

#include <string>
#include <vector>

#include "core/metric_map.hpp"
#include "core/statistics/record_fields.hpp"
#include "binding/py.hpp"

namespace quorvane::convert {

inline constexpr const char* kArrayLabel = "numpy.ndarray";
inline constexpr const char* kDictLabel = "dict";
inline constexpr const char* kTextLabel = "str";
inline constexpr const char* kSequenceLabel = "Sequence";
inline constexpr const char* kBytesLabel = "bytes";

bool to_array(PyObject* object, PyObject*& array);  // borrowed in, borrowed out
bool to_metric_map(PyObject* object, MetricMap& map);
bool to_text_vector(PyObject* object, std::vector<std::string>& texts);
bool to_float32(PyObject* object, float& value);
bool to_row_position(PyObject* object, std::uint64_t& position);  // an int (not a bool) >= 0

// A number's value by CPython's float conversion, the same on every interpreter: a float (or
// subclass) gives its own value; a str or bytes (or subclass) is refused; any other object gives
// its type's __float__, else its __index__; refusals are TypeError "must be real number, not
// {type}". (PyPy's own conversion parses NumPy's str scalars, calls a float subclass's __float__
// and ignores __index__.) Used for thresholds, metric values and array items alike.
bool to_double(PyObject* object, double& value);
bool to_text(PyObject* object, std::string& text);
bool to_bytes(PyObject* object, std::string& bytes);  // exactly bytes (or a subclass)

py::Ref from_metric_map(const MetricMap& map);
py::Ref from_record_fields(const RecordFields& fields);  // counts as int, totals as float, modes as str
py::Ref from_text(const std::string& text);
py::Ref from_bytes(const std::string& bytes);

// Sets TypeError "'{type}' object cannot be converted to '{label}'" and returns false.
bool refuse(PyObject* object, const char* label);
bool refuse_type(PyTypeObject* type, const char* label);  // the same for an object of `type`

// Sets to_double's TypeError "must be real number, not {type}" (CPython's text, which names the
// type by tp_name cut to 50 bytes) for an object of `type`, and returns false.
bool refuse_type_as_number(PyTypeObject* type);

}  // namespace quorvane::convert
