#include "core/features/number_statistics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "core/parallel/parallel.hpp"

namespace quorvane::features {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
constexpr std::size_t kBlocks = std::size_t{1} << 12;  // sign and exponent: the buckets' top bits
constexpr std::size_t kExponents = 2048;
// A part's dense counts are 32 bits wide: it is flushed before they could overflow.
constexpr std::size_t kRowsPerFlush = std::size_t{1} << 31;
// A square of a mantissa is below 2^106: 2^22 of them fit a 128-bit sum.
constexpr std::size_t kRowsPerFold = std::size_t{1} << 22;

bool ordered_less(double left, double right) noexcept { return ordered_bits(left) < ordered_bits(right); }

std::vector<Bucket> merged_buckets(const std::vector<Bucket>& left, const std::vector<Bucket>& right) {
    std::vector<Bucket> merged;
    merged.reserve(std::max(left.size(), right.size()));
    auto l = left.begin();
    auto r = right.begin();
    while (l != left.end() || r != right.end()) {
        if (r == right.end() || (l != left.end() && l->key < r->key)) {
            merged.push_back(*l++);
        } else if (l == left.end() || r->key < l->key) {
            merged.push_back(*r++);
        } else {
            merged.push_back({l->key, l->count + r->count});
            ++l;
            ++r;
        }
    }
    return merged;
}

struct FreeMemory {
    void operator()(std::uint32_t* memory) const noexcept { std::free(memory); }
};

// One thread's accumulator: dense 32-bit counts over every bucket key (calloc'ed: the system hands
// out zero pages as they are touched, so only the buckets a column reaches cost memory), the
// blocks of keys touched since the last flush, and per exponent the exact sums of mantissas and of
// their squares, as integers. Flushing turns the touched part into sparse statistics and clears it.
class Accumulator {
public:
    Accumulator() : counts_(static_cast<std::uint32_t*>(std::calloc(kKeyCount, sizeof(std::uint32_t)))) {
        if (!counts_) throw std::bad_alloc();
    }

    // In blocks short enough that the 128-bit sums of squares cannot overflow before they are
    // folded into the wide sums.
    template <class Values>
    void add(const Values& values, std::size_t begin, std::size_t end) noexcept {
        for (std::size_t start = begin; start < end; start += std::min(end - start, kRowsPerFold)) {
            add_block(values, start, start + std::min(end - start, kRowsPerFold));
            fold_squares();
        }
    }

    template <class Values>
    void add_block(const Values& values, std::size_t begin, std::size_t end) noexcept {
        std::uint32_t* const counts = counts_.get();
        std::uint64_t lowest = lowest_;
        std::uint64_t highest = highest_;
        for (std::size_t i = begin; i < end; ++i) {
            const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(values[i]));
            const auto exponent = static_cast<std::uint32_t>((bits >> 52) & 0x7ffu);
            if (exponent == 0x7ffu) [[unlikely]] {
                add_special(bits);
                continue;
            }
            const auto sign = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
            const std::uint64_t ordered = bits ^ (sign | kSignBit);
            const auto key = static_cast<std::uint32_t>(ordered >> kKeyShift);
            ++counts[key];
            touched_[key >> kMantissaBits] = 1;
            lowest = std::min(lowest, ordered);
            highest = std::max(highest, ordered);
            const std::uint64_t mantissa = (bits & kMantissaMask) | (static_cast<std::uint64_t>(exponent != 0) << 52);
            const std::uint32_t index = exponent | static_cast<std::uint32_t>(exponent == 0);
            sums_[index] += static_cast<__int128>(static_cast<std::int64_t>((mantissa ^ sign) - sign));
            square_sums_[index] += static_cast<unsigned __int128>(mantissa) * mantissa;
        }
        lowest_ = lowest;
        highest_ = highest;
        rows_ += end - begin;
    }

    // The statistics of the rows added since the last flush; the accumulator is then empty.
    NumberStatistics flush() {
        NumberStatistics piece;
        piece.rows = rows_;
        piece.missing = missing_;
        piece.positive_infinities = positive_infinities_;
        piece.negative_infinities = negative_infinities_;
        std::array<bool, kExponents> exponents{};
        for (std::size_t block = 0; block < kBlocks; ++block) {
            if (touched_[block] == 0) continue;
            touched_[block] = 0;
            const std::size_t first = block << kMantissaBits;
            for (std::size_t key = first; key < first + (std::size_t{1} << kMantissaBits); ++key) {
                if (counts_.get()[key] == 0) continue;
                piece.buckets.push_back({static_cast<std::uint32_t>(key), counts_.get()[key]});
                counts_.get()[key] = 0;
            }
            const std::size_t exponent = block >= kExponents ? block - kExponents : kExponents - 1 - block;
            if (exponent != kExponents - 1) exponents[exponent | static_cast<std::size_t>(exponent == 0)] = true;
        }
        for (std::size_t index = 1; index < kExponents - 1; ++index) {
            if (!exponents[index]) continue;
            // A mantissa's last bit weighs 2^(index - 1075): 2^(index - 1) units of 2^-1074.
            const __int128 sum = sums_[index];
            piece.sum.add_shifted(sum < 0 ? -static_cast<unsigned __int128>(sum) : static_cast<unsigned __int128>(sum),
                                  index - 1, sum < 0);
            sums_[index] = 0;
        }
        piece.squares = squares_;
        squares_ = SquareSum();
        if (lowest_ <= highest_) {
            piece.minimum = value_of_ordered(lowest_);
            piece.maximum = value_of_ordered(highest_);
        }
        rows_ = missing_ = positive_infinities_ = negative_infinities_ = 0;
        lowest_ = ~std::uint64_t{0};
        highest_ = 0;
        return piece;
    }

private:
    // A square's last bit weighs 2^(2 index - 2150): 2^(2 index - 2) units of 2^-2148.
    void fold_squares() noexcept {
        for (std::size_t index = 1; index < kExponents - 1; ++index) {
            if (square_sums_[index] == 0) continue;
            squares_.add_shifted(square_sums_[index], 2 * index - 2, false);
            square_sums_[index] = 0;
        }
    }

    void add_special(std::uint64_t bits) noexcept {
        if ((bits & kMantissaMask) != 0) {
            ++missing_;
            return;
        }
        const std::uint32_t key = (bits >> 63) != 0 ? kNegativeInfinityKey : kPositiveInfinityKey;
        ++counts_.get()[key];
        touched_[key >> kMantissaBits] = 1;
        ++((bits >> 63) != 0 ? negative_infinities_ : positive_infinities_);
    }

    std::unique_ptr<std::uint32_t, FreeMemory> counts_;
    std::array<std::uint8_t, kBlocks> touched_{};
    std::array<__int128, kExponents> sums_{};
    std::array<unsigned __int128, kExponents> square_sums_{};
    SquareSum squares_;
    std::uint64_t rows_ = 0;
    std::uint64_t missing_ = 0;
    std::uint64_t positive_infinities_ = 0;
    std::uint64_t negative_infinities_ = 0;
    std::uint64_t lowest_ = ~std::uint64_t{0};
    std::uint64_t highest_ = 0;
};

// Rows [begin, end) of one column into `accumulator`, flushed into `into` at least every 2^31 rows.
void gather_range(Accumulator& accumulator, const DirectArray& column, std::size_t begin, std::size_t end,
                  NumberStatistics& into) {
    visit_direct<double>(column, [&](const auto& values) {
        for (std::size_t start = begin; start < end; start += std::min(end - start, kRowsPerFlush)) {
            accumulator.add(values, start, start + std::min(end - start, kRowsPerFlush));
            into.merge(accumulator.flush());
        }
    });
}

}  // namespace

double bucket_lower_edge(std::uint32_t key) noexcept {
    return value_of_ordered(static_cast<std::uint64_t>(key) << kKeyShift);
}

double bucket_upper_edge(std::uint32_t key) noexcept {
    const double upper = value_of_ordered(static_cast<std::uint64_t>(key + 1) << kKeyShift);
    return std::isinf(upper) ? std::numeric_limits<double>::max() : upper;
}

void NumberStatistics::merge(const NumberStatistics& other) {
    rows += other.rows;
    missing += other.missing;
    positive_infinities += other.positive_infinities;
    negative_infinities += other.negative_infinities;
    if (buckets.empty()) {
        buckets = other.buckets;
    } else if (!other.buckets.empty()) {
        buckets = merged_buckets(buckets, other.buckets);
    }
    sum.add(other.sum);
    squares.add(other.squares);
    if (!std::isnan(other.minimum) && (std::isnan(minimum) || ordered_less(other.minimum, minimum))) minimum = other.minimum;
    if (!std::isnan(other.maximum) && (std::isnan(maximum) || ordered_less(maximum, other.maximum))) maximum = other.maximum;
}

bool NumberStatistics::operator==(const NumberStatistics& other) const noexcept {
    return rows == other.rows && missing == other.missing && positive_infinities == other.positive_infinities &&
           negative_infinities == other.negative_infinities && buckets == other.buckets && sum == other.sum &&
           squares == other.squares && std::bit_cast<std::uint64_t>(minimum) == std::bit_cast<std::uint64_t>(other.minimum) &&
           std::bit_cast<std::uint64_t>(maximum) == std::bit_cast<std::uint64_t>(other.maximum);
}

double sum_of(const NumberStatistics& statistics) noexcept { return statistics.sum.to_double(-1074); }
double sum_of_squares_of(const NumberStatistics& statistics) noexcept { return statistics.squares.to_double(-2148); }

double mean_of(const NumberStatistics& statistics) noexcept {
    const std::uint64_t count = statistics.finite();
    if (count == 0) return std::numeric_limits<double>::quiet_NaN();
    return sum_of(statistics) / static_cast<double>(count);
}

double standard_deviation_of(const NumberStatistics& statistics) noexcept {
    const std::uint64_t count = statistics.finite();
    if (count < 2) return std::numeric_limits<double>::quiet_NaN();
    // count * squares - sum^2, exactly (units of 2^-2148), then rounded once; the division and the
    // square root round once each. Scaled so that no step overflows or underflows.
    using Wide = WideInteger<69>;
    const ValueSum magnitude = statistics.sum.magnitude();
    WideInteger<1> rows;
    rows.set_limb(0, count);
    const Wide scaled_squares = SquareSum::product<69>(statistics.squares, rows);
    Wide spread = ValueSum::product<69>(magnitude, magnitude).negated();
    spread.add(scaled_squares);
    const int top = spread.top_bit();
    if (top < 0) return 0.0;
    int exponent = top - 60 - 2148;  // spread = head * 2^exponent, head in [2^60, 2^61]
    double head = spread.to_double(-(top - 60));
    if (exponent % 2 != 0) {
        head *= 2.0;
        --exponent;
    }
    const double pairs = static_cast<double>(count) * static_cast<double>(count - 1);
    return std::ldexp(std::sqrt(head / pairs), exponent / 2);
}

std::vector<NumberStatistics> gather_numbers(std::span<const DirectArray> columns) {
    std::size_t total = 0;
    for (const DirectArray& column : columns) total += column.size;
    const std::size_t parts = part_count(total);
    // Each part's statistics of each column it reaches, merged below in part order.
    std::vector<std::vector<std::optional<NumberStatistics>>> pieces(parts,
                                                                     std::vector<std::optional<NumberStatistics>>(columns.size()));
    for_each_part(total, [&](std::size_t part, std::size_t begin, std::size_t end) {
        Accumulator accumulator;
        std::size_t offset = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::size_t first = std::max(begin, offset);
            const std::size_t last = std::min(end, offset + columns[c].size);
            if (first < last) {
                pieces[part][c].emplace();
                gather_range(accumulator, columns[c], first - offset, last - offset, *pieces[part][c]);
            }
            offset += columns[c].size;
        }
    });
    std::vector<NumberStatistics> gathered(columns.size());
    for (std::size_t part = 0; part < parts; ++part) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (pieces[part][c]) gathered[c].merge(*pieces[part][c]);
        }
    }
    return gathered;
}

}  // namespace quorvane::features
