// ModelType: the kind of model whose performance reports a drift check compares, and its
// construction from the caller's text. Used by the performance drift check entries.
#pragma once

#include <string_view>

#include "core/error_value.hpp"

namespace quorvane {

enum class ModelType { LinearRegression, LogisticRegression, BinaryClassification };

// Exact, case-sensitive match of the whole text; anything else is "invalid model type".
Expected<ModelType> model_type_from_text(std::string_view text);

}  // namespace quorvane
