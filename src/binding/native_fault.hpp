// The module's native-fault exception (a BaseException subclass, created on first need), raised
// where native code fails inside a call: by the frame, the converters and module initialisation.
#pragma once

#include <string>

namespace quorvane {

// Sets the native-fault exception with `text` (a generic text when empty).
void raise_native_fault(const std::string& text) noexcept;

}  // namespace quorvane
