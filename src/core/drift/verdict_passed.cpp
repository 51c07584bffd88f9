#include "core/drift/verdict_passed.hpp"

#include <nlohmann/json.hpp>

namespace quorvane {

Expected<bool> verdict_passed(std::string_view document) {
    const nlohmann::json verdict = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
    if (!verdict.is_object()) return make_usage_error("not a check result document");
    const auto passed = verdict.find("passed");
    if (passed == verdict.end() || !passed->is_boolean()) return make_usage_error("not a check result document");
    const bool has_failures = verdict.contains("failReport");
    // A pass never carries a failure report, and a failure always does.
    if (passed->get<bool>() == has_failures) return make_usage_error("not a check result document");
    return passed->get<bool>();
}

}  // namespace quorvane
