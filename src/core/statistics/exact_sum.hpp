// ExactSum: the exact sum of any number of 32-bit float terms, rounded once when read. Float
// totals use it past 2^24 rows and whenever statistics of row ranges are merged, so a total does
// not depend on how the rows were split.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvane {

// Each finite term is an integer mantissa times a power of two, so it lands in the bucket of its
// exponent with one integer addition: cheaper per row than compensated summation (and exact,
// which compensated summation is not), and it merges by adding buckets. Chosen over a
// general-purpose multi-precision library because the terms are always float32, which bounds
// the width, and the per-row cost is what matters.
class ExactSum {
public:
    void add(float term) noexcept {
        const Decoded decoded = decoded_term(term);
        if (decoded.bucket == kSpecialBucket) {
            std::uint32_t bits;
            std::memcpy(&bits, &term, sizeof bits);
            add_special(bits);
        } else {
            buckets_[decoded.bucket] += decoded.multiple;
        }
        if (++pending_ >= kNormaliseEvery) normalise();
    }

    // A term taken apart: the bucket it adds to (kSpecialBucket for an infinity or a NaN) and the
    // signed multiple of that bucket's unit it adds. Without a branch, so that loops over terms
    // vectorise.
    static constexpr std::uint32_t kSpecialBucket = 0xffu;
    struct Decoded {
        std::uint32_t bucket;
        std::int64_t multiple;
    };
    [[gnu::always_inline]] static Decoded decoded_term(float term) noexcept {
        std::uint32_t bits;
        std::memcpy(&bits, &term, sizeof bits);
        const std::uint32_t exponent = (bits >> 23) & 0xffu;
        const std::int64_t mantissa = static_cast<std::int64_t>((bits & 0x7fffffu) | (exponent != 0 ? 0x800000u : 0u));
        const std::int64_t sign = -static_cast<std::int64_t>(bits >> 31);  // 0 or -1
        return {exponent | static_cast<std::uint32_t>(exponent == 0), (mantissa ^ sign) - sign};
    }

    // `term` added `count` times, exactly.
    void add_repeated(float term, std::uint64_t count) noexcept;

    // multiple × 2^(bucket - 150) added exactly, for |multiple| < 2^62 and bucket <= 255: sums of
    // terms already exact in that unit (sampling_group_sums.hpp), in two 32-bit digits, each
    // weighing up to 2^8 ordinary adds towards the next normalisation.
    void add_units(std::int64_t multiple, std::uint32_t bucket) noexcept {
        buckets_[bucket] += multiple & 0xffffffff;
        buckets_[bucket + kCarryBits] += multiple >> 32;  // floor: the two digits sum to `multiple`
        pending_ += 512;
        if (pending_ >= kNormaliseEvery) normalise();
    }

    void merge(const ExactSum& other) noexcept;

    // The exact total rounded once to float (nearest, ties to even). A NaN term, or infinities of
    // both signs, give NaN; otherwise an infinite term gives that infinity.
    float rounded() const noexcept;

    bool operator==(const ExactSum& other) const noexcept;

    // A compact, platform-independent form for statistics records (little-endian).
    void write_to(std::string& out) const;
    // Reads what write_to wrote at `in`, advancing it; false when the bytes are short or malformed.
    bool read_from(std::string_view& in) noexcept;

private:
    // Bucket e holds multiples of 2^(e - 150); the float exponent 0 (subnormals) shares bucket 1.
    // Buckets above 255 receive carries only.
    static constexpr std::size_t kBuckets = 352;
    static constexpr std::size_t kCarryBits = 32;
    // A bucket gains less than 2^24 per add; normalising this often keeps it far from overflow.
    static constexpr std::uint64_t kNormaliseEvery = std::uint64_t{1} << 36;

    void add_special(std::uint32_t bits) noexcept;
    void normalise() noexcept;

    std::array<std::int64_t, kBuckets> buckets_{};
    std::uint64_t pending_ = 0;
    std::uint64_t nans_ = 0;
    std::uint64_t positive_infinities_ = 0;
    std::uint64_t negative_infinities_ = 0;
};

}  // namespace quorvane
