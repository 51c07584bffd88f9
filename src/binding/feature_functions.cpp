/*
 * Serves the feature operations: gathering columns into statistics, merging two sets of them, and
 * reporting summaries, distances or buckets as Python objects. Statistics pass between operations
 * only as record bytes, so gathering and merging end in to_bytes and the other steps begin with
 * read_record. The arithmetic is left to the features core, while the code here checks arguments
 * and converts results. Failures raised by the interpreter come back through take_host_error, and
 * the rest as error values naming the problem.
 */
#include "binding/feature_functions.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/features/feature_distances.hpp"
#include "core/features/feature_statistics.hpp"
#include "binding/arguments.hpp"
#include "binding/array_reader.hpp"
#include "binding/convert.hpp"
#include "binding/numpy_api.hpp"

namespace quorvane::feature_functions {

namespace {

using arguments::object_at;
using arguments::record_at;
using arguments::text_at;
using arguments::texts_at;
using py::Ref;
using namespace features;

// A categorical column as read: its codes (in the caller's array when it is contiguous int64,
// else copied) and its dictionary.
struct CategoryColumn {
    // Points either into the caller's array or into `copied`. Moving the struct keeps it valid,
    // because a moved vector keeps its heap buffer, but a copy's span would still point into the
    // original's.
    std::span<const std::int64_t> codes;
    std::vector<std::int64_t> copied;
    std::vector<std::string> dictionary;
};

ErrorValue column_error(const std::string& name, const std::string& problem) {
    return make_error("the column '" + name + "' " + problem);
}

// The entry must already be known to be a tuple of two, since the item macros check nothing;
// gather_features tests that before calling.
Expected<CategoryColumn> read_category_column(const std::string& name, PyObject* entry) {
    CategoryColumn column;
    const std::optional<DirectArray> codes = direct_array(PyTuple_GET_ITEM(entry, 0));
    // Codes of another integer type are refused, not widened.
    if (!codes || codes->type != DirectType::int64) {
        return column_error(name, "has codes that are not a one-dimensional int64 NumPy array");
    }
    if (!convert::to_text_vector(PyTuple_GET_ITEM(entry, 1), column.dictionary)) return take_host_error();
    // Only a stride of exactly 8 bytes can be viewed as a span. A slice such as codes[::2] has a
    // stride of 16 and a reversed array one of -8, so both are copied in row order below.
    if (codes->stride == static_cast<std::ptrdiff_t>(sizeof(std::int64_t))) {
        column.codes = {reinterpret_cast<const std::int64_t*>(codes->data), codes->size};
    } else {
        const StridedValues<std::int64_t, std::int64_t> values(*codes);
        column.copied.resize(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) column.copied[i] = values[i];
        column.codes = column.copied;
    }
    for (const std::int64_t code : column.codes) {
        // The size is cast to signed so that a negative code compares as negative and passes,
        // instead of turning into a huge unsigned number. With 3 entries, codes up to 2 pass and 3
        // is refused.
        if (code >= static_cast<std::int64_t>(column.dictionary.size())) {
            return make_usage_error("the column '" + name + "' has a code past its dictionary's " +
                                    std::to_string(column.dictionary.size()) + " entries");
        }
    }
    return column;
}

Ref number(double value) { return Ref::steal(PyFloat_FromDouble(value)); }
Ref count(std::uint64_t value) { return Ref::steal(PyLong_FromUnsignedLongLong(value)); }
// Decodes the bytes as UTF-8. Text that is not valid UTF-8 gives an empty Ref with the exception
// set.
Ref text(std::string_view value) {
    return Ref::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

// Sets key to value in dict, or false with the interpreter's exception set.
bool put(PyObject* dict, const char* key, Ref value) {
    // An empty value means its maker has already raised, so the dict is left alone and that
    // exception stands. The dict takes its own reference, and the one held by `value` is dropped
    // on return.
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// Builds a list with one object per item, in order. `make` must leave an exception set whenever it
// returns an empty Ref, because that is what take_host_error reports.
template <class Items, class Make>
Expected<Result> list_of(const Items& items, Make make) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return take_host_error();
    for (std::size_t i = 0; i < items.size(); ++i) {
        Ref item = make(items[i]);
        if (!item) return take_host_error();
        // The macro takes over the reference, hence the release. If a later item fails, the partly
        // filled list is freed together with the items already in it.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return Result(std::move(list));
}

// An empty Ref from here means an exception is set. Each chain of puts stops at its first failure,
// so no further interpreter call is made while that exception is pending.
Ref summary_of(const FeatureColumn& column) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict || !put(dict.get(), "column", text(column.name))) return Ref();
    if (const auto* numbers = std::get_if<NumberStatistics>(&column.statistics)) {
        // Numbers give totals and the count of their buckets; the buckets themselves come from
        // feature_buckets.
        const bool ok = put(dict.get(), "kind", text("numbers")) && put(dict.get(), "rows", count(numbers->rows)) &&
                        put(dict.get(), "missing", count(numbers->missing)) &&
                        put(dict.get(), "positive_infinities", count(numbers->positive_infinities)) &&
                        put(dict.get(), "negative_infinities", count(numbers->negative_infinities)) &&
                        put(dict.get(), "finite", count(numbers->finite())) &&
                        put(dict.get(), "sum", number(sum_of(*numbers))) &&
                        put(dict.get(), "sum_of_squares", number(sum_of_squares_of(*numbers))) &&
                        put(dict.get(), "mean", number(mean_of(*numbers))) &&
                        put(dict.get(), "standard_deviation", number(standard_deviation_of(*numbers))) &&
                        put(dict.get(), "minimum", number(numbers->minimum)) &&
                        put(dict.get(), "maximum", number(numbers->maximum)) &&
                        put(dict.get(), "buckets", count(numbers->buckets.size()));
        return ok ? std::move(dict) : Ref();
    }
    const auto& categories = std::get<CategoryStatistics>(column.statistics);
    Ref values = Ref::steal(PyDict_New());
    if (!values) return Ref();
    for (const CategoryCount& category : categories.counts) {
        // The key is made from the value's full length, not as a C string, so a category
        // containing a NUL byte is not cut short.
        Ref key = text(category.value);
        Ref value = count(category.count);
        if (!key || !value || PyDict_SetItem(values.get(), key.get(), value.get()) < 0) return Ref();
    }
    const bool ok = put(dict.get(), "kind", text("categories")) && put(dict.get(), "rows", count(categories.rows)) &&
                    put(dict.get(), "missing", count(categories.missing)) && put(dict.get(), "values", std::move(values));
    return ok ? std::move(dict) : Ref();
}

Ref distances_of(const ColumnDistances& distances) {
    Ref dict = Ref::steal(PyDict_New());
    // Testing dict first keeps the chain from using a null pointer. Both kinds of column get the
    // same set of keys, and "kind" tells them apart.
    const bool ok = dict && put(dict.get(), "column", text(distances.column)) &&
                    put(dict.get(), "kind", text(distances.numbers ? "numbers" : "categories")) &&
                    put(dict.get(), "baseline_rows", count(distances.baseline_rows)) &&
                    put(dict.get(), "latest_rows", count(distances.latest_rows)) &&
                    put(dict.get(), "baseline_present", count(distances.baseline_present)) &&
                    put(dict.get(), "latest_present", count(distances.latest_present)) &&
                    put(dict.get(), "ks", number(distances.kolmogorov_smirnov)) &&
                    put(dict.get(), "wasserstein", number(distances.wasserstein)) &&
                    put(dict.get(), "psi", number(distances.stability_index)) &&
                    put(dict.get(), "js", number(distances.jensen_shannon)) &&
                    put(dict.get(), "new_share", number(distances.new_share)) &&
                    put(dict.get(), "baseline_missing_share", number(distances.baseline_missing_share)) &&
                    put(dict.get(), "latest_missing_share", number(distances.latest_missing_share)) &&
                    put(dict.get(), "missing_change", number(distances.missing_change)) &&
                    put(dict.get(), "distribution_p_value", number(distances.distribution_p_value)) &&
                    put(dict.get(), "missing_p_value", number(distances.missing_p_value));
    return ok ? std::move(dict) : Ref();
}

// This from_bytes decodes a record into statistics and can fail; convert::from_bytes, which makes
// a Python bytes object, is a different function.
Expected<FeatureStatistics> read_record(const frame::Record& record) { return from_bytes(record.bytes); }

}  // namespace

// Numbers are read in place and gathered together on every core with the interpreter's lock
// released; the caller's list keeps the arrays alive meanwhile.
Expected<Result> gather_features(Arguments& arguments) {
    const std::vector<std::string>& names = texts_at(arguments, 0);
    PyObject* columns = object_at(arguments, 1);
    // The list type and length are checked once here, so the unchecked PyList_GET_ITEM in the loop
    // stays in range for every name.
    if (!PyList_Check(columns) || PyList_GET_SIZE(columns) != static_cast<Py_ssize_t>(names.size())) {
        return make_usage_error("columns must be a list with one entry per name");
    }
    // The array readers need NumPy's table, which the array parameters of other functions load.
    if (!convert::ensure_numpy_api()) return take_host_error();
    // The two kinds are gathered apart, and the places remember where each column stood. For
    // number, category, number, number_places is 0, 2 and category_places is 1.
    std::vector<DirectArray> number_arrays;
    std::vector<std::size_t> number_places;
    std::vector<CategoryColumn> category_columns;
    std::vector<std::size_t> category_places;
    std::optional<std::size_t> rows;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* entry = PyList_GET_ITEM(columns, static_cast<Py_ssize_t>(i));
        std::size_t size = 0;
        // Only a tuple of exactly two counts as categories. A tuple of any other size goes on to
        // direct_array and ends in the error that lists the accepted forms.
        if (PyTuple_Check(entry) && PyTuple_GET_SIZE(entry) == 2) {
            auto column = read_category_column(names[i], entry);
            if (!column) return std::move(column).error();
            size = column->codes.size();
            category_columns.push_back(std::move(*column));
            category_places.push_back(i);
        } else {
            const std::optional<DirectArray> array = direct_array(entry);
            if (!array) {
                return column_error(names[i], "is neither a one-dimensional NumPy array of float64, float32, int64, "
                                              "int32 or int16 numbers nor a tuple of codes and a dictionary");
            }
            size = array->size;
            number_arrays.push_back(*array);
            number_places.push_back(i);
        }
        // The first column sets the row count and each later one must match it, so the error names
        // the first column that differs.
        if (rows && *rows != size) {
            return make_usage_error("the column '" + names[i] + "' has " + std::to_string(size) +
                                    " rows where the columns before it have " + std::to_string(*rows));
        }
        rows = size;
    }
    std::string record;
    {
        // No Python object may be touched until this block ends. That is why the dictionaries were
        // copied into strings and the arrays reduced to plain descriptions beforehand. Leaving the
        // block takes the lock back, on the error return as well.
        py::AllowThreads unlocked;
        // Every slot starts as empty number statistics and is overwritten once, since each index
        // went into exactly one of the two place lists.
        std::vector<std::variant<NumberStatistics, CategoryStatistics>> gathered(names.size());
        std::vector<NumberStatistics> numbers = gather_numbers(number_arrays);
        for (std::size_t i = 0; i < numbers.size(); ++i) gathered[number_places[i]] = std::move(numbers[i]);
        for (std::size_t i = 0; i < category_columns.size(); ++i) {
            gathered[category_places[i]] = gather_categories(category_columns[i].codes, category_columns[i].dictionary);
        }
        // Without any columns `rows` was never set, and the statistics are built for 0 rows.
        auto statistics = feature_statistics(rows.value_or(0), names, std::move(gathered));
        if (!statistics) return std::move(statistics).error();
        record = to_bytes(*statistics);
    }
    // Built after the block, once the lock is held again.
    return Result(frame::Record{std::move(record), true});
}

Expected<Result> merge_features(Arguments& arguments) {
    auto left = read_record(record_at(arguments, 0));
    if (!left) return std::move(left).error();
    auto right = read_record(record_at(arguments, 1));
    if (!right) return std::move(right).error();
    // Whether the two sets fit together is for merge to decide, and its error is passed on. The
    // result is encoded like any gathered record, so it can be merged again.
    auto merged = merge(*left, *right);
    if (!merged) return std::move(merged).error();
    return Result(frame::Record{to_bytes(*merged), true});
}

Expected<Result> feature_summary(Arguments& arguments) {
    auto statistics = read_record(record_at(arguments, 0));
    if (!statistics) return std::move(statistics).error();
    // One dict per column, in the record's column order. Both helpers called here hold the
    // interpreter's lock throughout.
    return list_of(statistics->columns, summary_of);
}

// The order of the arguments matters: the first record is the baseline and the second the latest,
// and the results report the two sides under separate keys.
Expected<Result> feature_distances(Arguments& arguments) {
    auto baseline = read_record(record_at(arguments, 0));
    if (!baseline) return std::move(baseline).error();
    auto latest = read_record(record_at(arguments, 1));
    if (!latest) return std::move(latest).error();
    auto distances = column_distances(*baseline, *latest);
    if (!distances) return std::move(distances).error();
    return list_of(*distances, distances_of);
}

Expected<Result> feature_buckets(Arguments& arguments) {
    auto statistics = read_record(record_at(arguments, 0));
    if (!statistics) return std::move(statistics).error();
    const std::string& name = text_at(arguments, 1);
    // Points into `statistics`, as do the bucket pointers gathered below, so that object has to
    // stay in place until the arrays are filled.
    const NumberStatistics* numbers = nullptr;
    for (const FeatureColumn& column : statistics->columns) {
        if (column.name != name) continue;
        numbers = std::get_if<NumberStatistics>(&column.statistics);
        // A column that exists but holds categories gets its own error, so it is not mistaken for
        // an unknown name.
        if (!numbers) return make_usage_error("the column '" + name + "' holds categories, not numbers");
    }
    if (!numbers) return make_usage_error("the statistics have no column '" + name + "'");
    std::vector<const Bucket*> finite;
    for (const Bucket& bucket : numbers->buckets) {
        // Infinities sit in buckets with keys of their own and are left out. For a column with 12
        // buckets, both infinities among them, the arrays have 10 entries while the summary still
        // says 12.
        if (bucket.key != kPositiveInfinityKey && bucket.key != kNegativeInfinityKey) finite.push_back(&bucket);
    }
    // No argument of this operation is an array, so NumPy's table may not have been loaded yet.
    if (!convert::ensure_numpy_api()) return take_host_error();
    Ref values = convert::new_array(finite.size(), NPY_FLOAT64);
    Ref counts = convert::new_array(finite.size(), NPY_UINT64);
    Ref pair = Ref::steal(PyTuple_New(2));
    if (!values || !counts || !pair) return take_host_error();
    for (std::size_t i = 0; i < finite.size(); ++i) {
        // The same index in both arrays describes one bucket, and the buckets keep their stored
        // order. If none is finite, both arrays are empty.
        convert::data_of<double>(values)[i] = bucket_cut_value(finite[i]->key);
        convert::data_of<std::uint64_t>(counts)[i] = finite[i]->count;
    }
    // The tuple takes over both references, so the Refs must let go of them or they would be
    // dropped twice.
    PyTuple_SET_ITEM(pair.get(), 0, values.release());
    PyTuple_SET_ITEM(pair.get(), 1, counts.release());
    return Result(std::move(pair));
}

}  // namespace quorvane::feature_functions
