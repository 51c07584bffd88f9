/*
 * Translates the metric names a check lists into a JSON array of the keys used in finalised metric
 * maps. The kind selects one analysis family, and the names are looked up in that family's table.
 * An unknown kind or name comes back as a usage error.
 */
#include "core/checks/checked_metrics.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include <nlohmann/json.hpp>

#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/regression.hpp"

namespace quorvane {

namespace {

template <class Row>
Expected<std::string> keys_of_named_rows(std::span<const Row> rows, std::string_view kind,
                                         const std::vector<std::string>& names) {
    std::vector<std::string_view> keys;
    for (const std::string& name : names) {
        // Matches on list_name but collects key, as the two may differ within a row.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.list_name == name; });
        if (row == rows.end()) {
            return make_usage_error("a " + std::string(kind) + " check has no metric named '" + name + "'");
        }
        // Keys keep the order of first mention: MaxError listed twice gives one entry. An empty
        // list gives [].
        if (std::find(keys.begin(), keys.end(), row->key) == keys.end()) keys.push_back(row->key);
    }
    nlohmann::json document = nlohmann::json::array();
    for (const std::string_view key : keys) document.push_back(key);
    return document.dump();
}

// The keys of the named rows of the family whose table is `kind`; false when no family has it.
template <class... Families>
bool keys_of_family(std::string_view kind, const std::vector<std::string>& names, Expected<std::string>& keys) {
    // The comma yields true even when the lookup failed, so the fold stops at the matching family
    // and its error is kept.
    return ((kind == Families::table ? (keys = keys_of_named_rows(Families::metrics(), kind, names), true) : false) ||
            ...);
}

}  // namespace

Expected<std::string> checked_metrics_document(std::string_view kind, const std::vector<std::string>& names) {
    // Starts as the error for an unknown kind, which stands unless a family overwrites it; the
    // returned bool is therefore not needed.
    Expected<std::string> keys = make_usage_error("no analysis kind '" + std::string(kind) +
                                                  "' (data-bias, model-bias, regression, classification, logistic)");
    keys_of_family<DataBias, ModelBias, Regression, Classification, LogisticRegression>(kind, names, keys);
    return keys;
}

}  // namespace quorvane
