// LabelVector: one 0/1 outcome per array item, in iteration order. Made by labelling,
// consumed by segmentation.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvane {

using LabelVector = std::vector<std::int16_t>;

}  // namespace quorvane
