// Statistics records: the layout stays byte for byte what stored records hold, every family's
// field list round-trips, records of earlier versions still read (unverified), bytes that are no
// record of this version are refused whichever function reads them, and every flipped bit of a
// record is caught by its checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/family.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/regression.hpp"
#include "core/statistics/little_endian.hpp"
#include "core/statistics/records.hpp"

namespace quorvane {
namespace {

// Shifts out the least significant byte first, so the expected text is the same on a host of
// either byte order: u64(5) is 05 followed by seven zero bytes.
std::string u64(std::uint64_t value) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
    return bytes;
}

// A consistent base for the corrupt cases: the facets' rows add up to the range, 2 + 3 = 5, and
// positives stay within their facet, 1 of 2 and 2 of 3. The two modes differ, so swapped mode
// bytes would show in the layout test.
PreTrainingStatistics data_bias_statistics() {
    PreTrainingStatistics statistics;
    statistics.range = {5, true, true};
    statistics.feature_mode = LabelMode::label;
    statistics.ground_truth_mode = LabelMode::threshold;
    statistics.facet_a = {2, 1};
    statistics.facet_d = {3, 2};
    return statistics;
}

PostTrainingStatistics model_bias_statistics() {
    PostTrainingStatistics statistics;
    statistics.range = {8, true, true};
    statistics.facet_a = {1, 1, 1, 1};
    statistics.facet_d = {1, 1, 1, 1};
    return statistics;
}

// At threshold 0.5 the scores become 1, 0, 1 against labels 1, 0, 0: one true positive, one true
// negative and one false positive, hence 2 equal pairs in 3 rows. The corrupt cases raise these
// counts past 3.
ClassificationStatistics classification_statistics() {
    return gather_logistic_regression<Totals::both>(std::vector<float>{0.9f, 0.2f, 0.6f},
                                                    std::vector<float>{1.0f, 0.0f, 0.0f}, 0.5f);
}

RegressionStatistics regression_statistics() {
    return *Regression::gather<Totals::both>(std::vector<float>{1.0f, 2.0f}, std::vector<float>{1.5f, 2.5f});
}

std::string data_bias_record() { return to_record<DataBias>(data_bias_statistics()); }

// A record's bytes before its checksum, and bytes sealed with one. The corrupt records below change
// bytes and seal them again, so that the reader's own checks, not the checksum, refuse them.
std::string unsealed(const std::string& record) { return record.substr(0, record.size() - kRecordChecksumSize); }
std::string sealed(std::string bytes) {
    little_endian::put(bytes, record_checksum(bytes));
    return bytes;
}

// A record as version 2 wrote it: the same bytes without the checksum.
std::string as_version_two(const std::string& record) {
    std::string bytes = unsealed(record);
    bytes[4] = 2;
    return bytes;
}

// Version 1 records end with the fields; version 2 adds the count of sampling groups (here none).
const std::string kDataBiasFields = std::string("\x01\x02", 2) + u64(2) + u64(1) + u64(3) + u64(2);

TEST(RecordLayout, TheChecksumIsCrc32) {
    EXPECT_EQ(record_checksum("123456789"), 0xcbf43926u);  // CRC-32's check value
    EXPECT_EQ(record_checksum(""), 0u);
}

TEST(RecordLayout, DataBiasRecordIsTheStoredBytes) {
    const std::string expected = std::string("QVST\x03\x02\x03\x00", 8) + u64(5) + kDataBiasFields + '\0';
    EXPECT_EQ(to_record<DataBias>(data_bias_statistics()), sealed(expected));
}

TEST(RecordLayout, ModelBiasRecordIsTheStoredBytes) {
    PostTrainingStatistics statistics = model_bias_statistics();
    statistics.benefit_walk = 1.0f;  // 0x3f800000
    std::string expected = std::string("QVST\x03\x03\x03\x00", 8) + u64(8) + std::string(3, '\0');
    for (int i = 0; i < 8; ++i) expected += u64(1);
    expected += std::string("\x00\x00\x80\x3f", 4) + std::string(4, '\0') + '\0';
    EXPECT_EQ(to_record<ModelBias>(statistics), sealed(expected));
}

// Records of versions 1 and 2 read as before, say they are unverified, and are written back as the
// current version.
TEST(RecordLayout, EarlierVersionsStillReadUnverified) {
    const std::string version_one = std::string("QVST\x01\x02\x03\x00", 8) + u64(5) + kDataBiasFields;
    const std::string version_two = std::string("QVST\x02\x02\x03\x00", 8) + u64(5) + kDataBiasFields + '\0';
    const auto expected = DataBias::finalise(data_bias_statistics());
    for (const std::string& stored : {version_one, version_two}) {
        const auto statistics = from_record<DataBias>(stored);
        ASSERT_TRUE(statistics.has_value()) << "version " << stored[4] + 0;
        EXPECT_TRUE(statistics->sampling_groups.empty());
        EXPECT_EQ(to_record<DataBias>(*statistics), data_bias_record());
        const auto finalised = finalise_record<DataBias>(stored);
        EXPECT_TRUE(std::equal(finalised->begin(), finalised->end(), expected->begin(), expected->end()));
        EXPECT_FALSE(record_verified(stored).value());
    }
    EXPECT_TRUE(record_verified(data_bias_record()).value());
}

// Statistics of 100 rows with their sampling groups: each sampling group's rows and fields follow
// the count.
std::string sampled_data_bias_record() {
    std::vector<std::int16_t> feature(100), truth(100);
    for (std::size_t i = 0; i < feature.size(); ++i) feature[i] = i % 3 == 0, truth[i] = i % 5 < 2;
    return to_record<DataBias>(gather_sampled_pre_training(feature, truth, 7));
}
constexpr std::size_t kSamplingGroupCountAt = 16 + 2 + 4 * 8;  // header, two modes, four counts
constexpr std::size_t kSamplingGroupSize = 8 + 2 + 4 * 8 + 1;    // rows, fields, its own (empty) count

TEST(RecordLayout, SampledRecordsCarryTheirSamplingGroups) {
    const std::string record = sampled_data_bias_record();
    ASSERT_EQ(record.size(), kSamplingGroupCountAt + 1 + kSamplingGroups * kSamplingGroupSize + kRecordChecksumSize);
    EXPECT_EQ(static_cast<std::uint8_t>(record[kSamplingGroupCountAt]), kSamplingGroups);
    const auto read = from_record<DataBias>(record);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->sampling_groups.size(), kSamplingGroups);
    EXPECT_EQ(to_record<DataBias>(*read), record);
}

TEST(RecordLayout, EveryFamilyReadsBackWhatItWrote) {
    // Statistics are compared through their bytes: write, read, write again. A field the reader
    // dropped or misplaced would change the second record.
    EXPECT_EQ(to_record<DataBias>(*from_record<DataBias>(to_record<DataBias>(data_bias_statistics()))),
              to_record<DataBias>(data_bias_statistics()));
    EXPECT_EQ(to_record<ModelBias>(*from_record<ModelBias>(to_record<ModelBias>(model_bias_statistics()))),
              to_record<ModelBias>(model_bias_statistics()));
    const std::string logistic = to_record<LogisticRegression>(classification_statistics());
    EXPECT_EQ(to_record<LogisticRegression>(*from_record<LogisticRegression>(logistic)), logistic);
    const std::string regression = to_record<Regression>(regression_statistics());
    const auto read = from_record<Regression>(regression);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->own_spread.has_value());
    EXPECT_EQ(read->own_spread->range.rows, 2u);  // the spread covers the record's rows
    EXPECT_EQ(to_record<Regression>(*read), regression);
}

// A version 2 record with sampling groups reads to the same statistics, standard errors included;
// merged with a current record it gives a current one (the merge is computed, and sealed, now).
TEST(RecordLayout, VersionTwoRecordsKeepTheirSamplingGroups) {
    const std::string record = sampled_data_bias_record();
    const std::string stored = as_version_two(record);
    const auto read = from_record<DataBias>(stored);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(to_record<DataBias>(*read), record);
    const auto errors = standard_errors(stored, std::nullopt);
    const auto expected = standard_errors(record, std::nullopt);
    ASSERT_TRUE(errors.has_value() && expected.has_value());
    EXPECT_TRUE(std::equal(errors->begin(), errors->end(), expected->begin(), expected->end(),
                           [](const auto& a, const auto& b) {
                               return a.first == b.first && std::memcmp(&a.second, &b.second, sizeof a.second) == 0;
                           }));
    const auto merged = merge_records(stored, record);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(*merged, merge_records(record, record).value());
    EXPECT_TRUE(record_verified(*merged).value());
}

// Spreads whose sampling groups were taken around other centres refuse to merge, though their
// means agree: the standard errors merge the sampling groups of the merged spread.
TEST(RecordLayout, SpreadsWhoseSamplingGroupsHaveAnotherCentreDoNotMerge) {
    const std::vector<float> truth(64, 1.0f);
    const auto spread = [&](float sampling_group_centre, std::uint64_t first_row) {
        return to_record<RegressionSpreadFamily>(
            gather_sampled_regression_spread(truth, 2.0f, sampling_group_centre, first_row));
    };
    EXPECT_TRUE(merge_records(spread(2.25f, 0), spread(2.25f, 64)).has_value());
    const auto merged = merge_records(spread(2.25f, 0), spread(2.5f, 64));
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().error_class, ErrorClass::usage);
}

// How a corrupt record is made: a valid record's bytes changed, or statistics that cannot be
// gathered written as a record.
struct CorruptRecord {
    const char* name;
    std::function<std::string()> bytes;
};

// `record` with the byte at `at` changed, sealed again.
std::string with_byte(const std::string& record, std::size_t at, char value) {
    std::string bytes = unsealed(record);
    bytes[at] = value;
    return sealed(bytes);
}

// `record`'s bytes before its checksum cut to `size`, sealed again.
std::string cut_to(const std::string& record, std::size_t size) { return sealed(unsealed(record).substr(0, size)); }

// Sampling group 1's feature mode (after its rows) in a sampled data bias record of any version.
constexpr std::size_t kSecondSamplingGroupModeAt = kSamplingGroupCountAt + 1 + kSamplingGroupSize + 8;
char another_mode(char mode) { return mode == 1 ? 2 : 1; }

class CorruptRecords : public testing::TestWithParam<CorruptRecord> {};

TEST_P(CorruptRecords, AreRefusedByEveryReader) {
    const std::string bytes = GetParam().bytes();
    const auto fields = record_fields(bytes);
    ASSERT_FALSE(fields.has_value());
    EXPECT_EQ(fields.error().error_class, ErrorClass::usage);
    EXPECT_NE(fields.error().message.find("not a"), std::string::npos) << fields.error().message;
    EXPECT_FALSE(merge_records(bytes, bytes).has_value());
    EXPECT_FALSE(standard_errors(bytes, std::nullopt).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Records, CorruptRecords,
    testing::Values(
        CorruptRecord{"empty", [] { return std::string(); }},
        CorruptRecord{"truncated_header", [] { return data_bias_record().substr(0, 12); }},
        CorruptRecord{"truncated_body", [] {
                          const std::string record = data_bias_record();
                          return cut_to(record, record.size() - kRecordChecksumSize - 1);
                      }},
        CorruptRecord{"trailing_byte", [] { return sealed(unsealed(data_bias_record()) + '\0'); }},
        CorruptRecord{"truncated_exact_sum", [] {
                          const std::string record = to_record<Classification>(classification_statistics());
                          return cut_to(record, record.size() - kRecordChecksumSize - 9);
                      }},
        CorruptRecord{"without_its_checksum", [] { return unsealed(data_bias_record()); }},
        CorruptRecord{"version_two_with_a_checksum", [] { return with_byte(data_bias_record(), 4, 2); }},
        CorruptRecord{"wrong_magic", [] { return with_byte(data_bias_record(), 0, 'X'); }},
        CorruptRecord{"version_zero", [] { return with_byte(data_bias_record(), 4, 0); }},
        CorruptRecord{"later_version", [] { return with_byte(data_bias_record(), 4, 4); }},
        CorruptRecord{"sampling_group_count_neither_0_nor_32", [] {
                          return with_byte(sampled_data_bias_record(), kSamplingGroupCountAt, 31);
                      }},
        CorruptRecord{"sampling_group_rows_short_of_the_rows", [] {
                          const std::string record = sampled_data_bias_record();
                          return with_byte(record, kSamplingGroupCountAt + 1,
                                           static_cast<char>(record[kSamplingGroupCountAt + 1] - 1));
                      }},
        CorruptRecord{"sampling_group_counts_past_its_rows", [] {
                          // sampling group 0's facet a positives (after its rows, two modes and facet a's rows)
                          return with_byte(sampled_data_bias_record(), kSamplingGroupCountAt + 1 + 8 + 2 + 8, 9);
                      }},
        CorruptRecord{"sampling_group_with_sampling_groups", [] {
                          return with_byte(sampled_data_bias_record(), kSamplingGroupCountAt + kSamplingGroupSize, 32);
                      }},
        CorruptRecord{"sampling_groups_of_different_modes", [] {
                          const std::string record = sampled_data_bias_record();
                          return with_byte(record, kSecondSamplingGroupModeAt,
                                           another_mode(record[kSecondSamplingGroupModeAt]));
                      }},
        CorruptRecord{"version_two_sampling_groups_of_different_modes", [] {
                          std::string record = as_version_two(sampled_data_bias_record());
                          record[kSecondSamplingGroupModeAt] = another_mode(record[kSecondSamplingGroupModeAt]);
                          return record;
                      }},
        CorruptRecord{"unknown_kind", [] { return with_byte(data_bias_record(), 5, 8); }},
        CorruptRecord{"kind_zero", [] { return with_byte(data_bias_record(), 5, 0); }},
        CorruptRecord{"another_kinds_body", [] { return with_byte(data_bias_record(), 5, 3); }},
        CorruptRecord{"unknown_flag", [] { return with_byte(data_bias_record(), 6, 3 | 4); }},
        CorruptRecord{"reserved_byte_set", [] { return with_byte(data_bias_record(), 7, 1); }},
        CorruptRecord{"unknown_label_mode", [] { return with_byte(data_bias_record(), 16, 3); }},
        CorruptRecord{"own_spread_flag_not_0_or_1", [] {
                          RegressionStatistics statistics = regression_statistics();
                          statistics.own_spread.reset();
                          std::string record = unsealed(to_record<Regression>(statistics));
                          record[record.size() - 2] = 2;  // the flag, before the sampling group count
                          return sealed(record);
                      }},
        CorruptRecord{"facets_short_of_the_rows", [] {
                          PreTrainingStatistics statistics = data_bias_statistics();
                          statistics.facet_d.rows = 2;
                          statistics.facet_d.positives = 1;
                          return to_record<DataBias>(statistics);
                      }},
        CorruptRecord{"facets_adding_up_only_by_wrapping", [] {
                          PreTrainingStatistics statistics = data_bias_statistics();
                          statistics.range.rows = 0;
                          statistics.facet_a = {std::uint64_t{1} << 63, 1};
                          statistics.facet_d = {std::uint64_t{1} << 63, 1};
                          return to_record<DataBias>(statistics);
                      }},
        CorruptRecord{"more_positives_than_rows", [] {
                          PreTrainingStatistics statistics = data_bias_statistics();
                          statistics.facet_a.positives = 3;
                          return to_record<DataBias>(statistics);
                      }},
        CorruptRecord{"confusion_counts_past_the_rows", [] {
                          PostTrainingStatistics statistics = model_bias_statistics();
                          statistics.facet_d.true_negatives = 2;
                          return to_record<ModelBias>(statistics);
                      }},
        CorruptRecord{"more_equal_pairs_than_rows", [] {
                          ClassificationStatistics statistics = classification_statistics();
                          statistics.equal = 4;
                          return to_record<Classification>(statistics);
                      }},
        CorruptRecord{"class_counts_past_the_rows", [] {
                          ClassificationStatistics statistics = classification_statistics();
                          statistics.true_positives = 2;
                          statistics.true_negatives = 2;
                          return to_record<LogisticRegression>(statistics);
                      }}),
    [](const testing::TestParamInfo<CorruptRecord>& info) { return std::string(info.param.name); });

// One record of each family, and a column profile.
struct FamilyRecord {
    const char* name;
    std::function<std::string()> bytes;
};

std::string sampled_model_bias_record() {
    std::vector<std::int16_t> feature(100), truth(100), prediction(100);
    for (std::size_t i = 0; i < feature.size(); ++i) feature[i] = i % 3 == 0, truth[i] = i % 5 < 2, prediction[i] = i % 7 < 3;
    return to_record<ModelBias>(gather_sampled_post_training(feature, truth, prediction, 0));
}

const FamilyRecord kFamilyRecords[] = {
    {"column_profile", [] { return to_record(ColumnProfile{ElementKind::integer, 2, 0, 1}); }},
    {"data_bias", sampled_data_bias_record},
    {"model_bias", sampled_model_bias_record},
    {"regression", [] { return to_record<Regression>(regression_statistics()); }},
    {"regression_spread", [] { return to_record<RegressionSpreadFamily>(*regression_statistics().own_spread); }},
    {"sampled_regression_spread", [] {  // its sampling groups share a centre of their own
         std::vector<float> truth(100);
         for (std::size_t i = 0; i < truth.size(); ++i) truth[i] = static_cast<float>(i % 9) * 0.5f;
         return to_record<RegressionSpreadFamily>(gather_sampled_regression_spread(truth, 2.0f, 2.25f, 0));
     }},
    {"classification", [] { return to_record<Classification>(classification_statistics()); }},
    {"logistic_regression", [] { return to_record<LogisticRegression>(classification_statistics()); }},
};

std::string family_name(const testing::TestParamInfo<FamilyRecord>& info) { return info.param.name; }

// Every reader's answer for `bytes`, beside a record of the same kind that reads: an error or a
// value. (record_kind, which reads the header only, is what these dispatch by.)
std::vector<std::pair<const char*, std::optional<ErrorValue>>> readings(const std::string& bytes, const std::string& record) {
    const auto error_of = [](const auto& outcome) -> std::optional<ErrorValue> {
        if (outcome.has_value()) return std::nullopt;
        return outcome.error();
    };
    return {
        {"record_verified", error_of(record_verified(bytes))},
        {"record_rows", error_of(record_rows(bytes))},
        {"record_fields", error_of(record_fields(bytes))},
        {"merge as the earlier rows", error_of(merge_records(bytes, record))},
        {"merge as the later rows", error_of(merge_records(record, bytes))},
        {"standard_errors", error_of(standard_errors(bytes, std::nullopt))},
        {"column_profile_from_record", error_of(column_profile_from_record(bytes))},
    };
}

class DamagedRecords : public testing::TestWithParam<FamilyRecord> {};

// A flipped bit anywhere is refused by every reader as a usage error; past the magic and the
// version byte the checksum is what catches it, and the error says the record is damaged.
TEST_P(DamagedRecords, EveryFlippedBitIsRefusedByEveryReader) {
    const std::string record = GetParam().bytes();
    ASSERT_TRUE(record_fields(record).has_value());
    for (std::size_t at = 0; at < record.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = record;
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
            for (const auto& [reader, error] : readings(damaged, record)) {
                ASSERT_TRUE(error.has_value()) << reader << " read byte " << at << " bit " << bit;
                ASSERT_EQ(error->error_class, ErrorClass::usage) << reader << ": " << error->message;
                if (at > 4) {
                    ASSERT_NE(error->message.find("damaged"), std::string::npos) << reader << ": " << error->message;
                }
            }
        }
    }
}

// Records of version 2 carry no checksum: a flipped bit either reads or gives an error value, and
// never makes a reader throw (the sampling groups of a damaged record could
// disagree on their modes or centres, which the standard errors merge).
TEST_P(DamagedRecords, AFlippedBitOfAVersionTwoRecordNeverFaults) {
    const std::string record = as_version_two(GetParam().bytes());
    for (std::size_t at = 0; at < record.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = record;
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
            for (const auto& [reader, error] : readings(damaged, record)) {
                if (error) {
                    // a usage error, or what finalising such statistics gives ("Arrays are emtpy")
                    ASSERT_TRUE(error->error_class == ErrorClass::usage || error->error_class == ErrorClass::operation)
                        << reader << ": " << error->message;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Records, DamagedRecords, testing::ValuesIn(kFamilyRecords), family_name);

}  // namespace
}  // namespace quorvane
