/*
 * Turns the metric names given to a partial check into a JSON array of report keys. The kind is
 * compared with each analysis' table name, and the rows of the matching family resolve the names.
 * The first name without a row ends the lookup with a usage error.
 */
#include "core/checks/checked_metrics.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include <nlohmann/json.hpp>

#include "core/analyses/families.hpp"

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
        // Repeats are dropped by key, and first-named order is kept: the names A, B, A give the
        // keys of A and B.
        if (std::find(keys.begin(), keys.end(), row->key) == keys.end()) keys.push_back(row->key);
    }
    nlohmann::json document = nlohmann::json::array();
    for (const std::string_view key : keys) document.push_back(key);
    return document.dump();
}

// "data-bias, model-bias, ...": every analysis' table, as the unknown kind's error lists them.
std::string analysis_kinds() {
    std::string kinds;
    for_each_family(Analyses{}, [&](auto family) {
        if (!kinds.empty()) kinds += ", ";
        kinds += decltype(family)::type::table;
    });
    return kinds;
}

}  // namespace

Expected<std::string> checked_metrics_document(std::string_view kind, const std::vector<std::string>& names) {
    // Holds the unknown-kind error until a family's table matches; the match replaces it with the
    // keys or with the name lookup's own error.
    Expected<std::string> keys =
        make_usage_error("no analysis kind '" + std::string(kind) + "' (" + analysis_kinds() + ")");
    for_each_family(Analyses{}, [&](auto family) {
        using Family = typename decltype(family)::type;
        if (kind == Family::table) keys = keys_of_named_rows(Family::metrics(), kind, names);
    });
    return keys;
}

}  // namespace quorvane
