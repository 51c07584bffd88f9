// The two performance drift entries: model type text and metric names to the drift check of
// that model type.
#include <string>
#include <vector>

#include "core/drift/checks.hpp"
#include "core/drift/performance_drift.hpp"
#include "core/drift/performance_report.hpp"
#include "core/drift/model_type.hpp"

namespace quorvane {

// Turns a model type text and two metric maps into the result of the drift check for that model
// type. The full entry supplies the fixed selection for the type, while the partial entry first
// maps the caller's metric names to a selection. Both reject an unknown type before they look at
// anything else, and both pass the check's document or error on unchanged. Nothing is kept between
// calls.
Expected<std::string> model_performance_runtime_entry_full(const std::string& model_type,
                                                           const MetricMap& baseline,
                                                           const MetricMap& latest, float threshold) {
    const auto type = model_type_from_text(model_type);
    if (!type) return make_error("Invalid model type");
    switch (*type) {
        case ModelType::BinaryClassification:
            return classification_performance_runtime(baseline, latest, full_binary_classification_selection(),
                                                       threshold);
        case ModelType::LogisticRegression:
            return logistic_performance_runtime(baseline, latest, full_logistic_regression_selection(), threshold);
        case ModelType::LinearRegression:
            return regression_performance_runtime(baseline, latest, full_linear_regression_selection(), threshold);
    }
    // Reached only by an enum value outside the three cases, where running off the end would be
    // undefined.
    return make_error("Invalid model type");
}

// The names are mapped before either report is built, and the mapping's own error text is not
// shown to the caller.
Expected<std::string> model_performance_runtime_entry_partial(
    const std::string& model_type, const MetricMap& baseline, const MetricMap& latest,
    const std::vector<std::string>& evaluation_metrics, float threshold) {
    const auto type = model_type_from_text(model_type);
    if (!type) return make_error("Invalid model type");
    // This branch comes before the mapping because linear regression has its own metric enum, so
    // the two selections have different types.
    if (*type == ModelType::LinearRegression) {
        const auto selection = map_string_to_linear_metric(evaluation_metrics);
        if (!selection) return make_error("Invalid metric name passed");
        return regression_performance_runtime(baseline, latest, *selection, threshold);
    }
    // Logistic regression and binary classification share this mapping and differ only in the
    // check called below.
    const auto selection = map_string_to_bin_metric(evaluation_metrics);
    if (!selection) return make_error("Invalid metric name passed");
    if (*type == ModelType::LogisticRegression) {
        return logistic_performance_runtime(baseline, latest, *selection, threshold);
    }
    // Any type not tested above ends here, so a new ModelType would be treated as binary
    // classification.
    return classification_performance_runtime(baseline, latest, *selection, threshold);
}

}  // namespace quorvane
