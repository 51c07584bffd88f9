// The package's JSON writer: a Python value (dicts, lists, texts, numbers, booleans, None) as the
// text json.dumps writes of it, natively. Its table row is here, joined to the module's table in
// native_module.cpp.
#pragma once

#include <array>

#include "binding/frame.hpp"
#include "binding/parameters.hpp"

namespace quorvane::json_functions {

using frame::Arguments;
using frame::Result;

Expected<Result> json_text(Arguments& arguments);

inline constexpr std::array<frame::FunctionDescriptor, 1> kFunctions{{
    {"json_text", "json_text(value, indent)\n--\n\n"
     "The text json.dumps(value) writes (indent 0), or json.dumps(value, indent=indent), for a\n"
     "value of dicts (exactly dict, with str keys), lists, tuples, str, int, float, True, False and\n"
     "None; None for any other value, or one nested deeper than 200 levels (let json.dumps write\n"
     "it, or refuse it).",
     {parameters::any_object("value"), parameters::row_position("indent")}, 2, 2, frame::ErrorRule::value_error,
     json_text},
}};

}  // namespace quorvane::json_functions
