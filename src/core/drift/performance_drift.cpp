/*
 * Builds a report from each metric map, compares the latest report with the baseline over the
 * selected metrics and renders the failures as a document. All three public functions run the same
 * template and differ in the report type they name. The first step that fails ends the run, and
 * its message gets a prefix telling which step it was, except for rendering, whose result is
 * returned as it is.
 */
#include "core/drift/performance_drift.hpp"

#include <utility>

#include "core/drift/document.hpp"

namespace quorvane {

namespace {

// Lets the template handle report types whose comparison cannot fail like those whose comparison
// can. A plain FailureReport matches this overload exactly and is wrapped as a success; the other
// overload passes an Expected through with its error.
Expected<FailureReport> as_expected(FailureReport failures) { return failures; }
Expected<FailureReport> as_expected(Expected<FailureReport> failures) { return failures; }

// Baseline first: an invalid baseline is reported even when the latest map is invalid too.
template <class Report, class Metric>
Expected<std::string> performance_runtime(const MetricMap& baseline_metrics, const MetricMap& latest_metrics,
                                          std::span<const Metric> selection, float threshold) {
    auto baseline = Report::from_metric_map(baseline_metrics);
    if (!baseline) return make_error("Invalid baseline report: " + baseline.error().message);
    auto latest = Report::from_metric_map(latest_metrics);
    if (!latest) return make_error("Invalid latest report: " + latest.error().message);
    Expected<FailureReport> failures = as_expected(latest->compare_to_baseline(selection, *baseline, threshold));
    if (!failures) return make_error("Invalid metric name passed: " + failures.error().message);
    return process_failure_report(std::move(*failures));
}

}  // namespace

Expected<std::string> classification_performance_runtime(const MetricMap& baseline, const MetricMap& latest,
                                                         std::span<const BinaryClassificationMetric> selection,
                                                         float threshold) {
    // Only the report type is named; the metric type is deduced from the span.
    return performance_runtime<BinaryClassificationReport>(baseline, latest, selection, threshold);
}

Expected<std::string> logistic_performance_runtime(const MetricMap& baseline, const MetricMap& latest,
                                                   std::span<const BinaryClassificationMetric> selection,
                                                   float threshold) {
    // The selection has the same type as in the classification check, so the compiler would not
    // notice the wrong report type here.
    return performance_runtime<LogisticRegressionReport>(baseline, latest, selection, threshold);
}

Expected<std::string> regression_performance_runtime(const MetricMap& baseline, const MetricMap& latest,
                                                     std::span<const LinearRegressionMetric> selection,
                                                     float threshold) {
    return performance_runtime<LinearRegressionReport>(baseline, latest, selection, threshold);
}

}  // namespace quorvane
