// The six drift checks over the families' metric tables (core/analyses/): read both reports by the table's
// keys, compare the selected metrics under the one drift rule, render the check result document.
#include "core/checks/checks.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "core/drift/document.hpp"
#include "core/checks/model_type.hpp"
#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/regression.hpp"

namespace quorvane {

namespace {

// A report's values in table order; the first missing key fails with its row's message.
template <class Row>
Expected<std::vector<float>> read_report(const MetricMap& report, std::span<const Row> rows) {
    std::vector<float> values;
    values.reserve(rows.size());
    for (const Row& row : rows) {
        const std::optional<float> value = report.find(std::string(row.key));
        if (!value) return make_error(std::string(row.missing_message));
        values.push_back(*value);
    }
    return values;
}

// Each name, in order, to its row by the row's list name; nullopt at the first unknown name.
template <class Row>
std::optional<std::vector<std::size_t>> select_by_name(std::span<const Row> rows, const std::vector<std::string>& names) {
    std::vector<std::size_t> selection;
    selection.reserve(names.size());
    for (const std::string& name : names) {
        std::size_t i = 0;
        while (i < rows.size() && rows[i].list_name != name) ++i;
        if (i == rows.size()) return std::nullopt;
        selection.push_back(i);
    }
    return selection;
}

std::vector<std::size_t> every_row(std::size_t count) {
    std::vector<std::size_t> selection(count);
    for (std::size_t i = 0; i < count; ++i) selection[i] = i;
    return selection;
}

// One comparison per selected row, in selection order; a row selected twice rewrites its entry.
// A selected row past the compared rows stops the walk: its index is returned.
template <class Row>
std::optional<std::size_t> compare_reports(std::span<const Row> rows, const std::vector<float>& latest,
                                           const std::vector<float>& baseline,
                                           const std::vector<std::size_t>& selection, float threshold,
                                           FailureReport& failures) {
    failures.reserve(selection.size());
    for (const std::size_t i : selection) {
        if (i >= latest.size()) return i;
        const Row& row = rows[i];
        if (drifted(row.rule, latest[i], baseline[i], threshold)) {
            failures.set(std::string(row.failure_key), drift_message(row.rule, latest[i], baseline[i]));
        }
    }
    return std::nullopt;
}

// Bias checks read the latest report first; the reading's own messages are not shown to callers.
template <class Row>
Expected<std::string> bias_check(std::span<const Row> rows, const MetricMap& baseline, const MetricMap& latest,
                                 const std::vector<std::size_t>& selection, float threshold) {
    auto latest_values = read_report(latest, rows);
    if (!latest_values) return make_error("Invalid metrics body passed");
    auto baseline_values = read_report(baseline, rows);
    if (!baseline_values) return make_error("Invalid baseline body passed");
    FailureReport failures;
    (void)compare_reports(rows, *latest_values, *baseline_values, selection, threshold, failures);
    return process_failure_report(std::move(failures));
}

// Performance checks read the baseline first. `compared` is the model type's rows; `named` the
// rows its metric names are looked up in (a binary check can name LogLoss, then fails on it).
template <class Row>
Expected<std::string> performance_check(std::span<const Row> compared, const MetricMap& baseline,
                                        const MetricMap& latest, const std::vector<std::size_t>& selection,
                                        float threshold) {
    auto baseline_values = read_report(baseline, compared);
    if (!baseline_values) return make_error("Invalid baseline report: " + baseline_values.error().message);
    auto latest_values = read_report(latest, compared);
    if (!latest_values) return make_error("Invalid latest report: " + latest_values.error().message);
    FailureReport failures;
    if (compare_reports(compared, *latest_values, *baseline_values, selection, threshold, failures)) {
        // The only row past a model type's own is LogLoss for binary classification; what failed
        // before it is discarded.
        return make_error("Invalid metric name passed: LogLoss is not valid for Binary Classification");
    }
    return process_failure_report(std::move(failures));
}

std::span<const MetricRow<ClassificationQuantities>> classification_rows(ModelType type) {
    return type == ModelType::LogisticRegression ? LogisticRegression::metrics() : Classification::metrics();
}

}  // namespace

Expected<std::string> data_bias_runtime_check(const MetricMap& baseline, const MetricMap& latest, float threshold) {
    return bias_check(DataBias::metrics(), baseline, latest, every_row(DataBias::metrics().size()), threshold);
}

Expected<std::string> data_bias_partial_check(const MetricMap& baseline, const MetricMap& latest,
                                              const std::vector<std::string>& metrics, float threshold) {
    const auto selection = select_by_name(DataBias::metrics(), metrics);
    if (!selection) return make_error("Invalid DataBias metric passed");
    return bias_check(DataBias::metrics(), baseline, latest, *selection, threshold);
}

Expected<std::string> model_bias_runtime_check(const MetricMap& baseline, const MetricMap& latest, float threshold) {
    return bias_check(ModelBias::metrics(), baseline, latest, every_row(ModelBias::metrics().size()), threshold);
}

Expected<std::string> model_bias_partial_check(const MetricMap& baseline, const MetricMap& latest,
                                               const std::vector<std::string>& metrics, float threshold) {
    const auto selection = select_by_name(ModelBias::metrics(), metrics);
    if (!selection) return make_error("Invalid ModelBias metric passed");
    return bias_check(ModelBias::metrics(), baseline, latest, *selection, threshold);
}

Expected<std::string> model_performance_runtime_entry_full(const std::string& model_type, const MetricMap& baseline,
                                                           const MetricMap& latest, float threshold) {
    const auto type = model_type_from_text(model_type);
    if (!type) return make_error("Invalid model type");
    if (*type == ModelType::LinearRegression) {
        return performance_check(Regression::metrics(), baseline, latest,
                                 every_row(Regression::metrics().size()), threshold);
    }
    const auto rows = classification_rows(*type);
    return performance_check(rows, baseline, latest, every_row(rows.size()), threshold);
}

// The names are looked up before either report is read.
Expected<std::string> model_performance_runtime_entry_partial(const std::string& model_type, const MetricMap& baseline,
                                                              const MetricMap& latest,
                                                              const std::vector<std::string>& evaluation_metrics,
                                                              float threshold) {
    const auto type = model_type_from_text(model_type);
    if (!type) return make_error("Invalid model type");
    if (*type == ModelType::LinearRegression) {
        const auto selection = select_by_name(Regression::metrics(), evaluation_metrics);
        if (!selection) return make_error("Invalid metric name passed");
        return performance_check(Regression::metrics(), baseline, latest, *selection, threshold);
    }
    const auto selection = select_by_name(LogisticRegression::metrics(), evaluation_metrics);
    if (!selection) return make_error("Invalid metric name passed");
    return performance_check(classification_rows(*type), baseline, latest, *selection, threshold);
}

}  // namespace quorvane
