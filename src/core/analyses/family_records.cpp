/*
 * Picks the family type that can decode a record's bytes and runs that family's typed code on
 * them, so callers need to hold only the bytes. The envelope gives the kind, read_kind accepts it
 * when it is a profile or belongs to RecordFamilies, and with_family then calls a generic lambda
 * with the matching type. Profiles belong to no family, so they are handled before the dispatch or
 * refused by it. Nothing is kept between calls, and failures travel back as Expected errors.
 */
#include "core/analyses/family_records.hpp"

#include <type_traits>
#include <utility>

#include "core/analyses/families.hpp"
#include "core/analyses/family.hpp"
#include "core/analyses/sampling_errors.hpp"
#include "core/statistics/records.hpp"

namespace quorvane {

namespace {

// body(std::type_identity<Family>{}) for the family whose records have `kind`; profiles have none.
template <class Body>
auto with_family(RecordKind kind, Body body) {
    // The body runs for the matching family alone but is compiled for every one, so its return
    // types need a common type, and that type must be constructible from an error for the line
    // below.
    auto result = with_family_of_kind(RecordFamilies{}, kind, body);
    using Result = typename decltype(result)::value_type;
    if (!result) return Result(not_a_statistics_record());
    return std::move(*result);
}

// The kind of the record `reader` holds, its envelope (and checksum) read.
Expected<RecordKind> read_kind(RecordReader& reader) {
    RecordKind kind{};
    if (!reader.envelope(kind)) return reader.refusal({});
    // The profile test stands apart because kinds_are_distinct keeps that kind out of
    // RecordFamilies, where has_record_kind would not find it.
    if (kind == RecordKind::column_profile || has_record_kind(RecordFamilies{}, kind)) return kind;
    return not_a_statistics_record();
}

// The kind of a record that reads whole, by its family (or as a profile): what the header says is
// believed only of a record that reads.
Expected<RecordKind> kind_of_readable(std::string_view record) {
    RecordReader reader(record);
    auto kind = read_kind(reader);
    if (!kind) return kind;
    if (*kind == RecordKind::column_profile) {
        if (auto profile = column_profile_from_record(record); !profile) return std::move(profile).error();
        return kind;
    }
    // The decoded statistics are dropped and the true is a placeholder: only whether from_record
    // succeeds matters here.
    auto read = with_family(*kind, [&](auto family) -> Expected<bool> {
        auto statistics = from_record<typename decltype(family)::type>(record);
        if (!statistics) return std::move(statistics).error();
        return true;
    });
    if (!read) return std::move(read).error();
    return kind;
}

}  // namespace

std::string_view record_kind_name(RecordKind kind) {
    if (kind == RecordKind::column_profile) return kColumnProfileName;
    const auto name = with_family(kind, [](auto family) -> Expected<std::string_view> {
        return decltype(family)::type::name;
    });
    // A kind outside the list makes with_family return an error, which becomes this generic name,
    // so building an error message cannot itself fail.
    return name ? *name : std::string_view("statistics");
}

Expected<RecordKind> record_kind(std::string_view record) {
    RecordReader reader(record);
    return read_kind(reader);
}

Expected<bool> record_verified(std::string_view record) {
    if (auto kind = kind_of_readable(record); !kind) return std::move(kind).error();
    RecordReader reader(record);
    RecordKind kind{};
    // The envelope has to be read before verified() is asked, since this is a new reader that has
    // seen none of the record.
    return reader.envelope(kind) && reader.verified();
}

Expected<std::uint64_t> record_rows(std::string_view record) {
    auto kind = kind_of_readable(record);
    if (!kind) return std::move(kind).error();
    RecordReader reader(record);
    RowRange range;
    // The result can go unchecked because kind_of_readable has already read the whole record under
    // this kind.
    reader.header(*kind, range);
    return range.rows;
}

Expected<RecordFields> record_fields(std::string_view record) {
    auto kind = record_kind(record);
    if (!kind) return std::move(kind).error();
    // A profile has no family field list, so it is decoded only to refuse a bad one and then
    // reports a single field, rows, as 0.
    if (*kind == RecordKind::column_profile) {
        auto profile = column_profile_from_record(record);
        if (!profile) return std::move(profile).error();
        return RecordFields{{"rows", std::uint64_t{0}}};
    }
    return with_family(*kind, [&](auto family) { return fields_of_record<typename decltype(family)::type>(record); });
}

Expected<std::string> merge_records(std::string_view left, std::string_view right) {
    auto left_kind = record_kind(left);
    if (!left_kind) return std::move(left_kind).error();
    auto right_kind = record_kind(right);
    if (!right_kind) return std::move(right_kind).error();
    // Kinds are compared before any fields are decoded, so a mixed pair gets a message such as
    // "cannot merge data bias statistics with regression statistics".
    if (*left_kind != *right_kind) {
        return make_usage_error("cannot merge " + std::string(record_kind_name(*left_kind)) + " with " +
                                std::string(record_kind_name(*right_kind)));
    }
    if (*left_kind == RecordKind::column_profile) {
        auto a = column_profile_from_record(left);
        if (!a) return std::move(a).error();
        auto b = column_profile_from_record(right);
        if (!b) return std::move(b).error();
        auto merged = merge(std::move(*a), *b);
        if (!merged) return std::move(merged).error();
        return to_record(*merged);
    }
    // The explicit template argument selects the family template in family.hpp; without it this
    // call would name the present function again and recurse.
    return with_family(*left_kind, [&](auto family) {
        return merge_records<typename decltype(family)::type>(left, right);
    });
}

Expected<MetricMap> standard_errors(std::string_view record, std::optional<std::string_view> spread) {
    auto kind = record_kind(record);
    if (!kind) return std::move(kind).error();
    // A profile passes record_kind but matches no family, so it comes back from here as an error.
    return with_family(*kind, [&](auto family) -> Expected<MetricMap> {
        using Family = typename decltype(family)::type;
        if constexpr (requires { typename Family::SecondPass; }) {
            // As its finalise: merged statistics need the second pass's record, one gather carries its own.
            auto statistics = from_record<Family>(record);
            if (!statistics) return std::move(statistics).error();
            // With no rows the spread is not read, even when one is given.
            if (!spread || statistics->range.rows == 0) return Family::standard_errors(*statistics);
            // from_record checks the kind byte too, so a spread record of another family is
            // refused here.
            auto second_pass = from_record<typename Family::SecondPass>(*spread);
            if (!second_pass) return std::move(second_pass).error();
            return Family::standard_errors(*statistics, *second_pass);
        } else if constexpr (requires { Family::metrics(); }) {
            auto statistics = from_record<Family>(record);
            if (!statistics) return std::move(statistics).error();
            // Errors of statistics that cannot be finalised fail as finalise does.
            if (auto finalised = Family::finalise(*statistics); !finalised) return std::move(finalised).error();
            return quorvane::standard_errors<Family>(*statistics);
        } else {
            // Reached by a family with neither a second pass nor a metric table, such as one that
            // is itself a second pass.
            return make_usage_error(std::string(Family::name) +
                                    " has no metrics of its own: pass it as spread with its statistics");
        }
    });
}

}  // namespace quorvane
