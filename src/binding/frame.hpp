// The one call frame of all exported functions: binding, conversion, error mapping and fault
// containment, driven by a constexpr descriptor per function.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error_value.hpp"
#include "core/metric_map.hpp"
#include "core/statistics/record_fields.hpp"
#include "binding/py.hpp"

namespace quorvane::frame {

enum class ParameterKind {
    array, any_object, metric_map, text_vector, float32, text,
    column,           // a NumPy array, or an object exporting an Arrow column (the package's module only)
    record,           // bytes: a statistics record
    optional_record,  // bytes, or None (the default) for none
    row_position,     // a non-negative int: a row's position in the whole data (default 0)
};

// A statistics record as bytes; absent for an optional record left out or passed as None.
struct Record {
    std::string bytes;
    bool present = true;
};

// How an operation's error value reaches the caller.
enum class ErrorRule {
    type_error,           // TypeError with the error text
    value_error,          // ValueError with the error text (fixed or already composed)
    value_error_arrays,   // ValueError "Invalid arrays for y_pred and y_true: " + error text
};

inline constexpr std::size_t kMaxParameters = 11;

using Argument = std::variant<std::monostate, PyObject*, MetricMap, std::vector<std::string>, float,
                              std::string, Record, std::uint64_t>;
using Arguments = std::array<Argument, kMaxParameters>;
// A py::Ref is an object the operation built itself (with the lock held), returned as it is.
using Result = std::variant<MetricMap, std::string, Record, std::int64_t, RecordFields, float, py::Ref>;
using Operation = Expected<Result> (*)(Arguments& arguments);

struct Parameter {
    std::string_view name;
    ParameterKind kind;
    float default_value = 0.0f;  // float parameters' default; an optional record defaults to none
};

struct FunctionDescriptor {
    std::string_view name;
    std::string_view doc;  // "name(a, b=1)\n--\n\n", then any text: __text_signature__ and __doc__
    std::array<Parameter, kMaxParameters> parameters;
    std::size_t parameter_count;
    std::size_t required_count;
    ErrorRule error_rule;
    Operation operation;
};

// Runs one call of `function` with the fast-call convention's arguments.
PyObject* call(const FunctionDescriptor& function, PyObject* const* args, Py_ssize_t positional_count,
               PyObject* keyword_names) noexcept;

}  // namespace quorvane::frame
