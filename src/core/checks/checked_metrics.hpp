// Which metrics a partial drift check compares, by the check's own lookup of names in its kind's
// table. The quorvane command reads it to list a check's metrics in its summary and report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error_value.hpp"

namespace quorvane {

// The report keys that a partial check of `kind` ("data-bias", "model-bias", "regression",
// "classification", "logistic", as metric_tables_document names them) compares for `names`: in
// the order first named, each once, since a name given twice is compared once more into the same
// failure entry. A name the kind's table lacks (LogLoss for classification) or an unknown kind is
// an error: the check itself refuses it.
Expected<std::string> checked_metrics_document(std::string_view kind, const std::vector<std::string>& names);

}  // namespace quorvane
