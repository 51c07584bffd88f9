/*
 * Turns a parsed CSV into a Python dict of NumPy arrays, one entry per column, along with row
 * totals and run positions. The parsing itself runs with the interpreter lock released and takes
 * the lock back only for progress calls; every Python object of the result is built afterwards,
 * with the lock held. A helper that fails returns a null reference and leaves the interpreter's
 * exception set, so each caller must stop at once and pass the null up until the entry operation
 * turns it into a pending-exception error.
 */
#include "binding/read_csv.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "binding/numpy_api.hpp"
#include "core/reading/csv_columns.hpp"

namespace quorvane::statistics_functions {

namespace {

using py::Ref;

// Carries no text: the details stay in the interpreter's exception state, so return this only
// while an exception is set.
ErrorValue pending() { return ErrorValue{{}, ErrorClass::pending_exception}; }

// A new 1-D array of `count` items of `type`, filled by `fill` with a pointer to its data.
template <class Fill>
Ref new_array(std::size_t count, int type, Fill fill) {
    npy_intp dimension = static_cast<npy_intp>(count);
    Ref array = Ref::steal(PyArray_SimpleNew(1, &dimension, type));
    // A failed allocation skips the fill and comes back null with NumPy's exception set.
    if (array) fill(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    return array;
}

Ref int64_array(const std::vector<std::int64_t>& values) {
    return new_array(values.size(), NPY_INT64, [&](void* data) {
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(std::int64_t));
    });
}

bool set_item(PyObject* dict, const char* key, Ref value) {
    // Accepts a null value as a failure already reported, so a constructor call can be passed in
    // directly. The dict takes its own reference; this one is dropped on return.
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

Ref text_object(const std::string& text) {
    // Texts the reader built: UTF-8 (quoted_cell shows other bytes as \xNN).
    return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}

// The interpreter lock taken back for a call out of a read that released it.
class HoldLock {
public:
    HoldLock() noexcept : state_(PyGILState_Ensure()) {}
    ~HoldLock() { PyGILState_Release(state_); }
    HoldLock(const HoldLock&) = delete;
    HoldLock& operator=(const HoldLock&) = delete;

private:
    PyGILState_STATE state_;
};

// The column's arrays; its blocks are freed as they are copied, so a column is held twice only
// one block at a time.
Ref column_entry(reading::CsvColumn& column) {
    // A text column becomes int32 "codes" plus a "dictionary" list of strings, a numeric one
    // float64 "values". Array sizes are read before drain_into empties the blocks.
    Ref entry = Ref::steal(PyDict_New());
    if (!entry) return entry;
    if (column.text) {
        Ref codes = new_array(column.codes.size(), NPY_INT32,
                              [&](void* data) { column.codes.drain_into(static_cast<std::int32_t*>(data)); });
        if (!set_item(entry.get(), "codes", std::move(codes))) return Ref();
        Ref dictionary = Ref::steal(PyList_New(static_cast<Py_ssize_t>(column.dictionary.size())));
        if (!dictionary) return Ref();
        for (std::size_t i = 0; i < column.dictionary.size(); ++i) {
            const std::string& text = column.dictionary[i];
            // The reader admitted only UTF-8 texts.
            PyObject* item = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
            // The list's remaining slots are still null here, which list deallocation tolerates.
            if (item == nullptr) return Ref();
            PyList_SET_ITEM(dictionary.get(), static_cast<Py_ssize_t>(i), item);  // steals item
        }
        if (!set_item(entry.get(), "dictionary", std::move(dictionary))) return Ref();
    } else {
        Ref values = new_array(column.numbers.size(), NPY_FLOAT64,
                               [&](void* data) { column.numbers.drain_into(static_cast<double*>(data)); });
        if (!set_item(entry.get(), "values", std::move(values))) return Ref();
    }
    if (!set_item(entry.get(), "missing_rows", int64_array(column.missing_rows)) ||
        !set_item(entry.get(), "missing_lines", int64_array(column.missing_lines))) {
        return Ref();
    }
    // The key is absent when the column has no missing rows.
    if (!column.missing_rows.empty() && !set_item(entry.get(), "first_missing", text_object(column.first_missing))) {
        return Ref();
    }
    return entry;
}

}  // namespace

Expected<frame::Result> read_csv(frame::Arguments& arguments) {
    const auto& path = std::get<std::string>(arguments[0]);
    const auto& number_names = std::get<std::vector<std::string>>(arguments[1]);
    const auto& text_names = std::get<std::vector<std::string>>(arguments[2]);
    const auto& delimiter = std::get<std::string>(arguments[3]);
    // Left out, an object parameter holds its float default: no progress calls then.
    PyObject* const progress_callable =
        std::holds_alternative<PyObject*>(arguments[4]) && std::get<PyObject*>(arguments[4]) != Py_None
            ? std::get<PyObject*>(arguments[4])
            : nullptr;
    const auto progress_every = static_cast<std::int64_t>(std::get<std::uint64_t>(arguments[5]));
    // Counts bytes, not characters: an empty text is refused, and so is "é", two bytes in UTF-8.
    // Taking delimiter[0] below depends on this.
    if (delimiter.size() != 1) {
        return make_error("the delimiter must be one ASCII character other than a quote or a line break");
    }
    std::vector<reading::CsvColumnRequest> wanted;
    // Numeric requests come first, then text ones: numbers {a} and texts {b} give {a, false}, {b,
    // true}.
    for (const std::string& name : number_names) wanted.push_back({name, false});
    for (const std::string& name : text_names) wanted.push_back({name, true});

    reading::ReadProgress progress;
    if (progress_callable != nullptr) {
        progress = [progress_callable](std::int64_t rows) {
            // Declared before the call's result so that it is destroyed last: the result's
            // reference must be dropped while the lock is still held.
            HoldLock locked;
            Ref called = Ref::steal(PyObject_CallFunction(progress_callable, "L", static_cast<long long>(rows)));
            return static_cast<bool>(called);  // an exception stays set for the caller
        };
    }
    // The lambda bounds the unlocked stretch: the lock is held again before the outcome is
    // examined or any Python object is created.
    Expected<reading::CsvColumns> read = [&] {
        py::AllowThreads unlocked;
        return reading::read_csv_columns(path, wanted, delimiter[0], progress, progress_every);
    }();
    if (!read) return std::move(read).error();

    // PyArray_SimpleNew goes through this table, so it must be loaded before the first column is
    // built.
    if (!convert::ensure_numpy_api()) return pending();
    Ref columns = Ref::steal(PyDict_New());
    if (!columns) return pending();
    for (reading::CsvColumn& column : read->columns) {
        Ref name = Ref::steal(PyUnicode_FromStringAndSize(column.name.data(), static_cast<Py_ssize_t>(column.name.size())));
        if (!name) return pending();  // no further call with an exception set
        Ref entry = column_entry(column);
        // Setting a name that is already present replaces the earlier entry.
        if (!entry || PyDict_SetItem(columns.get(), name.get(), entry.get()) < 0) return pending();
    }
    Ref result = Ref::steal(PyDict_New());
    // Evaluation stops at the first failure, so no later call runs with an exception set, and the
    // partly built dicts are released by their owners.
    if (!result || !set_item(result.get(), "rows", Ref::steal(PyLong_FromLongLong(read->rows))) ||
        !set_item(result.get(), "columns", std::move(columns)) ||
        !set_item(result.get(), "run_rows", int64_array(read->run_rows)) ||
        !set_item(result.get(), "run_lines", int64_array(read->run_lines))) {
        return pending();
    }
    return frame::Result(std::move(result));
}

}  // namespace quorvane::statistics_functions
