// RecordFields: the named fields of a statistics record (counts, labelling modes, totals as
// finalise reads them), for callers that inspect a record without restating its layout.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane {

struct RecordField {
    std::string_view name;
    std::variant<std::uint64_t, float, std::string_view> value;
};

using RecordFields = std::vector<RecordField>;

}  // namespace quorvane
