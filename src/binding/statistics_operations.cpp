/*
 * Implements operations that take a positional argument list and hand back a result or an error,
 * built around statistics that travel as serialised records. A gather reads its Python arrays
 * first, then releases the interpreter lock and turns one chunk of rows into a record; merge joins
 * two records into one; a finalise decodes a record and computes the metrics. Chunked bias work
 * can carry column profiles, so that the chunks of one column are labelled under one mode. Chunked
 * regression needs a further gather after merging, because the spread of the truths depends on the
 * mean over all rows.
 */
#include "binding/statistics_operations.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "core/columns/column.hpp"
#include "core/parallel/parallel.hpp"
#include "core/checks/metric_tables.hpp"
#include "core/drift/drift_rule.hpp"
#include "core/metrics/classification.hpp"
#include "core/metrics/post_training.hpp"
#include "core/metrics/pre_training.hpp"
#include "core/metrics/regression.hpp"
#include "core/statistics/records.hpp"
#include "binding/apply_label.hpp"
#include "binding/array_reader.hpp"
#include "binding/perf_entry.hpp"

namespace quorvane::statistics_operations {

namespace {

using frame::Record;

// The accessors name the alternative a position must hold; std::get throws std::bad_variant_access
// on another one, so the positions used below have to match how the arguments were built.
PyObject* object_at(Arguments& arguments, std::size_t index) { return std::get<PyObject*>(arguments[index]); }
const Record& record_at(Arguments& arguments, std::size_t index) { return std::get<Record>(arguments[index]); }
float float_at(Arguments& arguments, std::size_t index) { return std::get<float>(arguments[index]); }

// Marks the record as present, the flag that read_chunk_column and finalise_regression test to
// tell a supplied record from an omitted one.
Result record_result(std::string bytes) { return Result(Record{std::move(bytes), true}); }

// Passes an error through unchanged and moves a value into a Result, so a finalise can end in one
// call whatever its metric function returned.
template <class T>
Expected<Result> as_result(Expected<T> outcome) {
    if (!outcome) return std::move(outcome).error();
    return Result(std::move(outcome).value());
}

// A column of a chunk as read (with the interpreter), with its argument and the mode to label it
// under: the profile's (merged over the whole column) when there is one, else the chunk's own.
struct ChunkColumn {
    LabelColumn column;
    LabelArgument argument;
    // Empty when no profile was given. Labels then depend on this chunk alone, so two chunks of
    // one column may be labelled under different modes.
    std::optional<LabelMode> mode;

    // Plain C++: runs with the interpreter lock released.
    LabelMode label_mode() const { return mode ? *mode : profile_column(column).mode(); }
    // Branches on the same field as label_mode, so a given profile decides both the labels and the
    // mode stored beside them.
    LabelVector labels() const { return mode ? label_column(column, argument, *mode) : label_column(column, argument); }
};

// Turns one array, its label argument and an optional profile into a ChunkColumn. The column is
// read first because the argument is converted according to the column's element kind; the first
// failure is returned and later inputs are not looked at.
Expected<ChunkColumn> read_chunk_column(PyObject* array, PyObject* argument, const Record& profile_record) {
    auto column = read_label_column(array);
    if (!column) return std::move(column).error();
    auto value = label_argument(argument, column->kind);
    if (!value) return std::move(value).error();
    if (!profile_record.present) return ChunkColumn{std::move(*column), std::move(*value), std::nullopt};
    auto profile = column_profile_from_record(profile_record.bytes);
    if (!profile) return std::move(profile).error();
    // The argument was converted for this column's kind, so a mode derived from another kind could
    // not be applied to it.
    if (profile->kind != column->kind) {
        return make_usage_error("the column profile was gathered from a column of another element kind");
    }
    // The mode is all that is kept of the profile; its other contents play no part in labelling.
    return ChunkColumn{std::move(*column), std::move(*value), profile->mode()};
}

}  // namespace

Expected<Result> column_profile(Arguments& arguments) {
    auto column = read_label_column(object_at(arguments, 0));
    if (!column) return std::move(column).error();
    // Declared after the read, since the array is read with the interpreter. The lock stays
    // released until the function returns, so profiling and serialising must not touch Python
    // objects.
    py::AllowThreads unlocked;
    return record_result(to_record(profile_column(*column)));
}

// Read in the one-call analyzer's order (ground truth, then the feature), so the same failure wins;
// unequal lengths after. Labelling and counting run with the interpreter lock released.
Expected<Result> gather_data_bias(Arguments& arguments) {
    // Positions pair up by column: the feature takes 0, 2 and 4 and the ground truth 1, 3 and 5,
    // each as array, label argument, profile.
    auto ground_truth = read_chunk_column(object_at(arguments, 1), object_at(arguments, 3), record_at(arguments, 5));
    if (!ground_truth) return std::move(ground_truth).error();
    auto feature = read_chunk_column(object_at(arguments, 0), object_at(arguments, 2), record_at(arguments, 4));
    if (!feature) return std::move(feature).error();
    if (feature->column.size() != ground_truth->column.size()) return make_error("Arrays have different lengths");
    py::AllowThreads unlocked;
    // Both forms of the totals are kept, because a chunk cannot know how many rows the merged
    // record will cover, and the form in use changes past 2^24 rows.
    PreTrainingStatistics statistics = gather_pre_training(feature->labels(), ground_truth->labels(), Totals::both);
    // The gather sees labels alone, so the modes are filled in afterwards. Without a profile, this
    // profiles the chunk's column to find its mode.
    statistics.feature_mode = feature->label_mode();
    statistics.ground_truth_mode = ground_truth->label_mode();
    return record_result(to_record(statistics));
}

// Predictions, then ground truth, then the feature, as the one-call analyzer reads them.
Expected<Result> gather_model_bias(Arguments& arguments) {
    // Positions step by three: array, label argument and profile are 2, 5, 8 for the prediction,
    // 1, 4, 7 for the ground truth and 0, 3, 6 for the feature.
    auto prediction = read_chunk_column(object_at(arguments, 2), object_at(arguments, 5), record_at(arguments, 8));
    if (!prediction) return std::move(prediction).error();
    auto ground_truth = read_chunk_column(object_at(arguments, 1), object_at(arguments, 4), record_at(arguments, 7));
    if (!ground_truth) return std::move(ground_truth).error();
    auto feature = read_chunk_column(object_at(arguments, 0), object_at(arguments, 3), record_at(arguments, 6));
    if (!feature) return std::move(feature).error();
    const std::size_t rows = feature->column.size();
    if (ground_truth->column.size() != rows || prediction->column.size() != rows) {
        return make_error("Arrays have different lengths");
    }
    py::AllowThreads unlocked;
    PostTrainingStatistics statistics =
        gather_post_training(feature->labels(), ground_truth->labels(), prediction->labels(), Totals::both);
    statistics.feature_mode = feature->label_mode();
    statistics.ground_truth_mode = ground_truth->label_mode();
    statistics.prediction_mode = prediction->label_mode();
    return record_result(to_record(statistics));
}

// Makes two passes over one chunk: the first gathers the statistics, the second the spread of
// y_true around the mean the first one found. That stored spread lets a record from a single
// gather be finalised without a separate spread gather.
Expected<Result> gather_regression(Arguments& arguments) {
    auto inputs = read_regression_inputs(object_at(arguments, 0), object_at(arguments, 1));
    if (!inputs) return std::move(inputs).error();
    py::AllowThreads unlocked;
    return with_sources(*inputs, [](const auto& y_pred, const auto& y_true) -> Expected<Result> {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        // The quorvane:: prefix is required: without it the name would find the operation being
        // defined here, which hides the core function.
        RegressionRecord record{quorvane::gather_regression<Totals::both>(y_pred, y_true), std::nullopt};
        // A chunk with no rows has no mean, so its record goes out without a spread. It is no
        // error here; finalise_regression refuses a record that still has zero rows.
        if (record.statistics.range.rows > 0) {
            // This spread holds for the chunk's own mean. Chunks {1, 3} and {5, 7} have means 2
            // and 6, but the merged mean is 4: the first chunk's deviations change from -1 and 1
            // to -3 and -1, so own spreads cannot just be added.
            record.own_spread = quorvane::gather_regression_spread<Totals::both>(y_true, record.statistics.truth_mean());
        }
        return record_result(to_record(record));
    });
}

// The second pass: y_true's spread around the mean of the merged first-pass statistics.
Expected<Result> gather_regression_spread(Arguments& arguments) {
    auto record = regression_from_record(record_at(arguments, 1).bytes);
    if (!record) return std::move(record).error();
    // Tested before the array is read, because a record without rows gives no mean to measure
    // from.
    if (record->statistics.range.rows == 0) return make_error("Arrays are emtpy");
    PyObject* y_true = object_at(arguments, 0);
    auto input = read_perf_input(y_true, determine_type(y_true));
    if (!input) return std::move(input).error();
    // Taken as a plain float and captured by value, so each chunk of the second pass that is given
    // the same merged record measures from the same mean.
    const float mean = record->statistics.truth_mean();
    py::AllowThreads unlocked;
    return with_source(*input, [mean](const auto& truth) -> Expected<Result> {
        return record_result(to_record(quorvane::gather_regression_spread<Totals::both>(truth, mean)));
    });
}

Expected<Result> gather_classification(Arguments& arguments) {
    auto inputs = read_classification_inputs(object_at(arguments, 0), object_at(arguments, 1));
    if (!inputs) return std::move(inputs).error();
    py::AllowThreads unlocked;
    return with_sources(*inputs, [](const auto& y_pred, const auto& y_true) -> Expected<Result> {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        // The kind is written into the record because logistic regression shares this statistics
        // type; finalise_classification asks for the same kind when decoding.
        return record_result(to_record(quorvane::gather_classification<Totals::both>(y_pred, y_true), RecordKind::classification));
    });
}

// The threshold is applied here, while counting, and finalise_logistic_regression takes none.
// Records meant to be merged therefore need the same threshold in each gather.
Expected<Result> gather_logistic_regression(Arguments& arguments) {
    auto inputs = read_logistic_regression_inputs(object_at(arguments, 0), object_at(arguments, 1));
    if (!inputs) return std::move(inputs).error();
    const float decision_threshold = float_at(arguments, 2);
    py::AllowThreads unlocked;
    return with_sources(*inputs, [decision_threshold](const auto& y_pred, const auto& y_true) -> Expected<Result> {
        if (y_pred.size() != y_true.size()) return make_error("Arrays have different lengths");
        return record_result(to_record(quorvane::gather_logistic_regression<Totals::both>(y_pred, y_true, decision_threshold),
                                       RecordKind::logistic_regression));
    });
}

// Works on serialised bytes and yields another record, so merges can be chained: the result for
// chunks 1 and 2 can be merged with chunk 3.
Expected<Result> merge(Arguments& arguments) {
    auto merged = quorvane::merge_records(record_at(arguments, 0).bytes, record_at(arguments, 1).bytes);
    if (!merged) return std::move(merged).error();
    return record_result(std::move(*merged));
}

Expected<Result> finalise_data_bias(Arguments& arguments) {
    auto statistics = pre_training_from_record(record_at(arguments, 0).bytes);
    if (!statistics) return std::move(statistics).error();
    return as_result(pre_training_bias(*statistics));
}

Expected<Result> finalise_model_bias(Arguments& arguments) {
    auto statistics = post_training_from_record(record_at(arguments, 0).bytes);
    if (!statistics) return std::move(statistics).error();
    return as_result(post_training_bias(*statistics));
}

// Without a spread, only statistics of one gather (which carry their own) can be finalised.
Expected<Result> finalise_regression(Arguments& arguments) {
    // The row check comes before the spread is considered, so an empty record is reported as empty
    // even when a spread is missing too.
    auto record = regression_from_record(record_at(arguments, 0).bytes);
    if (!record) return std::move(record).error();
    if (record->statistics.range.rows == 0) return make_error("Arrays are emtpy");
    const Record& spread_record = record_at(arguments, 1);
    // A spread passed in wins over the record's own, even where the record carries one.
    if (spread_record.present) {
        auto spread = regression_spread_from_record(spread_record.bytes);
        if (!spread) return std::move(spread).error();
        return as_result(regression_metrics(record->statistics, *spread));
    }
    if (!record->own_spread) {
        return make_usage_error(
            "merged regression statistics need the spread of y_true around their mean: gather it in a second "
            "pass over the same rows and pass it as spread");
    }
    return as_result(regression_metrics(record->statistics, *record->own_spread));
}

Expected<Result> finalise_classification(Arguments& arguments) {
    auto statistics = classification_from_record(record_at(arguments, 0).bytes, RecordKind::classification);
    if (!statistics) return std::move(statistics).error();
    return as_result(classification_metrics(*statistics, false));
}

Expected<Result> finalise_logistic_regression(Arguments& arguments) {
    // Decodes with the kind that gather_logistic_regression wrote; the flag below then selects the
    // logistic form of the metrics, as the one-call analysis does.
    auto statistics = classification_from_record(record_at(arguments, 0).bytes, RecordKind::logistic_regression);
    if (!statistics) return std::move(statistics).error();
    return as_result(classification_metrics(*statistics, true));
}

Expected<Result> record_rows(Arguments& arguments) {
    auto rows = quorvane::record_rows(record_at(arguments, 0).bytes);
    if (!rows) return std::move(rows).error();
    // The count is unsigned but the result is a signed 64-bit integer. A count above 2^63 - 1
    // would not fit, so it is refused as an invalid record instead of being converted.
    if (*rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return make_usage_error("not a statistics record of this version");
    }
    return Result(static_cast<std::int64_t>(*rows));
}

Expected<Result> record_fields(Arguments& arguments) {
    return as_result(quorvane::record_fields(record_at(arguments, 0).bytes));
}

Expected<Result> profile_settled(Arguments& arguments) {
    auto profile = column_profile_from_record(record_at(arguments, 0).bytes);
    if (!profile) return std::move(profile).error();
    // The yes or no answer is returned as the integer 1 or 0.
    return Result(std::int64_t{profile->settled() ? 1 : 0});
}

Expected<Result> thread_count(Arguments&) { return Result(static_cast<std::int64_t>(quorvane::thread_count())); }

Expected<Result> metric_tables(Arguments&) { return Result(metric_tables_document()); }

// Maps an exact, case-sensitive name to a comparison and returns the band's two edges in a map
// under "low" and "high". An unknown name is a usage error, so the initial value of comparison
// never reaches the calculation.
Expected<Result> allowance_band(Arguments& arguments) {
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
    MetricMap edges;
    edges.insert_or_assign("low", band.low);
    edges.insert_or_assign("high", band.high);
    return Result(std::move(edges));
}

}  // namespace quorvane::statistics_operations
