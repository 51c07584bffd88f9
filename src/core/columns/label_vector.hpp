// LabelVector: one 0/1 outcome per array item, in iteration order. Made by labelling, counted
// by the bias families' gathers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/columns/label_mode.hpp"

namespace quorvane {

using LabelVector = std::vector<std::int16_t>;

// Labels and the mode they were taken under.
struct Labelled {
    LabelVector labels;
    LabelMode mode;
};

}  // namespace quorvane
