#include "core/columns/labelling.hpp"

#include <cmath>
#include <limits>

namespace quorvane {

std::int64_t float_argument_to_int64(double value) noexcept {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; every double below it and above -2^63 converts in range.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

LabelVector label_text(std::span<const std::string> values, std::string_view argument) {
    LabelVector labels(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) labels[i] = values[i] == argument ? 1 : 0;
    return labels;
}

}  // namespace quorvane
