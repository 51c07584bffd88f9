// The performance analyses' columns as the boundary reads them: y_pred and y_true as number
// sources (in place, or item by item as 32-bit floats), in the order and under the kinds each
// analysis takes them. Used by the one-call analyzers and by the statistics gathers.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/columns/element_kind.hpp"
#include "core/columns/strided_values.hpp"
#include "core/error_value.hpp"
#include "binding/arrow_reader.hpp"
#include "binding/py.hpp"

namespace quorvane {

// One array of a performance call: a plain array stays in place (its view reads each item as the
// number protocol would), anything else has been read item by item. An Arrow column of one chunk
// of 16-bit or wider numbers stays in place too (`owner` keeps its memory); others are read to
// floats.
struct PerfInput {
    std::optional<DirectArray> direct;
    std::vector<float> floats;
    std::shared_ptr<const void> owner;
};

struct PerfInputs {
    PerfInput y_pred;
    PerfInput y_true;
};

// A column of a performance call before it is read: a NumPy array, or an Arrow column in place.
struct PerfColumn {
    PyObject* array = nullptr;
    std::optional<ArrowRead> arrow;
    ElementKind kind = ElementKind::text;
};
Expected<PerfColumn> perf_column(PyObject* object);

// Reads a column under `kind` (which need not be its own): the text kind is refused with
// "Data of type String is not supported"; numeric kinds read every item as a 32-bit float.
Expected<PerfInput> read_perf_input(const PerfColumn& column, ElementKind kind);

// The reading step of each analysis, with its precedence of failures.
Expected<PerfInputs> read_regression_inputs(PyObject* y_pred, PyObject* y_true);
Expected<PerfInputs> read_classification_inputs(PyObject* y_pred, PyObject* y_true);
Expected<PerfInputs> read_logistic_regression_inputs(PyObject* y_pred, PyObject* y_true);

std::vector<float> floats_of(const DirectArray& array);

// Runs kernel(y_pred source, y_true source): over both arrays' memory when both are plain arrays,
// else over float vectors (a plain array beside an iterated one is copied to floats first). Touches
// no Python object, so callers run it with the interpreter lock released.
template <class Kernel>
decltype(auto) with_sources(PerfInputs& inputs, Kernel kernel) {
    PerfInput& pred = inputs.y_pred;
    PerfInput& truth = inputs.y_true;
    if (pred.direct && truth.direct) {
        return visit_direct<double>(*pred.direct, [&](const auto& pred_values) {
            return visit_direct<double>(*truth.direct,
                                        [&](const auto& true_values) { return kernel(pred_values, true_values); });
        });
    }
    if (pred.direct) pred.floats = floats_of(*pred.direct);
    if (truth.direct) truth.floats = floats_of(*truth.direct);
    return kernel(std::span<const float>(pred.floats), std::span<const float>(truth.floats));
}

// Runs kernel(source) over one array: its memory in place, or its float vector.
template <class Kernel>
decltype(auto) with_source(PerfInput& input, Kernel kernel) {
    if (input.direct) return visit_direct<double>(*input.direct, kernel);
    return kernel(std::span<const float>(input.floats));
}

}  // namespace quorvane
