// The field kinds a family's statistics are made of, and the walks over its one field list. A
// statistics type names its fields once, in record order:
//
//     template <class Visit, class... Self>
//     static void fields(Visit&& visit, Self&... self) { visit(Count{"facet_a_rows"}, self.facet_a.rows...); }
//
// called with one object (write, read, list) or two (merge, the agreement of modes), so the record
// writer, the reader, merge and record_fields cannot disagree. A new sum is one line there.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/columns/label_mode.hpp"
#include "core/error_value.hpp"
#include "core/statistics/float_total.hpp"
#include "core/statistics/record_fields.hpp"
#include "core/statistics/row_range.hpp"
#include "core/statistics/sampling_groups.hpp"

namespace quorvane {

// Each kind has one byte form (record_codec.hpp), one merge rule and one way of being listed.
struct Count {    // u64; merged by adding
    std::string_view name;
};
struct Mode {     // u8 LabelMode; both sides of a merge must agree
    std::string_view name;
};
struct Centre {   // f32; both sides of a merge must agree bit for bit
    std::string_view name;
};
struct Total {    // f32 walk, then the exact sum; exact sums merge
    std::string_view name;
};
struct Maximum {  // f32; the later side wins only when greater
    std::string_view name;
};
struct Walk {     // f32 float walk over the rows, valid while the range's walk covers them; not merged
    std::string_view name;
};
struct Own {      // optional nested statistics of this one gather's rows; a real merge drops them
    std::string_view name;
};

// Whether the fields both sides of a merge must share (modes, centres) agree.
template <class Statistics>
bool keys_agree(const Statistics& left, const Statistics& right) {
    bool agree = true;
    Statistics::fields(
        [&](auto kind, const auto& a, const auto& b) {
            using Kind = decltype(kind);
            if constexpr (std::is_same_v<Kind, Mode>) agree = agree && a == b;
            if constexpr (std::is_same_v<Kind, Centre>) agree = agree && std::memcmp(&a, &b, sizeof a) == 0;
        },
        left, right);
    return agree;
}

// Adds `from` (the later rows) into `into` by each field's merge rule.
template <class Statistics>
void merge_fields(Statistics& into, const Statistics& from) {
    Statistics::fields(
        [](auto kind, auto& to, const auto& add) {
            using Kind = decltype(kind);
            if constexpr (std::is_same_v<Kind, Count>) to += add;
            if constexpr (std::is_same_v<Kind, Total>) to.exact.merge(add.exact);
            if constexpr (std::is_same_v<Kind, Maximum>) {
                // the running maximum's own rule: a later value wins only when it is greater
                if (add > to) to = add;
            }
            if constexpr (std::is_same_v<Kind, Own>) to.reset();
        },
        into, from);
}

// Whether both sides' sampling groups, when both have them, share their keys as each side's do
// among themselves (a record whose sampling groups disagree is refused when read).
template <class Statistics>
bool sampling_group_keys_agree(const Statistics& left, const Statistics& right) {
    return left.sampling_groups.empty() || right.sampling_groups.empty() ||
           keys_agree(left.sampling_groups.front(), right.sampling_groups.front());
}

// Merges statistics of consecutive row ranges (`right` holds the later rows) by their field list,
// and their sampling groups one by one; when one side has none, neither has the result.
template <class Statistics>
    requires requires { Statistics::kMismatch; }
Expected<Statistics> merge(Statistics left, const Statistics& right) {
    if (left.range.rows != 0 && right.range.rows != 0 &&
        (!keys_agree(left, right) || !sampling_group_keys_agree(left, right))) {
        return make_usage_error(std::string(Statistics::kMismatch));
    }
    return merge_ranges(std::move(left), right, [](Statistics& into, const Statistics& from) {
        merge_fields(into, from);
        if (into.sampling_groups.size() != from.sampling_groups.size()) {
            into.sampling_groups.clear();
            return;
        }
        for (std::size_t g = 0; g < into.sampling_groups.size(); ++g) {
            into.sampling_groups[g] =
                merge_ranges(std::move(into.sampling_groups[g]), from.sampling_groups[g],
                             [](Statistics& to, const Statistics& add) { merge_fields(to, add); })
                    .value();  // sampling groups keep exact totals and share the sides' keys
        }
    });
}

// kSamplingGroups empty sampling groups with the keys (modes, centres) of `like`, keeping exact totals.
template <class Statistics>
SamplingGroups<Statistics> empty_sampling_groups(const Statistics& like) {
    Statistics sampling_group;
    sampling_group.range = {0, false, true};
    Statistics::fields(
        [](auto kind, auto& to, const auto& from) {
            using Kind = decltype(kind);
            if constexpr (std::is_same_v<Kind, Mode> || std::is_same_v<Kind, Centre>) to = from;
        },
        sampling_group, like);
    return SamplingGroups<Statistics>(kSamplingGroups, sampling_group);
}

// After a gather that summed its float totals into the sampling groups only (sampling_group_sums.hpp):
// the totals' exact sums are the sampling groups' together, so the statistics merge exactly as if
// they had been summed twice.
template <class Statistics>
void exact_totals_from_sampling_groups(Statistics& statistics) {
    for (const Statistics& sampling_group : statistics.sampling_groups) {
        Statistics::fields(
            [](auto kind, auto& to, const auto& add) {
                if constexpr (std::is_same_v<decltype(kind), Total>) to.exact.merge(add.exact);
            },
            statistics, sampling_group);
    }
    statistics.range.exact_kept = true;
}

// Sums of a total by sampling group gathered apart (by a walk), after exact_totals_from_sampling_groups:
// into each sampling group's total and into the statistics' own.
template <class Statistics>
void add_sampling_group_sums(Statistics& statistics, FloatTotal Statistics::*total, std::span<const ExactSum> by_group) {
    for (std::uint32_t g = 0; g < kSamplingGroups; ++g) {
        (statistics.sampling_groups[g].*total).exact.merge(by_group[g]);
        (statistics.*total).exact.merge(by_group[g]);
    }
}

// Sampling groups gathered in parts of the rows (gather_phases.hpp), each part's kSamplingGroups
// merged into `into` in row order by their field lists (their rows are counted apart).
template <class Statistics>
void merge_sampling_group_parts(SamplingGroups<Statistics>& into, const std::vector<SamplingGroups<Statistics>>& parts) {
    for (const SamplingGroups<Statistics>& part : parts) {
        for (std::size_t g = 0; g < into.size(); ++g) merge_fields(into[g], part[g]);
    }
}

// After a gather that counted its rows into the sampling groups only: the totals' counts are the
// sampling groups' together.
template <class Statistics>
void counts_from_sampling_groups(Statistics& statistics) {
    for (const Statistics& sampling_group : statistics.sampling_groups) {
        Statistics::fields(
            [](auto kind, auto& to, const auto& add) {
                if constexpr (std::is_same_v<decltype(kind), Count>) to += add;
            },
            statistics, sampling_group);
    }
}

// The listed fields by name: counts as integers, modes by name, totals as finalise reads them.
template <class Statistics>
void list_fields(RecordFields& fields, const Statistics& statistics) {
    Statistics::fields(
        [&](auto kind, const auto& value) {
            using Kind = decltype(kind);
            if constexpr (std::is_same_v<Kind, Count>) fields.push_back({kind.name, value});
            if constexpr (std::is_same_v<Kind, Mode>) fields.push_back({kind.name, label_mode_name(value)});
            if constexpr (std::is_same_v<Kind, Total>) fields.push_back({kind.name, statistics.range.total(value)});
            if constexpr (std::is_same_v<Kind, Maximum> || std::is_same_v<Kind, Centre>) {
                fields.push_back({kind.name, value});
            }
        },
        statistics);
}

}  // namespace quorvane
