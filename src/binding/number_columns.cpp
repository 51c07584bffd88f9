/*
 * Reads y_pred and y_true into number sources for the performance analyses. Each object is first
 * classified as a PerfColumn, which settles its element kind, and read_perf_input then picks the
 * cheapest way to its values: memory in place where possible, a float vector otherwise. The three
 * entry functions share these steps and differ in the kind each column is read under and in which
 * column is read first, which decides the error reported when both are bad.
 */
#include "binding/number_columns.hpp"

#include "binding/array_reader.hpp"

namespace quorvane {

std::vector<float> floats_of(const DirectArray& array) {
    return visit_direct<double>(array, [](const auto& values) {
        // Through double, as the number protocol gives it: int64 items round twice.
        std::vector<float> floats(values.size());
        // The two roundings can differ from one: 2^60 + 2^36 + 1 first loses its last 1 as a
        // double, then lies halfway between two floats and goes to the even one, 2^60, while a
        // direct conversion would round up to 2^60 + 2^37.
        for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(values[i]);
        return floats;
    });
}

Expected<PerfColumn> perf_column(PyObject* object) {
    if (!exports_arrow(object)) return PerfColumn{object, std::nullopt, determine_type(object)};
    auto arrow = read_arrow_complete(object);
    if (!arrow) return std::move(arrow).error();
    // Copied out before arrow is moved from in the next line. The PerfColumn has a null array in
    // this case, so readers must test its arrow member first.
    const ElementKind kind = arrow->kind;
    return PerfColumn{nullptr, std::move(*arrow), kind};
}

namespace {

std::optional<DirectType> direct_type(ArrowValues values) {
    switch (values) {
        case ArrowValues::float64: return DirectType::float64;
        case ArrowValues::float32: return DirectType::float32;
        case ArrowValues::int64: return DirectType::int64;
        case ArrowValues::int32: return DirectType::int32;
        case ArrowValues::int16: return DirectType::int16;
        // Other value types have no in-place view here and are read through arrow_doubles instead.
        default: return std::nullopt;
    }
}

// The item width in bytes, which also serves as the stride. The default is right for float64 and
// int64, the remaining types direct_type returns; a type of another width added there needs its
// own case here.
constexpr std::ptrdiff_t direct_size(DirectType type) {
    switch (type) {
        case DirectType::float32:
        case DirectType::int32: return 4;
        case DirectType::int16: return 2;
        default: return 8;
    }
}

PerfInput arrow_perf_input(const ArrowRead& arrow) {
    const ArrowColumn& column = arrow.column;
    // One view can cover only one contiguous run of plain values, so a column of no chunks,
    // several chunks or dictionary-encoded values is copied to floats below.
    if (column.chunks.size() == 1 && !column.chunks[0].dictionary) {
        const ArrowChunk& chunk = column.chunks[0];
        if (const std::optional<DirectType> type = direct_type(chunk.type)) {
            const std::ptrdiff_t size = direct_size(*type);
            // The chunk's offset counts items, not bytes: with int16 values and an offset of 3,
            // the view starts 3 * 2 = 6 bytes in. Passing on column.owner keeps that memory alive
            // after the PerfColumn is gone.
            const char* first = static_cast<const char*>(chunk.values) + static_cast<std::ptrdiff_t>(chunk.offset) * size;
            return PerfInput{DirectArray{first, chunk.length, size, *type}, {}, column.owner};
        }
    }
    // Through a double, as the number protocol would give each value.
    const std::vector<double> values = arrow_doubles(column);
    return PerfInput{std::nullopt, std::vector<float>(values.begin(), values.end()), nullptr};
}

}  // namespace

Expected<PerfInput> read_perf_input(const PerfColumn& column, ElementKind kind) {
    // Refused before the column is looked at, so even a numeric column fails when it is read under
    // the text kind.
    if (kind == ElementKind::text) return make_error("Data of type String is not supported");
    if (column.arrow) return arrow_perf_input(*column.arrow);
    PyObject* array = column.array;
    if (const std::optional<DirectArray> direct = direct_array(array)) return PerfInput{direct, {}, nullptr};
    // An empty optional means the array is not one this reader takes, and reading goes on to
    // read_floats; a present one holds either the floats or the error that ends the read.
    if (auto text = read_text_array_as_floats(array)) {
        if (!*text) return std::move(*text).error();
        return PerfInput{std::nullopt, std::move(*text).value(), nullptr};
    }
    auto floats = read_floats(array);
    if (!floats) return std::move(floats).error();
    return PerfInput{std::nullopt, std::move(floats).value(), nullptr};
}

namespace {

struct PerfColumns {
    PerfColumn y_pred;
    PerfColumn y_true;
};

// Settles both kinds before the values of either column are converted, since regression and
// classification need the other column's kind first. An error from y_pred wins over one from
// y_true.
Expected<PerfColumns> perf_columns(PyObject* y_pred, PyObject* y_true) {
    auto predictions = perf_column(y_pred);
    if (!predictions) return std::move(predictions).error();
    auto truth = perf_column(y_true);
    if (!truth) return std::move(truth).error();
    return PerfColumns{std::move(*predictions), std::move(*truth)};
}

}  // namespace

Expected<PerfInputs> read_regression_inputs(PyObject* y_pred_object, PyObject* y_true_object) {
    auto columns = perf_columns(y_pred_object, y_true_object);
    if (!columns) return std::move(columns).error();
    const PerfColumn& y_pred = columns->y_pred;
    const PerfColumn& y_true = columns->y_true;
    // Each array is read under the other's kind.
    auto truth = read_perf_input(y_true, y_pred.kind);
    if (!truth) return std::move(truth).error();
    auto predictions = read_perf_input(y_pred, y_true.kind);
    if (!predictions) return std::move(predictions).error();
    return PerfInputs{std::move(*predictions), std::move(*truth)};
}

Expected<PerfInputs> read_classification_inputs(PyObject* y_pred_object, PyObject* y_true_object) {
    auto columns = perf_columns(y_pred_object, y_true_object);
    if (!columns) return std::move(columns).error();
    const PerfColumn& y_pred = columns->y_pred;
    const PerfColumn& y_true = columns->y_true;
    const ElementKind kind = y_pred.kind;
    // An integer column beside a floating one is an error here. Two text columns pass this check
    // and are refused by read_perf_input.
    if (kind != y_true.kind) return make_error("Type between y_true and y_pred do not match");
    auto predictions = read_perf_input(y_pred, kind);
    if (!predictions) return std::move(predictions).error();
    auto truth = read_perf_input(y_true, kind);
    if (!truth) return std::move(truth).error();
    return PerfInputs{std::move(*predictions), std::move(*truth)};
}

Expected<PerfInputs> read_logistic_regression_inputs(PyObject* y_pred_object, PyObject* y_true_object) {
    auto columns = perf_columns(y_pred_object, y_true_object);
    if (!columns) return std::move(columns).error();
    const PerfColumn& y_pred = columns->y_pred;
    const PerfColumn& y_true = columns->y_true;
    // Each array under its own kind, y_true first.
    auto truth = read_perf_input(y_true, y_true.kind);
    if (!truth) return std::move(truth).error();
    auto probabilities = read_perf_input(y_pred, y_pred.kind);
    if (!probabilities) return std::move(probabilities).error();
    return PerfInputs{std::move(*probabilities), std::move(*truth)};
}

}  // namespace quorvane
