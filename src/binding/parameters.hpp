// The parameter builders of both modules' function tables: one per parameter kind, so a table
// row reads like the function's signature.
#pragma once

#include <string_view>

#include "binding/frame.hpp"

namespace quorvane::parameters {

using frame::Parameter;
using frame::ParameterKind;

// The builders are constexpr so that a whole function table can be a compile-time constant. The
// name is a view, not a copy, so its characters must outlive the table, as string literals do.
constexpr Parameter array(std::string_view name) { return {name, ParameterKind::array}; }
constexpr Parameter column(std::string_view name) { return {name, ParameterKind::column}; }
constexpr Parameter any_object(std::string_view name) { return {name, ParameterKind::any_object}; }
constexpr Parameter metric_map(std::string_view name) { return {name, ParameterKind::metric_map}; }
constexpr Parameter texts(std::string_view name) { return {name, ParameterKind::text_vector}; }
constexpr Parameter text(std::string_view name) { return {name, ParameterKind::text}; }
constexpr Parameter record(std::string_view name) { return {name, ParameterKind::record}; }
constexpr Parameter optional_record(std::string_view name) { return {name, ParameterKind::optional_record}; }
constexpr Parameter row_position(std::string_view name) { return {name, ParameterKind::row_position}; }
// The one builder that records a default value. A row using it must also leave this parameter out
// of its required count: three parameters with one default give 3, 2 in the table.
constexpr Parameter float32(std::string_view name, float default_value) {
    return {name, ParameterKind::float32, default_value};
}

}  // namespace quorvane::parameters
