/*
 * Walks the rows of five metric families and serialises them into one JSON object with an array
 * per family, stored under that family's own table name.
 */
#include "core/checks/metric_tables.hpp"

#include <nlohmann/json.hpp>

#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/regression.hpp"

namespace quorvane {

namespace {

// The comma fold calls add once per family from left to right, and ordered_json keeps insertion
// order, so the template arguments fix the order of the arrays.
template <class... Families>
void add_tables(nlohmann::ordered_json& document) {
    const auto add = [&](std::string_view table, const auto& rows) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& row : rows) {
            list.push_back({{"key", row.key},
                            {"list_name", row.list_name},
                            {"failure_key", row.failure_key},
                            {"comparison", comparison_name(row.rule.comparison)}});
        }
        document[std::string(table)] = std::move(list);
    };
    (add(Families::table, Families::metrics()), ...);
}

}  // namespace

std::string metric_tables_document() {
    nlohmann::ordered_json document;
    add_tables<DataBias, ModelBias, Regression, Classification, LogisticRegression>(document);
    return document.dump();
}

}  // namespace quorvane
