/*
 * Compares the caller's text with three fixed spellings and returns an error value for everything
 * else, empty text included.
 */
#include "core/checks/model_type.hpp"

namespace quorvane {

Expected<ModelType> model_type_from_text(std::string_view text) {
    if (text == "LinearRegression") return ModelType::LinearRegression;
    if (text == "LogisticRegression") return ModelType::LogisticRegression;
    if (text == "BinaryClassification") return ModelType::BinaryClassification;
    return make_error("invalid model type");
}

}  // namespace quorvane
