/*
 * Checks Python arguments by hand, runs the window algorithms on the raw memory of NumPy arrays
 * with the interpreter lock released, and wraps the results as Python objects. Cutting surveys the
 * window keys first, then either reads slices straight from rows already in order, sorts them, or
 * declines with None. The positions it returns are what the column move takes afterwards, so a
 * caller cuts once and then reorders its columns to match. Python objects for a cut are created
 * only while the lock is held, which is why the unlocked stretches sit in their own small scopes.
 */
#include "binding/window_functions.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/array_reader.hpp"
#include "binding/numpy_api.hpp"
#include "core/parallel/parallel.hpp"
#include "core/windows/row_moves.hpp"
#include "core/windows/window_cut.hpp"

namespace quorvane::window_functions {

namespace {

using arguments::object_at;
using arguments::position_at;
using py::Ref;

// Index arrays are created as npy_intp but written and read as ptrdiff_t, so the two must have the
// same width.
static_assert(sizeof(npy_intp) == sizeof(std::ptrdiff_t));

using convert::data_of;
using convert::new_array;

// Copies size() * sizeof(Item) bytes, so Item must match both the element type of values and the
// NumPy type. A failed allocation comes back as a null Ref, which cut_tuple checks for.
template <class Item, class Values>
Ref array_of(const Values& values, int type) {
    Ref array = new_array(values.size(), type);
    if (array && !values.empty()) std::memcpy(data_of<Item>(array), values.data(), values.size() * sizeof(Item));
    return array;
}

Ref none() { return Ref::borrow(Py_None); }

// An int within int64, into `value`; false for anything else, with no exception left set.
bool whole_number(PyObject* object, std::int64_t& value) {
    if (!PyLong_Check(object)) return false;
    int overflow = 0;
    const long long read = PyLong_AsLongLongAndOverflow(object, &overflow);
    // -1 is both a legal value and the error marker, so only -1 with an exception pending is a
    // failure. An int such as 2^63 is reported through overflow instead.
    if (overflow != 0 || (read == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    value = read;
    return true;
}

// The tuple (order, keys, stops, positions) of the windows, taking the arrays.
Expected<Result> cut_tuple(Ref order, const windows::WindowSlices& slices, Ref positions) {
    Ref keys = array_of<std::int64_t>(slices.keys, NPY_INT64);
    Ref stops = array_of<npy_intp>(slices.stops, NPY_INTP);
    Ref tuple = Ref::steal(PyTuple_New(4));
    // One check covers the arrays made here and those passed in. The tuple is filled only after it
    // passes, because PyTuple_SET_ITEM takes over the reference that release() gives up.
    if (!order || !keys || !stops || !positions || !tuple) return take_host_error();
    PyTuple_SET_ITEM(tuple.get(), 0, order.release());
    PyTuple_SET_ITEM(tuple.get(), 1, keys.release());
    PyTuple_SET_ITEM(tuple.get(), 2, stops.release());
    PyTuple_SET_ITEM(tuple.get(), 3, positions.release());
    return Result(std::move(tuple));
}

}  // namespace

Expected<Result> cut_windows(Arguments& arguments) {
    std::int64_t origin = 0;
    std::int64_t every = 0;
    if (!whole_number(object_at(arguments, 1), origin) || !whole_number(object_at(arguments, 2), every) || every < 1) {
        return make_error("cut_windows takes an origin and an every that are int64 ints, every at least 1");
    }
    const std::optional<DirectArray> direct = direct_array(object_at(arguments, 0));
    // The stride matters only from the second item on, so an array of one item passes whatever its
    // stride.
    if (!direct || direct->type != DirectType::int64 ||
        (direct->size > 1 && direct->stride != static_cast<std::ptrdiff_t>(sizeof(std::int64_t)))) {
        return make_error("seconds must be a one-dimensional contiguous int64 NumPy array");
    }
    const std::span<const std::int64_t> seconds(reinterpret_cast<const std::int64_t*>(direct->data), direct->size);
    const windows::KeyRule rule{origin, every};
    if (seconds.empty()) return cut_tuple(none(), {}, none());
    windows::KeySurvey survey;
    {
        py::AllowThreads unlocked;
        survey = windows::survey_keys(seconds, rule);
    }
    // Rows already in window order need no move, so order and positions are None. Seconds 5, 12,
    // 14, 23 with origin 0 and every 10 have keys 0, 1, 1, 2, giving keys [0, 1, 2] and stops [1,
    // 3, 4].
    if (survey.in_order) {
        windows::WindowSlices slices;
        {
            py::AllowThreads unlocked;
            slices = windows::slices_in_order(seconds, rule);
        }
        return cut_tuple(none(), slices, none());
    }
    // A bare None, not a tuple and not an error, tells the caller these rows were not cut. It is
    // tested after the in-order case, so ordered rows are cut however far their keys span.
    if (!windows::sortable(survey)) return Result(none());
    // Both arrays are allocated before the lock is released and the sort writes directly into
    // them. They are inverses: rows with keys 1, 2, 0 give order [2, 0, 1] and positions [1, 2,
    // 0].
    Ref order = new_array(seconds.size(), NPY_INTP);
    Ref positions = new_array(seconds.size(), NPY_INTP);
    if (!order || !positions) return take_host_error();
    windows::WindowSlices slices;
    {
        py::AllowThreads unlocked;
        slices = windows::sort_by_window(seconds, rule, survey, {data_of<std::ptrdiff_t>(order), seconds.size()},
                                         {data_of<std::ptrdiff_t>(positions), seconds.size()});
    }
    return cut_tuple(std::move(order), slices, std::move(positions));
}

Expected<Result> move_rows_in_place(Arguments& arguments) {
    PyObject* const arrays = object_at(arguments, 0);
    const std::optional<DirectArray> places = direct_array(object_at(arguments, 1));
    if (!places || places->type != DirectType::int64 ||
        (places->size > 1 && places->stride != static_cast<std::ptrdiff_t>(sizeof(std::int64_t)))) {
        return make_error("positions must be a one-dimensional contiguous intp NumPy array");
    }
    const std::span<const std::ptrdiff_t> positions(reinterpret_cast<const std::ptrdiff_t*>(places->data), places->size);
    if (!PyList_Check(arrays)) return make_error("arrays must be a list of NumPy arrays");
    struct Column {
        std::byte* data;
        std::size_t item_size;
    };
    std::vector<Column> columns;
    std::size_t largest = 0;
    // Validates the whole list before anything moves, so a refused array leaves the earlier ones
    // unchanged.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arrays); ++i) {
        PyObject* const item = PyList_GET_ITEM(arrays, i);
        if (!PyArray_Check(item)) return make_error("arrays must be a list of NumPy arrays");
        auto* const array = reinterpret_cast<PyArrayObject*>(item);
        if (PyArray_NDIM(array) != 1 || !PyArray_ISCARRAY(array) || PyArray_DESCR(array)->type_num == NPY_OBJECT ||
            static_cast<std::size_t>(PyArray_DIM(array, 0)) != positions.size()) {
            return make_error("each array must be one-dimensional, contiguous, writeable, of plain items (not "
                              "objects), with one item per position");
        }
        const auto item_size = static_cast<std::size_t>(PyArray_ITEMSIZE(array));
        columns.push_back({static_cast<std::byte*>(PyArray_DATA(array)), item_size});
        largest = std::max(largest, item_size * positions.size());
    }
    if (columns.empty() || positions.empty()) return Result(none());
    py::AllowThreads unlocked;
    if (!windows::within_rows(positions)) return make_error("a position is outside the rows");
    // One buffer for every column: fresh memory is mapped once, not once a column.
    const std::unique_ptr<std::byte[]> moved(new std::byte[largest]);
    for (const Column& column : columns) {
        // Items go through the buffer because writing them straight to their places would
        // overwrite items not yet read. Items a, b, c with positions 1, 2, 0 become c, a, b. The
        // buffer starts uninitialised, so positions must fill every place.
        windows::move_rows(column.data, moved.get(), column.item_size, positions);
        windows::copy_bytes(moved.get(), column.data, column.item_size * positions.size());
    }
    return Result(none());
}

}  // namespace quorvane::window_functions
