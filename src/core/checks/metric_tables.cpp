/*
 * Walks the analysis families and serialises the metric rows of each into one JSON object keyed by
 * table name.
 */
#include "core/checks/metric_tables.hpp"

#include <nlohmann/json.hpp>

#include "core/analyses/families.hpp"

namespace quorvane {

namespace {

// Each analysis' table under its key, in the list's order.
void add_tables(nlohmann::ordered_json& document) {
    for_each_family(Analyses{}, [&](auto family) {
        using Family = typename decltype(family)::type;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& row : Family::metrics()) {
            list.push_back({{"key", row.key},
                            {"list_name", row.list_name},
                            {"failure_key", row.failure_key},
                            {"comparison", comparison_name(row.rule.comparison)}});
        }
        document[std::string(Family::table)] = std::move(list);
    });
}

}  // namespace

std::string metric_tables_document() {
    // The ordered type keeps members as inserted, so tables follow the family list and row fields
    // the order written above; plain json would sort them by name.
    nlohmann::ordered_json document;
    add_tables(document);
    return document.dump();
}

}  // namespace quorvane
