// The family list's record dispatch: a record of every family in the list is read and merged by
// its own family, and only the kinds stored records hold are records.
#include <gtest/gtest.h>

#include <string>

#include "core/analyses/families.hpp"
#include "core/analyses/family.hpp"
#include "core/statistics/little_endian.hpp"

namespace quorvane {
namespace {

TEST(FamilyList, EveryFamilysRecordIsReadAndMergedByItsOwnFamily) {
    for_each_family(RecordFamilies{}, [](auto family) {
        using Family = typename decltype(family)::type;
        const std::string record = to_record<Family>(typename Family::Statistics{});  // no rows
        const auto kind = record_kind(record);
        ASSERT_TRUE(kind.has_value()) << Family::name;
        EXPECT_EQ(*kind, Family::kind);
        EXPECT_EQ(record_kind_name(*kind), Family::name);
        const auto fields = record_fields(record);
        EXPECT_TRUE(fields.has_value()) << Family::name << ": " << fields.error().message;
        const auto merged = merge_records(record, record);
        ASSERT_TRUE(merged.has_value()) << Family::name << ": " << merged.error().message;
        EXPECT_EQ(*merged, record) << Family::name;
    });
}

// 1 (the column profile) to 7 are the kinds stored records hold: a family left out of the list,
// or a byte past it, would change this set.
TEST(FamilyList, ExactlyTheStoredKindsAreRecords) {
    std::string record = to_record<DataBias>(PreTrainingStatistics{});
    record.resize(record.size() - kRecordChecksumSize);  // sealed again after each change
    for (int byte = 0; byte < 256; ++byte) {
        record[5] = static_cast<char>(byte);
        std::string sealed = record;
        little_endian::put(sealed, record_checksum(sealed));
        EXPECT_EQ(record_kind(sealed).has_value(), byte >= 1 && byte <= 7) << byte;
    }
}

}  // namespace
}  // namespace quorvane
