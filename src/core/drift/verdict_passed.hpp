// Reading a check result document back: whether it says the check passed. The quorvane command
// decides its exit status and summary by it instead of comparing texts.
#pragma once

#include <string_view>

#include "core/error_value.hpp"

namespace quorvane {

// The "passed" member of a check result document ({"passed":true} or
// {"passed":false,"failReport":{...}}); an error for text that is not such a document.
Expected<bool> verdict_passed(std::string_view document);

}  // namespace quorvane
