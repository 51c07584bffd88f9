// Typed access to the converted arguments of a call (by the parameter kinds of the function's
// descriptor), and an operation's outcome as the frame's result. Shared by every function body.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding/frame.hpp"

namespace quorvane::arguments {

using frame::Arguments;
using frame::Record;
using frame::Result;

inline PyObject* object_at(Arguments& arguments, std::size_t index) { return std::get<PyObject*>(arguments[index]); }
inline const MetricMap& map_at(Arguments& arguments, std::size_t index) { return std::get<MetricMap>(arguments[index]); }
inline float float_at(Arguments& arguments, std::size_t index) { return std::get<float>(arguments[index]); }
inline std::uint64_t position_at(Arguments& arguments, std::size_t index) {
    return std::get<std::uint64_t>(arguments[index]);
}
inline const std::string& text_at(Arguments& arguments, std::size_t index) {
    return std::get<std::string>(arguments[index]);
}
inline const std::vector<std::string>& texts_at(Arguments& arguments, std::size_t index) {
    return std::get<std::vector<std::string>>(arguments[index]);
}
inline const Record& record_at(Arguments& arguments, std::size_t index) { return std::get<Record>(arguments[index]); }

template <class T>
Expected<Result> as_result(Expected<T> outcome) {
    if (!outcome) return std::move(outcome).error();
    return Result(std::move(outcome).value());
}

}  // namespace quorvane::arguments
