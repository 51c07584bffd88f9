// The two records a drift check's verdict is rendered from: a pass, or a failure carrying its
// report. process_failure_report builds one of them and writes it as the check result document.
#pragma once

#include "core/drift/failure_report.hpp"

namespace quorvane {

// Rendered only for an empty report, so `passed` is always true where it is written.
struct PassedRuntimeReturn {
    bool passed = true;
};

// Fields render in declaration order: "passed" first, then the report under "failReport".
struct FailureRuntimeReturn {
    bool passed = false;
    FailureReport fail_report;
};

}  // namespace quorvane
