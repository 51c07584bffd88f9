// LabelMode: how a column's label-or-threshold argument was applied, and ColumnProfile, what
// decides it: a numeric column with exactly two distinct count keys is labelled by equality,
// any other by threshold. Profiles of row ranges merge, so the mode can be decided once for a
// column gathered in pieces.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/columns/element_kind.hpp"
#include "core/error_value.hpp"

namespace quorvane {

enum class LabelMode : std::uint8_t {
    text,       // text columns compare texts; there is nothing to decide
    label,      // 1 where value == argument
    threshold,  // 1 where value >= argument
};

inline constexpr std::string_view label_mode_name(LabelMode mode) noexcept {
    switch (mode) {
        case LabelMode::text: return "text";
        case LabelMode::label: return "label";
        case LabelMode::threshold: return "threshold";
    }
    return "text";
}

struct ColumnProfile {
    ElementKind kind = ElementKind::text;
    std::uint8_t distinct = 0;  // distinct count keys seen, 0 to 3 (3 means three or more)
    std::int32_t first = 0;
    std::int32_t second = 0;

    void add_key(std::int32_t key) noexcept {
        if (distinct == 0) {
            first = key;
            distinct = 1;
        } else if (distinct == 1) {
            if (key != first) {
                second = key;
                distinct = 2;
            }
        } else if (distinct == 2 && key != first && key != second) {
            distinct = 3;
        }
    }

    // No further rows can change the mode: a text column, or a numeric one past two keys.
    bool settled() const noexcept { return kind == ElementKind::text || distinct >= 3; }

    LabelMode mode() const noexcept {
        if (kind == ElementKind::text) return LabelMode::text;
        return distinct == 2 ? LabelMode::label : LabelMode::threshold;
    }
};

inline Expected<ColumnProfile> merge(ColumnProfile left, const ColumnProfile& right) {
    if (left.kind != right.kind) return make_usage_error("profiles of columns of different element kinds cannot be merged");
    if (right.distinct >= 1) left.add_key(right.first);
    if (right.distinct >= 2) left.add_key(right.second);
    if (right.distinct >= 3) left.distinct = 3;
    return left;
}

}  // namespace quorvane
