// The windows' functions of quorvane._native: the rows of a windowed run cut into windows (each
// row's window from its time, the windows' slices and the rows in window order), and the columns
// moved into that order. Their table rows are here too, joined to the module's table in
// native_module.cpp.
#pragma once

#include <array>

#include "binding/frame.hpp"
#include "binding/parameters.hpp"

namespace quorvane::window_functions {

using frame::Arguments;
using frame::Result;

Expected<Result> cut_windows(Arguments& arguments);
Expected<Result> move_rows_in_place(Arguments& arguments);

inline constexpr std::array<frame::FunctionDescriptor, 2> kFunctions{{
    {"cut_windows", "cut_windows(seconds, origin, every)\n--\n\n"
     "The rows cut into windows: row i falls in window (seconds[i] - origin) // every, as NumPy's\n"
     "int64 floor division gives it; seconds is a one-dimensional contiguous int64 NumPy array,\n"
     "origin and every ints within int64, every at least 1 (keys pass as they are with origin 0\n"
     "and every 1). Returns (order, keys, stops, positions): the windows' keys ascending\n"
     "(int64) and the end of each one's slice of the rows in window order (intp); order (intp) the\n"
     "row at each place of that order, its rows of a window in their own order, and positions\n"
     "(intp) each row's place, both None when the rows are in window order already. Returns None\n"
     "when the rows are out of order and their windows span more than 2^22 keys.",
     {parameters::array("seconds"), parameters::any_object("origin"), parameters::any_object("every")}, 3, 3,
     frame::ErrorRule::type_error, cut_windows},
    {"move_rows_in_place", "move_rows_in_place(arrays, positions)\n--\n\n"
     "Reorders each array of the list arrays in place: its item i moves to place positions[i].\n"
     "positions (one-dimensional contiguous intp, as cut_windows gives it) must be a permutation\n"
     "of the rows; each array one-dimensional, contiguous, writeable, of plain items, one per\n"
     "position. Moves run on every core through one buffer the size of the largest array.\n"
     "Returns None.",
     {parameters::any_object("arrays"), parameters::array("positions")}, 2, 2, frame::ErrorRule::type_error,
     move_rows_in_place},
}};

}  // namespace quorvane::window_functions
