#include "core/checks/metric_tables.hpp"

#include <nlohmann/json.hpp>

#include "core/metrics/classification.hpp"
#include "core/metrics/post_training.hpp"
#include "core/metrics/pre_training.hpp"
#include "core/metrics/regression.hpp"

namespace quorvane {

namespace {

template <class Rows>
nlohmann::ordered_json rows_of(const Rows& rows, std::size_t count) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back({{"key", rows[i].key},
                        {"list_name", rows[i].list_name},
                        {"failure_key", rows[i].failure_key},
                        {"comparison", comparison_name(rows[i].rule.comparison)}});
    }
    return list;
}

}  // namespace

std::string metric_tables_document() {
    nlohmann::ordered_json document;
    document["data-bias"] = rows_of(data_bias_metrics, data_bias_metric_count);
    document["model-bias"] = rows_of(model_bias_metrics, model_bias_metric_count);
    document["regression"] = rows_of(regression_metrics_table, regression_metric_count);
    document["classification"] = rows_of(classification_metrics_table, binary_classification_metric_count);
    document["logistic"] = rows_of(classification_metrics_table, logistic_regression_metric_count);
    return document.dump();
}

}  // namespace quorvane
