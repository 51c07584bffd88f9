/*
 * Bridges Python calls to the statistics core: a function reads its columns from positional
 * arguments, lets the core compute with the interpreter's lock released, and hands back a record
 * of bytes, a metric map or a plain value. For data read in chunks, each chunk is gathered into a
 * record under the whole column's merged profile, the records are merged, and a finalise function
 * turns the result into metrics. Regression can add a second pass for the spread, which needs the
 * merged first-pass record. Failures travel as Expected values, and Python objects are made only
 * while the lock is held.
 */
#include "binding/statistics_functions.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/analyses/bias_by_group.hpp"
#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/family.hpp"
#include "core/analyses/family_records.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/regression.hpp"
#include "core/checks/metric_tables.hpp"
#include "core/columns/column.hpp"
#include "core/drift/drift_rule.hpp"
#include "core/parallel/parallel.hpp"
#include "core/statistics/records.hpp"
#include "binding/arguments.hpp"
#include "binding/array_reader.hpp"
#include "binding/arrow_reader.hpp"
#include "binding/label_columns.hpp"
#include "binding/convert.hpp"
#include "binding/number_columns.hpp"

namespace quorvane::statistics_functions {

namespace {

using arguments::as_result;
using arguments::float_at;
using arguments::object_at;
using arguments::position_at;
using arguments::record_at;
using frame::Record;

// The second member is the record's present flag, which functions taking an optional record test
// before they use its bytes. This touches no Python object, so it may run while the interpreter's
// lock is released, as the gathers below do.
Result record_result(std::string bytes) { return Result(Record{std::move(bytes), true}); }

// A chunk's column as read, under the mode the whole column's merged profile decides when there
// is one (else the chunk decides for itself).
Expected<LabelInput> read_chunk_column(PyObject* array, PyObject* argument, const Record& profile) {
    auto input = read_label_input(array, argument);
    if (!input) return std::move(input).error();
    // Without a profile the mode read_label_input chose from this chunk alone stands, which is
    // right only when the chunk is the whole column.
    if (!profile.present) return input;
    auto mode = profile_mode(profile.bytes, input->column.kind);
    if (!mode) return std::move(mode).error();
    // The profile's mode replaces the chunk's own, so that every chunk of one column is gathered
    // under the same mode. Chunks that each decided for themselves could disagree, and their
    // records would then describe different facets or labels.
    input->mode = *mode;
    return input;
}

// Runs inside the callers' unlocked scope: both the error and the record are plain C++ values, and
// turning them into Python objects is left until the lock is back.
template <class Family>
Expected<Result> gathered_record(Expected<typename Family::Statistics> statistics) {
    if (!statistics) return std::move(statistics).error();
    return record_result(to_record<Family>(*statistics));
}

// Feature group codes: an integer array of codes below `group_count` (the package factorises the
// feature columns into it).
Expected<std::vector<std::uint32_t>> read_feature_group_codes(PyObject* array, std::uint64_t group_count) {
    // Codes are stored in 32 bits, so the count has to fit as well. Callers rely on this refusal
    // when they later narrow the same group count to std::uint32_t without a check of their own.
    if (group_count > std::numeric_limits<std::uint32_t>::max()) {
        return make_usage_error("more groups than 2^32 - 1");
    }
    auto column = read_label_column(array);
    if (!column) return std::move(column).error();
    if (column->kind != ElementKind::integer) return make_usage_error("group codes must be an integer array");
    std::vector<std::uint32_t> codes(column->size());
    const auto take = [&](const auto& values) -> Expected<std::vector<std::uint32_t>> {
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const auto code = static_cast<std::int64_t>(values[i]);
            // With a group count of 3 the codes 0, 1 and 2 pass, while 3 and -1 are refused. With
            // a count of 0 only an empty array passes. The core is thus given codes that are below
            // the count it is told.
            if (code < 0 || static_cast<std::uint64_t>(code) >= group_count) {
                return make_usage_error("a group code is not below the group count");
            }
            codes[i] = static_cast<std::uint32_t>(code);
        }
        // codes is captured by reference, so a plain return would copy the vector; the explicit
        // move hands its storage to the result.
        return std::move(codes);
    };
    // An integer column comes either as a view of the array's own memory, whose element type
    // visit_direct resolves, or as a vector already converted to int64. Both go through the same
    // range check.
    if (const auto* direct = std::get_if<DirectArray>(&column->values)) {
        return visit_direct<std::int64_t>(*direct, take);
    }
    if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&column->values)) return take(*integers);
    return make_usage_error("group codes must be an integer array");
}

// One Python object per feature group, made by `make` (with the interpreter's lock held).
template <class Items, class Make>
Expected<Result> list_of(const Items& items, Make make) {
    // The list starts with empty slots, one for each item, filled in order below. If an item
    // fails, the partly filled list is released with its reference, which CPython allows while
    // slots are still null.
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return take_host_error();
    for (std::size_t i = 0; i < items.size(); ++i) {
        py::Ref item = make(items[i]);
        // An empty reference from make means a Python exception is pending; it is taken over as
        // this call's error and the items made so far are dropped.
        if (!item) return take_host_error();
        // PyList_SET_ITEM takes over the reference it is given, hence release(): keeping it in
        // item as well would drop it twice.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return Result(std::move(list));
}

// Turns the statistics of the groups into one bytes object each, in the order the core gave them,
// so that position in the list still identifies the group. The lock must be held, as list_of
// creates Python objects.
template <class Family>
Expected<Result> records_of(Expected<std::vector<typename Family::Statistics>> feature_groups) {
    if (!feature_groups) return std::move(feature_groups).error();
    return list_of(*feature_groups,
                   [](const auto& statistics) { return convert::from_bytes(to_record<Family>(statistics)); });
}

// Each feature group's metric dict, or the text of the error finalising it gives (an empty facet).
template <class Family>
Expected<Result> finalised_feature_groups(Expected<std::vector<typename Family::Statistics>> feature_groups) {
    if (!feature_groups) return std::move(feature_groups).error();
    // The outcomes are kept as Expected values and not returned at the first failure, so one group
    // that can't be finalised becomes a text in its place while the other groups still give their
    // metrics.
    std::vector<Expected<MetricMap>> finalised;
    finalised.reserve(feature_groups->size());
    for (const auto& statistics : *feature_groups) finalised.push_back(Family::finalise(statistics));
    return list_of(finalised, [](const Expected<MetricMap>& metrics) {
        return metrics ? convert::from_metric_map(*metrics) : convert::from_text(metrics.error().message);
    });
}

// ----------------------------------------------------------------------------- every window at once

// The windows of a run's rows: [starts[i], stops[i]) within the columns' rows.
struct WindowBounds {
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    // Rows in the longest window, 0 when there are no windows; records_of_windows uses it to
    // choose between running windows side by side and letting each gather parallelise itself.
    std::size_t largest = 0;
};

Expected<WindowBounds> read_window_bounds(PyObject* starts, PyObject* stops, std::size_t rows) {
    const std::optional<DirectArray> first = direct_array(starts);
    const std::optional<DirectArray> last = direct_array(stops);
    // The type is checked before any value is read, because the StridedValues below read the
    // memory as int64 whatever the array really holds. The size check lets one index serve both
    // arrays.
    if (!first || !last || first->type != DirectType::int64 || last->type != DirectType::int64 ||
        first->size != last->size) {
        return make_usage_error("starts and stops must be int64 NumPy arrays of one length");
    }
    WindowBounds bounds;
    bounds.windows.reserve(first->size);
    const StridedValues<std::int64_t, std::int64_t> begins(*first);
    const StridedValues<std::int64_t, std::int64_t> ends(*last);
    for (std::size_t i = 0; i < first->size; ++i) {
        // The order of the tests matters: a start of at least 0 and a stop not below it make the
        // stop non-negative, so its cast to unsigned is exact. For 10 rows, [7, 10) and the empty
        // [3, 3) pass, while [7, 11) is refused. Windows may overlap and come in any order.
        if (begins[i] < 0 || ends[i] < begins[i] || static_cast<std::uint64_t>(ends[i]) > rows) {
            return make_usage_error("a window is not within the rows of the columns");
        }
        const auto begin = static_cast<std::size_t>(begins[i]);
        const auto end = static_cast<std::size_t>(ends[i]);
        bounds.windows.emplace_back(begin, end);
        // For the windows [0, 4) and [2, 9) this ends at 7, the length of the second.
        bounds.largest = std::max(bounds.largest, end - begin);
    }
    return bounds;
}

// Copies no rows: the result points into the same memory, which must outlive it. Rows [3, 7) start
// 3 strides further on and have size 4, with stride and type unchanged. Nothing here checks the
// bounds; read_window_bounds has done so.
DirectArray rows_of(const DirectArray& array, std::size_t begin, std::size_t end) {
    return {array.data + static_cast<std::ptrdiff_t>(begin) * array.stride, end - begin, array.stride, array.type};
}

// A label column's rows [begin, end): only a column read in place is cut (see in_place).
LabelInput rows_of(const LabelInput& input, std::size_t begin, std::size_t end) {
    // std::get throws when the column isn't a DirectArray, so callers test in_place first. The
    // argument and the mode are carried over from the whole column, so a window doesn't choose a
    // mode from its own few rows.
    LabelInput rows{LabelColumn{input.column.kind, rows_of(std::get<DirectArray>(input.column.values), begin, end)},
                    input.argument, input.mode};
    return rows;
}

// Only the direct members are filled, and both are dereferenced without a test, so the inputs must
// have passed in_place.
PerfInputs rows_of(const PerfInputs& inputs, std::size_t begin, std::size_t end) {
    PerfInputs rows;
    rows.y_pred.direct = rows_of(*inputs.y_pred.direct, begin, end);
    rows.y_true.direct = rows_of(*inputs.y_true.direct, begin, end);
    return rows;
}

// True when the rows are a view of the caller's array and can be cut by moving a pointer; a column
// that was converted into its own storage gives false.
bool in_place(const LabelInput& input) { return std::holds_alternative<DirectArray>(input.column.values); }
bool in_place(const PerfInputs& inputs) { return inputs.y_pred.direct && inputs.y_true.direct; }

// Each window's record, gather(begin, end) giving it (or its failure), with the interpreter's lock
// let go once for all of them: windows on every core, each on one thread, when each is below the
// size at which a gather parallelises itself, else one after another. A list of bytes, None for a
// window whose gather failed (the caller gathers it alone for the failure); None when a column is
// not an array in place (the caller gathers window by window).
template <class Gather>
Expected<Result> records_of_windows(const WindowBounds& bounds, bool columns_in_place, Gather gather) {
    // Checked before anything runs, since the gather callbacks cut rows with rows_of, which works
    // on columns in place only.
    if (!columns_in_place) return Result(py::Ref::borrow(Py_None));
    // Each task writes only the slot of its own window, so the threads need no lock between them
    // and the records come out in window order. A slot left empty marks a window whose gather
    // failed.
    std::vector<std::optional<std::string>> records(bounds.windows.size());
    {
        // The braces end the unlocked scope before list_of creates Python objects. The gather
        // passed in runs without the lock, possibly on several threads at once, so it must not
        // touch Python or change shared state.
        py::AllowThreads unlocked;
        const auto one = [&](std::size_t, std::size_t index) {
            const auto [begin, end] = bounds.windows[index];
            auto record = gather(begin, end);
            if (record) records[index] = std::move(*record);
        };
        const std::size_t workers = bounds.largest < kParallelRows ? quorvane::thread_count() : 1;
        for_each_task(records.size(), workers, one);
    }
    return list_of(records, [](const std::optional<std::string>& record) {
        return record ? convert::from_bytes(*record) : py::Ref::borrow(Py_None);
    });
}

// The counterpart of gathered_record for windows: it stops at the plain bytes, which a worker
// thread can store in its slot, and leaves the wrapping to the caller.
template <class Family>
Expected<std::string> record_of(Expected<typename Family::Statistics> statistics) {
    if (!statistics) return std::move(statistics).error();
    return to_record<Family>(*statistics);
}

// The bias gathers' columns, read in the one-call analyzer's order so the same failure wins: the
// ground truth, then the feature; for model bias the predictions first.
struct DataBiasColumns {
    LabelInput feature;
    LabelInput ground_truth;
};

// Argument places: 0 and 1 are the feature and the ground truth, 2 and 3 the argument that goes
// with each, 4 and 5 their optional profiles. What follows from 6 on belongs to the caller: a
// first row for one chunk, starts and stops for windows.
Expected<DataBiasColumns> read_data_bias_columns(Arguments& arguments) {
    auto ground_truth = read_chunk_column(object_at(arguments, 1), object_at(arguments, 3), record_at(arguments, 5));
    if (!ground_truth) return std::move(ground_truth).error();
    auto feature = read_chunk_column(object_at(arguments, 0), object_at(arguments, 2), record_at(arguments, 4));
    if (!feature) return std::move(feature).error();
    return DataBiasColumns{std::move(*feature), std::move(*ground_truth)};
}

struct ModelBiasColumns {
    LabelInput feature;
    LabelInput ground_truth;
    LabelInput prediction;
};

// The same layout with three columns: 0 to 2 are the feature, ground truth and prediction, 3 to 5
// their arguments, 6 to 8 their profiles, and the caller's own arguments begin at 9.
Expected<ModelBiasColumns> read_model_bias_columns(Arguments& arguments) {
    auto prediction = read_chunk_column(object_at(arguments, 2), object_at(arguments, 5), record_at(arguments, 8));
    if (!prediction) return std::move(prediction).error();
    auto ground_truth = read_chunk_column(object_at(arguments, 1), object_at(arguments, 4), record_at(arguments, 7));
    if (!ground_truth) return std::move(ground_truth).error();
    auto feature = read_chunk_column(object_at(arguments, 0), object_at(arguments, 3), record_at(arguments, 6));
    if (!feature) return std::move(feature).error();
    return ModelBiasColumns{std::move(*feature), std::move(*ground_truth), std::move(*prediction)};
}

}  // namespace

Expected<Result> column_profile(Arguments& arguments) {
    auto column = read_label_column(object_at(arguments, 0));
    if (!column) return std::move(column).error();
    // Declared after column, so it is destroyed first: the lock is held again before column is
    // released. The return value is built while the lock is still let go, so it must be made of
    // plain C++ values.
    py::AllowThreads unlocked;
    return record_result(to_record(profile_column(*column)));
}

// Unequal lengths are found by the gather, after the columns are read.
Expected<Result> gather_data_bias(Arguments& arguments) {
    auto columns = read_data_bias_columns(arguments);
    if (!columns) return std::move(columns).error();
    // The row number this chunk's first row counts as. It is read with the other arguments, before
    // the lock is released.
    const std::uint64_t first_row = position_at(arguments, 6);
    py::AllowThreads unlocked;
    return gathered_record<DataBias>(DataBias::gather_sampled(columns->feature, columns->ground_truth, first_row));
}

Expected<Result> gather_model_bias(Arguments& arguments) {
    auto columns = read_model_bias_columns(arguments);
    if (!columns) return std::move(columns).error();
    const std::uint64_t first_row = position_at(arguments, 9);
    py::AllowThreads unlocked;
    return gathered_record<ModelBias>(
        ModelBias::gather_sampled(columns->feature, columns->ground_truth, columns->prediction, first_row));
}

// The truth is read before the codes: the package made the codes, the caller the truth.
Expected<Result> data_bias_by_group(Arguments& arguments) {
    auto ground_truth = read_label_input(object_at(arguments, 2), object_at(arguments, 3));
    if (!ground_truth) return std::move(ground_truth).error();
    auto codes = read_feature_group_codes(object_at(arguments, 0), position_at(arguments, 1));
    if (!codes) return std::move(codes).error();
    // The narrowing can't lose anything, because read_feature_group_codes has already refused a
    // count above 2^32 - 1; keep it after that call.
    const auto group_count = static_cast<std::uint32_t>(position_at(arguments, 1));
    // Declared outside the block so that it outlives the unlocked scope. The starting error is a
    // placeholder that the assignment in the block replaces before anything reads it.
    Expected<std::vector<PreTrainingStatistics>> feature_groups = make_error("");
    {
        py::AllowThreads unlocked;
        feature_groups = quorvane::data_bias_by_group(*codes, group_count, *ground_truth, std::nullopt);
    }
    // Must stay outside the unlocked block, since it builds a Python dict or str for each group.
    return finalised_feature_groups<DataBias>(std::move(feature_groups));
}

// Argument places: 0 and 1 are the codes and the group count, 2 and 3 the ground truth and the
// prediction, 4 and 5 their arguments. The columns are read in the order prediction, truth, codes,
// so the first bad one in that order gives the error.
Expected<Result> model_bias_by_group(Arguments& arguments) {
    auto prediction = read_label_input(object_at(arguments, 3), object_at(arguments, 5));
    if (!prediction) return std::move(prediction).error();
    auto ground_truth = read_label_input(object_at(arguments, 2), object_at(arguments, 4));
    if (!ground_truth) return std::move(ground_truth).error();
    auto codes = read_feature_group_codes(object_at(arguments, 0), position_at(arguments, 1));
    if (!codes) return std::move(codes).error();
    const auto group_count = static_cast<std::uint32_t>(position_at(arguments, 1));
    Expected<std::vector<PostTrainingStatistics>> feature_groups = make_error("");
    {
        py::AllowThreads unlocked;
        feature_groups = quorvane::model_bias_by_group(*codes, group_count, *ground_truth, *prediction, std::nullopt);
    }
    return finalised_feature_groups<ModelBias>(std::move(feature_groups));
}

// The chunked form of data_bias_by_group: the truth's mode may come from a merged profile, the
// core is given the chunk's first row, and the groups come back as records to be merged instead of
// finished metrics.
Expected<Result> gather_data_bias_by_group(Arguments& arguments) {
    auto ground_truth = read_chunk_column(object_at(arguments, 2), object_at(arguments, 3), record_at(arguments, 4));
    if (!ground_truth) return std::move(ground_truth).error();
    auto codes = read_feature_group_codes(object_at(arguments, 0), position_at(arguments, 1));
    if (!codes) return std::move(codes).error();
    const auto group_count = static_cast<std::uint32_t>(position_at(arguments, 1));
    const std::uint64_t first_row = position_at(arguments, 5);
    Expected<std::vector<PreTrainingStatistics>> feature_groups = make_error("");
    {
        py::AllowThreads unlocked;
        feature_groups = quorvane::data_bias_by_group(*codes, group_count, *ground_truth, first_row);
    }
    return records_of<DataBias>(std::move(feature_groups));
}

// The chunked form of model_bias_by_group, returning records. Places 6 and 7 hold the profiles of
// the truth and the prediction, and 8 the first row.
Expected<Result> gather_model_bias_by_group(Arguments& arguments) {
    auto prediction = read_chunk_column(object_at(arguments, 3), object_at(arguments, 5), record_at(arguments, 7));
    if (!prediction) return std::move(prediction).error();
    auto ground_truth = read_chunk_column(object_at(arguments, 2), object_at(arguments, 4), record_at(arguments, 6));
    if (!ground_truth) return std::move(ground_truth).error();
    auto codes = read_feature_group_codes(object_at(arguments, 0), position_at(arguments, 1));
    if (!codes) return std::move(codes).error();
    const auto group_count = static_cast<std::uint32_t>(position_at(arguments, 1));
    const std::uint64_t first_row = position_at(arguments, 8);
    Expected<std::vector<PostTrainingStatistics>> feature_groups = make_error("");
    {
        py::AllowThreads unlocked;
        feature_groups = quorvane::model_bias_by_group(*codes, group_count, *ground_truth, *prediction, first_row);
    }
    return records_of<ModelBias>(std::move(feature_groups));
}

Expected<Result> gather_regression(Arguments& arguments) {
    auto inputs = read_regression_inputs(object_at(arguments, 0), object_at(arguments, 1));
    if (!inputs) return std::move(inputs).error();
    const std::uint64_t first_row = position_at(arguments, 2);
    py::AllowThreads unlocked;
    // with_sources calls the lambda with the two columns in their resolved types, so it is generic
    // and compiled for each combination. It runs without the lock and must stay free of Python
    // calls.
    return with_sources(*inputs, [first_row](const auto& y_pred, const auto& y_true) {
        return gathered_record<Regression>(Regression::gather_sampled(y_pred, y_true, first_row));
    });
}

// The second pass: y_true's spread around the mean of the merged first-pass statistics.
Expected<Result> gather_regression_spread(Arguments& arguments) {
    // The record is parsed before the column is read, so a bad record is reported ahead of a bad
    // column. It has to be the merge of all first-pass records: spreads taken around different
    // means could not be combined.
    auto statistics = from_record<Regression>(record_at(arguments, 1).bytes);
    if (!statistics) return std::move(statistics).error();
    // With no rows there is no mean to measure a spread around, so this ends before either mean is
    // asked for.
    if (statistics->range.rows == 0) return make_error("Arrays are emtpy");
    auto y_true = perf_column(object_at(arguments, 0));
    if (!y_true) return std::move(y_true).error();
    auto input = read_perf_input(*y_true, y_true->kind);
    if (!input) return std::move(input).error();
    const float mean = statistics->truth_mean();
    // Two centres are passed on: truth_mean for the spread itself and exact_truth_mean for the
    // sampling groups. They come from different methods, so one must not be put in place of the
    // other.
    const float sampling_group_centre = statistics->exact_truth_mean();
    const std::uint64_t first_row = position_at(arguments, 2);
    py::AllowThreads unlocked;
    return with_source(*input, [mean, sampling_group_centre, first_row](const auto& truth) -> Expected<Result> {
        return record_result(to_record<RegressionSpreadFamily>(
            gather_sampled_regression_spread(truth, mean, sampling_group_centre, first_row)));
    });
}

Expected<Result> gather_classification(Arguments& arguments) {
    auto inputs = read_classification_inputs(object_at(arguments, 0), object_at(arguments, 1));
    if (!inputs) return std::move(inputs).error();
    const std::uint64_t first_row = position_at(arguments, 2);
    py::AllowThreads unlocked;
    return with_sources(*inputs, [first_row](const auto& y_pred, const auto& y_true) {
        return gathered_record<Classification>(Classification::gather_sampled(y_pred, y_true, first_row));
    });
}

Expected<Result> gather_logistic_regression(Arguments& arguments) {
    auto inputs = read_logistic_regression_inputs(object_at(arguments, 0), object_at(arguments, 1));
    if (!inputs) return std::move(inputs).error();
    // The threshold takes place 2, which moves the first row to 3, unlike the regression and
    // classification gathers, where it is at 2. Chunks whose records are to be merged need the
    // same threshold.
    const float decision_threshold = float_at(arguments, 2);
    const std::uint64_t first_row = position_at(arguments, 3);
    py::AllowThreads unlocked;
    return with_sources(*inputs, [decision_threshold, first_row](const auto& y_pred, const auto& y_true) {
        return gathered_record<LogisticRegression>(
            LogisticRegression::gather_sampled(y_pred, y_true, decision_threshold, first_row));
    });
}

// The one-chunk gathers above over every window of whole columns, each window's rows counted from
// its own first row, as its own gather counts them.
Expected<Result> gather_data_bias_windows(Arguments& arguments) {
    auto columns = read_data_bias_columns(arguments);
    if (!columns) return std::move(columns).error();
    const LabelInput& feature = columns->feature;
    const LabelInput& ground_truth = columns->ground_truth;
    // The window bounds are checked against the feature's size alone, so equal lengths must be
    // settled first; otherwise a window could run past the end of a shorter ground truth.
    if (feature.column.size() != ground_truth.column.size()) return make_usage_error("columns of unequal lengths");
    auto bounds = read_window_bounds(object_at(arguments, 6), object_at(arguments, 7), feature.column.size());
    if (!bounds) return std::move(bounds).error();
    // The lambda refers to locals of this function, which is sound because records_of_windows
    // finishes with it before returning. It isn't called at all when a column isn't in place.
    return records_of_windows(*bounds, in_place(feature) && in_place(ground_truth),
                              [&](std::size_t begin, std::size_t end) {
                                  return record_of<DataBias>(DataBias::gather_sampled(
                                      rows_of(feature, begin, end), rows_of(ground_truth, begin, end), 0));
                              });
}

Expected<Result> gather_model_bias_windows(Arguments& arguments) {
    auto columns = read_model_bias_columns(arguments);
    if (!columns) return std::move(columns).error();
    const LabelInput& feature = columns->feature;
    const LabelInput& ground_truth = columns->ground_truth;
    const LabelInput& prediction = columns->prediction;
    const std::size_t rows = feature.column.size();
    if (ground_truth.column.size() != rows || prediction.column.size() != rows) {
        return make_usage_error("columns of unequal lengths");
    }
    // Starts and stops take places 9 and 10, where the one-chunk gather has its first row; each
    // window passes 0 for that instead.
    auto bounds = read_window_bounds(object_at(arguments, 9), object_at(arguments, 10), rows);
    if (!bounds) return std::move(bounds).error();
    return records_of_windows(*bounds, in_place(feature) && in_place(ground_truth) && in_place(prediction),
                              [&](std::size_t begin, std::size_t end) {
                                  return record_of<ModelBias>(ModelBias::gather_sampled(
                                      rows_of(feature, begin, end), rows_of(ground_truth, begin, end),
                                      rows_of(prediction, begin, end), 0));
                              });
}

namespace {

// A performance kind's windows: `gather(y_pred rows, y_true rows)` gives one window's record.
template <class Gather>
Expected<Result> performance_windows(Expected<PerfInputs> inputs, PyObject* starts, PyObject* stops, Gather gather) {
    if (!inputs) return std::move(inputs).error();
    // Comes before the size is read, as both direct members must hold a value for the lines below.
    // None tells the caller to gather window by window.
    if (!in_place(*inputs)) return Result(py::Ref::borrow(Py_None));
    const std::size_t rows = inputs->y_pred.direct->size;
    if (inputs->y_true.direct->size != rows) return make_usage_error("columns of unequal lengths");
    auto bounds = read_window_bounds(starts, stops, rows);
    if (!bounds) return std::move(bounds).error();
    // Passes true because in_place was tested above. The lambda is called from several threads at
    // once, so each call cuts its own window and only reads inputs.
    return records_of_windows(*bounds, true, [&](std::size_t begin, std::size_t end) {
        PerfInputs window = rows_of(*inputs, begin, end);
        return with_sources(window, gather);
    });
}

}  // namespace

Expected<Result> gather_regression_windows(Arguments& arguments) {
    return performance_windows(read_regression_inputs(object_at(arguments, 0), object_at(arguments, 1)),
                               object_at(arguments, 2), object_at(arguments, 3),
                               [](const auto& y_pred, const auto& y_true) {
                                   return record_of<Regression>(Regression::gather_sampled(y_pred, y_true, 0));
                               });
}

Expected<Result> gather_classification_windows(Arguments& arguments) {
    return performance_windows(read_classification_inputs(object_at(arguments, 0), object_at(arguments, 1)),
                               object_at(arguments, 2), object_at(arguments, 3),
                               [](const auto& y_pred, const auto& y_true) {
                                   return record_of<Classification>(Classification::gather_sampled(y_pred, y_true, 0));
                               });
}

Expected<Result> gather_logistic_regression_windows(Arguments& arguments) {
    // The threshold sits between the columns and the bounds, so starts and stops are at 3 and 4
    // here and at 2 and 3 for the other two kinds. It is captured by value and is the same for
    // every window.
    const float decision_threshold = float_at(arguments, 2);
    return performance_windows(read_logistic_regression_inputs(object_at(arguments, 0), object_at(arguments, 1)),
                               object_at(arguments, 3), object_at(arguments, 4),
                               [decision_threshold](const auto& y_pred, const auto& y_true) {
                                   return record_of<LogisticRegression>(
                                       LogisticRegression::gather_sampled(y_pred, y_true, decision_threshold, 0));
                               });
}

Expected<Result> arrow_missing(Arguments& arguments) {
    // Counted first, so a complete column (the usual one) is never walked row by row.
    auto count = arrow_missing_count(object_at(arguments, 0));
    if (!count) return std::move(count).error();
    // None stands for a column with no missing rows, which spares the caller a bytes object to
    // scan; otherwise the rows come back as bytes.
    if (*count == 0) return Result(py::Ref::borrow(Py_None));
    auto rows = arrow_missing_rows(object_at(arguments, 0));
    if (!rows) return std::move(rows).error();
    return Result(Record{std::string(rows->begin(), rows->end()), true});
}

// The kept rows of an Arrow column as the NumPy array of the same values would hold them: texts as
// a list of str (the package makes the str array), integers as int64, floats as float64.
Expected<Result> arrow_values(Arguments& arguments) {
    auto read = read_arrow(object_at(arguments, 0));
    if (!read) return std::move(read).error();
    const Record& keep = record_at(arguments, 1);
    const std::size_t rows = read->column.size();
    // kept indexes the bytes by row without a check of its own, so a shorter record would be read
    // past its end.
    if (keep.present && keep.bytes.size() != rows) return make_usage_error("keep must hold one byte per row");
    // With keep bytes 1, 0, 1 for three rows, rows 0 and 2 are kept. An absent record keeps every
    // row.
    const auto kept = [&](std::size_t row) { return !keep.present || keep.bytes[row] != 0; };
    if (read->kind == ElementKind::text) {
        py::Ref list = py::Ref::steal(PyList_New(0));
        if (!list) return take_host_error();
        // Counts rows across chunks, while i restarts in each: with chunks of 3 and 2 rows, i = 1
        // in the second chunk is row 4. It moves on for skipped rows too, so it stays in step with
        // keep.
        std::size_t row = 0;
        for (const ArrowChunk& chunk : read->column.chunks) {
            for (std::size_t i = 0; i < chunk.length; ++i, ++row) {
                if (!kept(row)) continue;
                const std::string_view text = arrow_row_text(chunk, i);
                // The length is passed explicitly, so a text with a zero byte inside is kept
                // whole. Bytes that aren't valid UTF-8 make this fail, and the Python exception is
                // returned as the error.
                py::Ref item = py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
                // The list grows by appending, since the number of kept rows isn't known
                // beforehand. PyList_Append adds a reference of its own, so item still drops its
                // reference here, unlike in list_of.
                if (!item || PyList_Append(list.get(), item.get()) != 0) return take_host_error();
            }
        }
        return Result(std::move(list));
    }
    const bool floating = read->kind == ElementKind::floating;
    std::string bytes;
    // Appends the raw bytes of each kept value in the machine's own byte order, so 3 kept int64
    // values give 24 bytes. The type name returned with the bytes must match the element type used
    // here.
    const auto keep_rows = [&](const auto& values) {
        for (std::size_t row = 0; row < values.size(); ++row) {
            if (kept(row)) bytes.append(reinterpret_cast<const char*>(&values[row]), sizeof values[row]);
        }
    };
    if (floating) {
        keep_rows(arrow_doubles(read->column));
    } else {
        keep_rows(arrow_integers(read->column));
    }
    py::Ref data = py::Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    if (!data) return take_host_error();
    // The "O" format adds its own reference to data, so data may release its own at the end. The
    // pair is the raw bytes and the name of their element type.
    py::Ref pair = py::Ref::steal(Py_BuildValue("(Os)", data.get(), floating ? "float64" : "int64"));
    if (!pair) return take_host_error();
    return Result(std::move(pair));
}

Expected<Result> merge(Arguments& arguments) {
    // The lambda bounds the unlocked scope: the lock is back before the outcome is looked at, and
    // merged needs no placeholder value.
    auto merged = [&] {
        py::AllowThreads unlocked;
        return merge_records(record_at(arguments, 0).bytes, record_at(arguments, 1).bytes);
    }();
    if (!merged) return std::move(merged).error();
    return record_result(std::move(*merged));
}

namespace {

// A list of records, copied: with the interpreter's lock let go another thread may change the list.
Expected<std::vector<std::string>> records_of_list(PyObject* list) {
    // The type is tested before the size and the items are read, because the PyList macros don't
    // check what they are given. The same holds for the bytes test on each item.
    if (!PyList_Check(list)) return make_usage_error("records must be a list of statistics records (bytes)");
    std::vector<std::string> records;
    records.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject* const item = PyList_GET_ITEM(list, i);
        if (!PyBytes_Check(item)) return make_usage_error("records must be a list of statistics records (bytes)");
        // Copied with an explicit length, since a record is binary and may contain zero bytes.
        records.emplace_back(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
    }
    return records;
}

// records[begin, end) merged one after another.
Expected<std::string> merged_in_turn(const std::vector<std::string_view>& records, std::size_t begin,
                                     std::size_t end) {
    // Needs at least two records in the range, as records[begin + 1] is read without a check;
    // merged_records keeps to this. The loop stops at the first failed merge and returns its
    // error.
    auto merged = merge_records(records[begin], records[begin + 1]);
    for (std::size_t i = begin + 2; merged && i < end; ++i) merged = merge_records(*merged, records[i]);
    return merged;
}

}  // namespace

// Merges are associative (counts, exact sums, extremes, sampling groups by position), so runs of
// the list merge on every core and the runs' records one after another give the left fold's bytes.
// On any failure the fold is redone in order, for the error the first bad merge gives.
Expected<Result> merged_records(Arguments& arguments) {
    PyObject* const list = object_at(arguments, 0);
    auto copied = records_of_list(list);
    if (!copied) return std::move(copied).error();
    if (copied->empty()) return make_usage_error("records must be a non-empty list of statistics records (bytes)");
    if (copied->size() == 1) return Result(py::Ref::borrow(PyList_GET_ITEM(list, 0)));  // as a fold leaves it
    // The views point into the strings of copied, which must stay alive and unchanged until the
    // merging below is done.
    const std::vector<std::string_view> records(copied->begin(), copied->end());
    auto merged = [&]() -> Expected<std::string> {
        py::AllowThreads unlocked;
        constexpr std::size_t kRun = 16;  // records a task merges
        // Rounds up: 33 records make (33 + 15) / 16 = 3 runs, [0, 16), [16, 32) and [32, 33). Up
        // to 16 records make a single run, which is merged directly without starting tasks.
        const std::size_t runs = (records.size() + kRun - 1) / kRun;
        if (runs > 1) {
            std::vector<std::optional<Expected<std::string>>> parts(runs);
            for_each_task(runs, quorvane::thread_count(), [&](std::size_t, std::size_t run) {
                const std::size_t begin = run * kRun;
                const std::size_t end = std::min(records.size(), begin + kRun);
                // The last run may hold a single record, as the third one does for 33 records. It
                // is copied as it is, because merged_in_turn needs two.
                parts[run].emplace(end - begin == 1 ? Expected<std::string>(std::string(records[begin]))
                                                    : merged_in_turn(records, begin, end));
            });
            if (std::all_of(parts.begin(), parts.end(), [](const auto& part) { return bool(*part); })) {
                std::vector<std::string_view> views;
                // The views refer to the strings in parts, which live until the return below has
                // built its result. There are at least two of them, since runs is above 1.
                for (const auto& part : parts) views.emplace_back(**part);
                return merged_in_turn(views, 0, views.size());
            }
        }
        // Reached when there is only one run, or when some run failed to merge and the whole list
        // is folded again from its first record.
        return merged_in_turn(records, 0, records.size());
    }();
    if (!merged) return std::move(merged).error();
    return record_result(std::move(*merged));
}

Expected<Result> standard_errors(Arguments& arguments) {
    const Record& spread = record_at(arguments, 1);
    auto errors = [&] {
        py::AllowThreads unlocked;
        // An absent spread record is passed as nullopt, not as empty bytes, so the core can tell
        // "not given" from a record it should parse. The view borrows from the arguments, which
        // outlive the call.
        return quorvane::standard_errors(record_at(arguments, 0).bytes,
                                         spread.present ? std::optional<std::string_view>(spread.bytes) : std::nullopt);
    }();
    return as_result(std::move(errors));
}

// Every record's errors at once, a record a task on every core: a windowed run's history takes
// all its windows' errors in one call.
Expected<Result> standard_errors_of(Arguments& arguments) {
    auto copied = records_of_list(object_at(arguments, 0));
    if (!copied) return std::move(copied).error();
    const std::vector<std::string>& records = *copied;
    // Slots start empty and each task fills the one of its own index, so no lock is needed and the
    // results keep the order of the records.
    std::vector<std::optional<Expected<MetricMap>>> errors(records.size());
    {
        py::AllowThreads unlocked;
        for_each_task(records.size(), quorvane::thread_count(), [&](std::size_t, std::size_t index) {
            errors[index].emplace(quorvane::standard_errors(records[index], std::nullopt));
        });
    }
    // One bad record fails the whole call, unlike the window gathers, which give None for a failed
    // window. This check must come before list_of, whose lambda dereferences each result without
    // testing it. An empty list of records gives an empty list.
    for (auto& found : errors) {
        if (!*found) return std::move(*found).error();  // the first record's failure, in their order
    }
    return list_of(errors, [](const std::optional<Expected<MetricMap>>& found) {
        return convert::from_metric_map(**found);
    });
}

Expected<Result> finalise_data_bias(Arguments& arguments) {
    return as_result(finalise_record<DataBias>(record_at(arguments, 0).bytes));
}

Expected<Result> finalise_model_bias(Arguments& arguments) {
    return as_result(finalise_record<ModelBias>(record_at(arguments, 0).bytes));
}

Expected<Result> finalise_regression(Arguments& arguments) {
    auto statistics = from_record<Regression>(record_at(arguments, 0).bytes);
    if (!statistics) return std::move(statistics).error();
    const Record& spread_record = record_at(arguments, 1);
    // Without a spread record the statistics are finalised on their own. The same path is taken
    // for zero rows, where a spread record is not even parsed, matching gather_regression_spread,
    // which produces none for an empty first pass.
    if (!spread_record.present || statistics->range.rows == 0) return as_result(Regression::finalise(*statistics));
    auto spread = from_record<RegressionSpreadFamily>(spread_record.bytes);
    if (!spread) return std::move(spread).error();
    return as_result(Regression::finalise(*statistics, *spread));
}

Expected<Result> finalise_classification(Arguments& arguments) {
    return as_result(finalise_record<Classification>(record_at(arguments, 0).bytes));
}

Expected<Result> finalise_logistic_regression(Arguments& arguments) {
    return as_result(finalise_record<LogisticRegression>(record_at(arguments, 0).bytes));
}

Expected<Result> record_rows(Arguments& arguments) {
    auto rows = quorvane::record_rows(record_at(arguments, 0).bytes);
    if (!rows) return std::move(rows).error();
    // The count is returned as a signed 64-bit integer, so a larger unsigned one would turn
    // negative. Such a count is treated as a malformed record.
    if (*rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return make_usage_error("not a statistics record of this version");
    }
    return Result(static_cast<std::int64_t>(*rows));
}

Expected<Result> record_fields(Arguments& arguments) {
    return as_result(quorvane::record_fields(record_at(arguments, 0).bytes));
}

Expected<Result> record_verified(Arguments& arguments) {
    auto verified = quorvane::record_verified(record_at(arguments, 0).bytes);
    if (!verified) return std::move(verified).error();
    return Result(py::Ref::borrow(*verified ? Py_True : Py_False));
}

Expected<Result> profile_settled(Arguments& arguments) {
    auto profile = column_profile_from_record(record_at(arguments, 0).bytes);
    if (!profile) return std::move(profile).error();
    // Returned as the integer 1 or 0, where record_verified returns a Python bool.
    return Result(std::int64_t{profile->settled() ? 1 : 0});
}

// The quorvane:: qualifier is needed: unqualified, the name would find this function itself, which
// takes arguments, instead of the core's. The other functions here that share a name with the core
// do the same.
Expected<Result> thread_count(Arguments&) { return Result(static_cast<std::int64_t>(quorvane::thread_count())); }

Expected<Result> metric_tables(Arguments&) { return Result(metric_tables_document()); }

Expected<Result> allowance_band(Arguments& arguments) {
    // std::get throws unless the first argument was parsed as a string. The names are compared
    // exactly, so "Rise" is refused like any unknown word.
    const std::string& name = std::get<std::string>(arguments[0]);
    Comparison comparison{};
    if (name == "magnitude") {
        comparison = Comparison::magnitude_above;
    } else if (name == "rise") {
        comparison = Comparison::rises_above;
    } else if (name == "fall") {
        comparison = Comparison::falls_below;
    } else {
        return make_usage_error("comparison must be \"magnitude\", \"rise\" or \"fall\"");
    }
    const AllowanceBand band = quorvane::allowance_band(comparison, float_at(arguments, 1), float_at(arguments, 2));
    // The two edges travel as a metric map, so the result is converted like any set of metrics,
    // under the keys "low" and "high".
    MetricMap edges;
    edges.insert_or_assign("low", band.low);
    edges.insert_or_assign("high", band.high);
    return Result(std::move(edges));
}

}  // namespace quorvane::statistics_functions
