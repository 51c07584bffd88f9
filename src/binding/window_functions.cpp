#include "binding/window_functions.hpp"

#include <cstring>
#include <optional>
#include <span>

#include "binding/arguments.hpp"
#include "binding/array_reader.hpp"
#include "binding/numpy_api.hpp"
#include "core/windows/window_cut.hpp"

namespace quorvane::window_functions {

namespace {

using arguments::object_at;
using arguments::position_at;
using py::Ref;

static_assert(sizeof(npy_intp) == sizeof(std::ptrdiff_t));

using convert::data_of;
using convert::new_array;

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
    if (survey.in_order) {
        windows::WindowSlices slices;
        {
            py::AllowThreads unlocked;
            slices = windows::slices_in_order(seconds, rule);
        }
        return cut_tuple(none(), slices, none());
    }
    if (!windows::sortable(survey)) return Result(none());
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

}  // namespace quorvane::window_functions
