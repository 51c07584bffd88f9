// JSON text laid out as Python's json.dumps(value, indent=2) lays it out, from the compact text
// json.dumps(value, separators=(",", ":")) gives: the same bytes, at native speed. Python's encoder
// is much slower with an indent (its accelerated encoder writes compact text only), and a windowed
// run's summary holds every check of every window.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::json {

// `compact` must be JSON without whitespace between tokens (as that call writes it): each object
// and array opens a line per member, indented two spaces a level, "key": value, and an empty one
// stays {} or []. Strings pass through unchanged, escapes and all.
std::string indented(std::string_view compact);

}  // namespace quorvane::json
