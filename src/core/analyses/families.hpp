// The one list of the analysis families, and the walks over it: the records of every kind
// (family_records.cpp) and the metric tables of the drift checks (core/checks/) are derived from it.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>

#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/regression.hpp"
#include "core/statistics/record_codec.hpp"

namespace quorvane {

template <class... Members>
struct FamilyList {};

// Every analysis, in the order of the metric tables document: each has a record, a table, a finalise.
using Analyses = FamilyList<DataBias, ModelBias, Regression, Classification, LogisticRegression>;

template <class... Left, class... Right>
constexpr FamilyList<Left..., Right...> operator+(FamilyList<Left...>, FamilyList<Right...>) noexcept {
    return {};
}

template <class Family>
constexpr auto family_and_second_pass() noexcept {
    if constexpr (requires { typename Family::SecondPass; }) {
        return FamilyList<Family, typename Family::SecondPass>{};
    } else {
        return FamilyList<Family>{};
    }
}

template <class... Families>
constexpr auto with_second_passes(FamilyList<Families...>) noexcept {
    return (FamilyList<>{} + ... + family_and_second_pass<Families>());
}

// Every family a record can hold: each analysis, followed by its second pass when it has one.
using RecordFamilies = decltype(with_second_passes(Analyses{}));

template <class... Members>
constexpr bool has_record_kind(FamilyList<Members...>, RecordKind kind) noexcept {
    return ((Members::kind == kind) || ...);
}

template <class... Members>
constexpr bool kinds_are_distinct(FamilyList<Members...> list) noexcept {
    constexpr RecordKind kinds[] = {Members::kind...};
    for (std::size_t i = 0; i < sizeof...(Members); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (kinds[i] == kinds[j]) return false;
        }
    }
    return !has_record_kind(list, RecordKind::column_profile);
}
static_assert(kinds_are_distinct(RecordFamilies{}), "two families, or a family and the column profile, share a kind");

// body(std::type_identity<Family>{}) for the family of the list whose records have `kind`;
// nullopt when none has.
template <class... Members, class Body>
auto with_family_of_kind(FamilyList<Members...>, RecordKind kind, Body&& body)
    -> std::optional<std::common_type_t<decltype(body(std::type_identity<Members>{}))...>> {
    std::optional<std::common_type_t<decltype(body(std::type_identity<Members>{}))...>> result;
    (void)((Members::kind == kind && (result.emplace(body(std::type_identity<Members>{})), true)) || ...);
    return result;
}

// body(std::type_identity<Family>{}) for each family of the list, in order.
template <class... Members, class Body>
void for_each_family(FamilyList<Members...>, Body&& body) {
    (body(std::type_identity<Members>{}), ...);
}

}  // namespace quorvane
