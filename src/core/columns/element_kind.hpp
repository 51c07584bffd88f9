// ElementKind: the three-way classification of an array's declared element type.
#pragma once

namespace quorvane {

enum class ElementKind {
    floating,  // float64, float32
    integer,   // int16, int32, int64 (C long)
    text,      // every other element type: such arrays are never read as numbers
};

}  // namespace quorvane
