// The metric tables as data for other programs: every family's rows (report key, list name,
// failure key, comparison), in report order, as one JSON document. The quorvane command draws its
// reports and bands from it instead of restating the tables.
#pragma once

#include <string>

namespace quorvane {

// {"data-bias": [{"key": ..., "list_name": ..., "failure_key": ..., "comparison": ...}, ...],
//  "model-bias": [...], "regression": [...], "classification": [...], "logistic": [...]}
std::string metric_tables_document();

}  // namespace quorvane
