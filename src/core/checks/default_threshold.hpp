// The relative threshold a drift check uses when its caller gives none. The check entries take it
// as their parameter default; the command reads it from here to show and apply it.
#pragma once

namespace quorvane {

inline constexpr float default_drift_threshold = 0.1f;  // 0x3DCCCCCD

}  // namespace quorvane
