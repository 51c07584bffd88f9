// Statistics records: the layout stays byte for byte what stored records hold, every family's
// field list round-trips, and bytes that are no record of this version are refused, whichever
// function reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/analyses/classification.hpp"
#include "core/analyses/data_bias.hpp"
#include "core/analyses/family.hpp"
#include "core/analyses/model_bias.hpp"
#include "core/analyses/regression.hpp"
#include "core/statistics/records.hpp"

namespace quorvane {
namespace {

std::string u64(std::uint64_t value) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
    return bytes;
}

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

ClassificationStatistics classification_statistics() {
    return gather_logistic_regression<Totals::both>(std::vector<float>{0.9f, 0.2f, 0.6f},
                                                    std::vector<float>{1.0f, 0.0f, 0.0f}, 0.5f);
}

RegressionStatistics regression_statistics() {
    return *Regression::gather<Totals::both>(std::vector<float>{1.0f, 2.0f}, std::vector<float>{1.5f, 2.5f});
}

std::string data_bias_record() { return to_record<DataBias>(data_bias_statistics()); }

// Version 1 records end with the fields; version 2 adds the count of sampling groups (here none).
const std::string kDataBiasFields = std::string("\x01\x02", 2) + u64(2) + u64(1) + u64(3) + u64(2);

TEST(RecordLayout, DataBiasRecordIsTheStoredBytes) {
    const std::string expected = std::string("QVST\x02\x02\x03\x00", 8) + u64(5) + kDataBiasFields + '\0';
    EXPECT_EQ(to_record<DataBias>(data_bias_statistics()), expected);
}

TEST(RecordLayout, ModelBiasRecordIsTheStoredBytes) {
    PostTrainingStatistics statistics = model_bias_statistics();
    statistics.benefit_walk = 1.0f;  // 0x3f800000
    std::string expected = std::string("QVST\x02\x03\x03\x00", 8) + u64(8) + std::string(3, '\0');
    for (int i = 0; i < 8; ++i) expected += u64(1);
    expected += std::string("\x00\x00\x80\x3f", 4) + std::string(4, '\0') + '\0';
    EXPECT_EQ(to_record<ModelBias>(statistics), expected);
}

TEST(RecordLayout, VersionOneRecordsStillReadWithoutSamplingGroups) {
    const std::string stored = std::string("QVST\x01\x02\x03\x00", 8) + u64(5) + kDataBiasFields;
    const auto statistics = from_record<DataBias>(stored);
    ASSERT_TRUE(statistics.has_value());
    EXPECT_TRUE(statistics->sampling_groups.empty());
    EXPECT_EQ(to_record<DataBias>(*statistics), data_bias_record());
    const auto finalised = finalise_record<DataBias>(stored);
    const auto expected = DataBias::finalise(data_bias_statistics());
    EXPECT_TRUE(std::equal(finalised->begin(), finalised->end(), expected->begin(), expected->end()));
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
    ASSERT_EQ(record.size(), kSamplingGroupCountAt + 1 + kSamplingGroups * kSamplingGroupSize);
    EXPECT_EQ(static_cast<std::uint8_t>(record[kSamplingGroupCountAt]), kSamplingGroups);
    const auto read = from_record<DataBias>(record);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->sampling_groups.size(), kSamplingGroups);
    EXPECT_EQ(to_record<DataBias>(*read), record);
}

TEST(RecordLayout, EveryFamilyReadsBackWhatItWrote) {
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

// How a corrupt record is made: a valid record's bytes changed, or statistics that cannot be
// gathered written as a record.
struct CorruptRecord {
    const char* name;
    std::function<std::string()> bytes;
};

std::string with_byte(std::string record, std::size_t at, char value) {
    record[at] = value;
    return record;
}


class CorruptRecords : public testing::TestWithParam<CorruptRecord> {};

TEST_P(CorruptRecords, AreRefusedByEveryReader) {
    const std::string bytes = GetParam().bytes();
    const auto fields = record_fields(bytes);
    ASSERT_FALSE(fields.has_value());
    EXPECT_EQ(fields.error().error_class, ErrorClass::usage);
    EXPECT_NE(fields.error().message.find("not a"), std::string::npos) << fields.error().message;
    EXPECT_FALSE(merge_records(bytes, bytes).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Records, CorruptRecords,
    testing::Values(
        CorruptRecord{"empty", [] { return std::string(); }},
        CorruptRecord{"truncated_header", [] { return data_bias_record().substr(0, 12); }},
        CorruptRecord{"truncated_body", [] {
                          const std::string record = data_bias_record();
                          return record.substr(0, record.size() - 1);
                      }},
        CorruptRecord{"trailing_byte", [] { return data_bias_record() + '\0'; }},
        CorruptRecord{"truncated_exact_sum", [] {
                          const std::string record = to_record<Classification>(classification_statistics());
                          return record.substr(0, record.size() - 9);
                      }},
        CorruptRecord{"wrong_magic", [] { return with_byte(data_bias_record(), 0, 'X'); }},
        CorruptRecord{"version_zero", [] { return with_byte(data_bias_record(), 4, 0); }},
        CorruptRecord{"later_version", [] { return with_byte(data_bias_record(), 4, 3); }},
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
        CorruptRecord{"unknown_kind", [] { return with_byte(data_bias_record(), 5, 8); }},
        CorruptRecord{"kind_zero", [] { return with_byte(data_bias_record(), 5, 0); }},
        CorruptRecord{"another_kinds_body", [] { return with_byte(data_bias_record(), 5, 3); }},
        CorruptRecord{"unknown_flag", [] { return with_byte(data_bias_record(), 6, 3 | 4); }},
        CorruptRecord{"reserved_byte_set", [] { return with_byte(data_bias_record(), 7, 1); }},
        CorruptRecord{"unknown_label_mode", [] { return with_byte(data_bias_record(), 16, 3); }},
        CorruptRecord{"own_spread_flag_not_0_or_1", [] {
                          RegressionStatistics statistics = regression_statistics();
                          statistics.own_spread.reset();
                          std::string record = to_record<Regression>(statistics);
                          record[record.size() - 2] = 2;  // the flag, before the sampling group count
                          return record;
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

}  // namespace
}  // namespace quorvane
