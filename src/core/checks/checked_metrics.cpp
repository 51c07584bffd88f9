#include "core/checks/checked_metrics.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include <nlohmann/json.hpp>

#include "core/metrics/classification.hpp"
#include "core/metrics/post_training.hpp"
#include "core/metrics/pre_training.hpp"
#include "core/metrics/regression.hpp"

namespace quorvane {

namespace {

template <class Row>
Expected<std::string> keys_of_named_rows(std::span<const Row> rows, std::string_view kind,
                                         const std::vector<std::string>& names) {
    std::vector<std::string_view> keys;
    for (const std::string& name : names) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.list_name == name; });
        if (row == rows.end()) {
            return make_usage_error("a " + std::string(kind) + " check has no metric named '" + name + "'");
        }
        if (std::find(keys.begin(), keys.end(), row->key) == keys.end()) keys.push_back(row->key);
    }
    nlohmann::json document = nlohmann::json::array();
    for (const std::string_view key : keys) document.push_back(key);
    return document.dump();
}

template <class Row, std::size_t N>
std::span<const Row> first_rows(const std::array<Row, N>& table, std::size_t count) {
    return std::span<const Row>(table.data(), count);
}

}  // namespace

Expected<std::string> checked_metrics_document(std::string_view kind, const std::vector<std::string>& names) {
    if (kind == "data-bias") return keys_of_named_rows(first_rows(data_bias_metrics, data_bias_metric_count), kind, names);
    if (kind == "model-bias") {
        return keys_of_named_rows(first_rows(model_bias_metrics, model_bias_metric_count), kind, names);
    }
    if (kind == "regression") {
        return keys_of_named_rows(first_rows(regression_metrics_table, regression_metric_count), kind, names);
    }
    if (kind == "classification") {
        return keys_of_named_rows(first_rows(classification_metrics_table, binary_classification_metric_count), kind,
                                  names);
    }
    if (kind == "logistic") {
        return keys_of_named_rows(first_rows(classification_metrics_table, logistic_regression_metric_count), kind,
                                  names);
    }
    return make_usage_error("no analysis kind '" + std::string(kind) +
                            "' (data-bias, model-bias, regression, classification, logistic)");
}

}  // namespace quorvane
