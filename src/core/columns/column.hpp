// Columns as the boundary hands them to the core: a label column (the array's memory in place, or
// the values its items converted to) with the label-or-threshold argument taken for its kind, and
// the labelling and profiling of such a column. Used by the bias analyses and their statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/columns/arrow_column.hpp"
#include "core/columns/element_kind.hpp"
#include "core/columns/label_mode.hpp"
#include "core/columns/label_vector.hpp"
#include "core/columns/strided_values.hpp"
#include "core/columns/text_array.hpp"

namespace quorvane {

struct LabelColumn {
    ElementKind kind = ElementKind::text;
    // A plain numeric or text array in place, the items as the interpreter converted them for
    // the kind, or an Arrow column's chunks in place.
    std::variant<DirectArray, std::vector<double>, std::vector<std::int64_t>, std::vector<std::string>, TextArray,
                 ArrowColumn>
        values;

    std::size_t size() const noexcept;
};

// The argument as the column's kind takes it: a text, a 64-bit float, or a 64-bit integer.
using LabelArgument = std::variant<std::string, double, std::int64_t>;

// A column with its argument, and the mode decided beforehand from the whole column's merged
// profile when it was gathered in pieces (else the column decides by its own distinct count).
struct LabelInput {
    LabelColumn column;
    LabelArgument argument;
    std::optional<LabelMode> mode;
};

// The labels under the mode the column's own distinct count decides, and that mode.
Labelled label_column(const LabelColumn& column, const LabelArgument& argument);

// The labels under the input's mode (its own when it has none).
Labelled label_column(const LabelInput& input);

// The label vector under a mode decided beforehand (from the whole column's merged profile).
LabelVector label_column(const LabelColumn& column, const LabelArgument& argument, LabelMode mode);

// What decides the column's mode: its kind and its distinct count keys, up to three.
ColumnProfile profile_column(const LabelColumn& column);

// The candidate codes of rows [begin, end) (labelling.hpp: the label by equality and by threshold,
// a text column's label in both), written to codes[0, end - begin), each item read once; the
// distinct count keys counted on into `profile` (a text column's stays empty).
void candidate_labels(const LabelColumn& column, const LabelArgument& argument, std::size_t begin, std::size_t end,
                      ColumnProfile& profile, std::uint8_t* codes);

}  // namespace quorvane
