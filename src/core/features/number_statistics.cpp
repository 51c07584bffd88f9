#include "core/features/number_statistics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include "core/math/cpu_features.hpp"
#include "core/parallel/parallel.hpp"

namespace quorvane::features {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
constexpr std::size_t kBlocks = std::size_t{1} << 12;  // sign and exponent: the buckets' top bits
constexpr std::size_t kExponents = 2048;
// The mantissa bits below a bucket key's: their sums per block are 64 bits wide, the key's own
// bits are summed from the bucket counts when the part is flushed.
constexpr unsigned kLowBits = kKeyShift;
constexpr std::uint64_t kLowMask = (std::uint64_t{1} << kLowBits) - 1;
// A part's dense counts are 32 bits wide: it is flushed before they could overflow.
constexpr std::size_t kRowsPerFlush = std::size_t{1} << 31;
// Folded before they could overflow: 2^19 sums of low bits (below 2^45) fit 64 bits, 2^19 squares
// of mantissas (below 2^106) fit 128.
constexpr std::size_t kRowsPerFold = std::size_t{1} << 19;
// Consecutive rows add into different lanes' sums: a column's rows mostly share a few exponents,
// and one set of sums would make each row wait for the last row's store to the same place.
constexpr std::size_t kLanes = 4;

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
    void operator()(void* memory) const noexcept { std::free(memory); }
};

template <class T>
std::unique_ptr<T, FreeMemory> zeroed(std::size_t count) {
    auto* memory = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (!memory) throw std::bad_alloc();
    return std::unique_ptr<T, FreeMemory>(memory);
}

// One block's (sign and exponent) sums per lane since the last fold: of the mantissas' bits below
// the key's, and of the mantissas' squares (with the implicit bit set for every value: see below).
// The lanes of a block share cache lines rather than lying a multiple of 4 KiB apart, where the
// processor would take each lane's loads to wait for the other lanes' stores. 128 bytes, so that a
// key's block is found by clearing the key's mantissa bits.
struct BlockSums {
    std::uint64_t low_sums[kLanes];
    unsigned __int128 square_sums[kLanes];
    std::uint64_t unused[4];
};
static_assert(sizeof(BlockSums) == std::size_t{1} << kMantissaBits);

// While rows are added, counts and sums are indexed by the float64's own top bits (its raw key and
// raw block: sign, exponent, mantissa bits as stored), which costs nothing to compute; the flush
// reads them in the order of the values. A negative value's order-preserving key is its raw key
// with every bit flipped, a positive's its raw key with the sign bit set.
constexpr std::uint32_t kRawKeyMask = kKeyCount - 1;
constexpr std::uint32_t kKeyMantissaMask = (std::uint32_t{1} << kMantissaBits) - 1;
constexpr std::size_t raw_block_of(std::size_t block) noexcept {
    return block < kExponents ? kBlocks - 1 - block : block - kExponents;
}
// The raw blocks of NaNs and infinities (exponent 2047): never folded into the sums.
constexpr std::size_t kPositiveSpecialBlock = kExponents - 1;
constexpr std::size_t kNegativeSpecialBlock = kBlocks - 1;

// The order-preserving bits of infinity and of minus infinity: every finite value's lie strictly
// between them, a NaN's or an infinity's outside or on them.
constexpr std::uint64_t kOrderedPositiveInfinity = ordered_bits(std::numeric_limits<double>::infinity());
constexpr std::uint64_t kOrderedNegativeInfinity = ordered_bits(-std::numeric_limits<double>::infinity());

// Rows are added a run at a time, every row the same way with no branch (NaNs, infinities, zeros
// and subnormals too); the run's extremes, found in a pass of their own, then show whether it held
// a NaN or an infinity, and only such a run is read again to take those back out of the counts and
// extremes.
constexpr std::size_t kRunRows = 512;

// The float64 elements of a contiguous column, read without the stride's multiply.
class ContiguousValues {
public:
    explicit ContiguousValues(const DirectArray& array) noexcept : data_(array.data) {}
    double operator[](std::size_t index) const noexcept {
        double value;
        std::memcpy(&value, data_ + index * sizeof(double), sizeof value);
        return value;
    }
    const char* data() const noexcept { return data_; }

private:
    const char* data_;
};

struct Extremes {
    std::uint64_t lowest;
    std::uint64_t highest;
};

// The extremes of `count` contiguous float64 values by the order-preserving bits, in a loop the
// compiler turns into vector instructions: as signed integers (a negative value's bits but the
// sign flipped) the values keep their order, and vectors compare signed 64-bit integers.
template <int>
[[gnu::always_inline]] inline Extremes contiguous_extremes_body(const char* data, std::size_t count) noexcept {
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t bits;
        std::memcpy(&bits, data + i * sizeof(double), sizeof bits);
        const std::int64_t ordered = bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
        lowest = std::min(lowest, ordered);
        highest = std::max(highest, ordered);
    }
    return {static_cast<std::uint64_t>(lowest) ^ kSignBit, static_cast<std::uint64_t>(highest) ^ kSignBit};
}

Extremes contiguous_extremes_default(const char* data, std::size_t count) noexcept {
    return contiguous_extremes_body<0>(data, count);
}
[[gnu::target("avx2")]] Extremes contiguous_extremes_avx2(const char* data, std::size_t count) noexcept {
    return contiguous_extremes_body<1>(data, count);
}
[[gnu::target("avx512f,avx512vl")]] Extremes contiguous_extremes_avx512(const char* data, std::size_t count) noexcept {
    return contiguous_extremes_body<2>(data, count);
}

// The widest of the three this processor runs (integer comparisons: the same result from each).
using ExtremesFunction = Extremes (*)(const char*, std::size_t) noexcept;
ExtremesFunction contiguous_extremes() noexcept {
    static const ExtremesFunction chosen = [] {
        if (cpu_has_avx512()) return &contiguous_extremes_avx512;
        if (cpu_has_avx2()) return &contiguous_extremes_avx2;
        return &contiguous_extremes_default;
    }();
    return chosen;
}

template <class Values>
Extremes extremes_of(const Values& values, std::size_t begin, std::size_t end) noexcept {
    if constexpr (std::is_same_v<Values, ContiguousValues>) {
        return contiguous_extremes()(values.data() + begin * sizeof(double), end - begin);
    } else {
        Extremes extremes{~std::uint64_t{0}, 0};
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint64_t ordered = ordered_bits(static_cast<double>(values[i]));
            extremes.lowest = std::min(extremes.lowest, ordered);
            extremes.highest = std::max(extremes.highest, ordered);
        }
        return extremes;
    }
}

// One thread's accumulator: dense 32-bit counts over every raw key and the lanes' sums per raw
// block (calloc'ed: the system hands out zero pages as they are touched, so only the buckets a
// column reaches cost memory), with per raw block the folded sums of low bits and whether it was
// touched. Flushing turns the touched part into sparse statistics and clears it. Every sum is an
// integer, so grouping the rows into lanes and folds gives the same exact sums as adding row by row.
//
// Each row's square is that of its mantissa with the implicit bit set, whatever the exponent: no
// branch on the exponent, and every square is non-zero, so a block's squares mark it touched.
// For exponent 0 (zeros and subnormals, whose mantissa has no implicit bit) the flush takes the
// difference back out: (f + 2^52)^2 = f^2 + 2^53 f + 2^104, where the block's sum of f and its
// count are known from the low sums and the counts.
class Accumulator {
public:
    Accumulator()
        : counts_(zeroed<std::uint32_t>(kKeyCount)), sums_(zeroed<BlockSums>(kBlocks)), low_totals_(zeroed<unsigned __int128>(kBlocks)) {}

    // Folded every kRowsPerFold rows, before the lanes' sums could overflow (and at the flush).
    template <class Values>
    void add(const Values& values, std::size_t begin, std::size_t end) noexcept {
        while (begin < end) {
            const std::size_t stop = begin + std::min(end - begin, kRowsPerFold - rows_since_fold_);
            add_block(values, begin, stop);
            rows_since_fold_ += stop - begin;
            if (rows_since_fold_ == kRowsPerFold) fold();
            begin = stop;
        }
    }

    // The rows added since the last flush.
    std::uint64_t rows() const noexcept { return rows_; }

    // The statistics of the rows added since the last flush; the accumulator is then empty.
    NumberStatistics flush() {
        fold();
        NumberStatistics piece;
        piece.rows = rows_;
        piece.missing = missing_;
        piece.positive_infinities = positive_infinities_;
        piece.negative_infinities = negative_infinities_;
        std::uint32_t* const counts = counts_.get();
        // In the order of the values: blocks by order-preserving key, and a negative block's keys
        // from its highest raw key down.
        for (std::size_t block = 0; block < kBlocks; ++block) {
            const std::size_t raw_block = raw_block_of(block);
            if (touched_[raw_block] == 0) continue;
            touched_[raw_block] = 0;
            const bool negative = block < kExponents;
            const std::size_t exponent = raw_block & (kExponents - 1);
            // The sum of the mantissas' bits from the keys: the implicit bit and the key's own bits.
            const std::uint64_t implicit = exponent != 0 ? std::uint64_t{1} << kMantissaBits : 0;
            std::uint64_t high_sum = 0;
            std::uint64_t block_count = 0;
            for (std::uint32_t place = 0; place <= kKeyMantissaMask; ++place) {
                const std::uint32_t bits = negative ? kKeyMantissaMask - place : place;
                std::uint32_t& count = counts[(raw_block << kMantissaBits) | bits];
                if (count == 0) continue;
                piece.buckets.push_back({static_cast<std::uint32_t>((block << kMantissaBits) | place), count});
                block_count += count;
                high_sum += std::uint64_t{count} * (implicit | bits);
                count = 0;
            }
            if (exponent == kExponents - 1) continue;
            // A mantissa's last bit weighs 2^(index - 1075): 2^(index - 1) units of 2^-1074.
            const std::size_t index = exponent | static_cast<std::size_t>(exponent == 0);
            const unsigned __int128 sum = (static_cast<unsigned __int128>(high_sum) << kLowBits) + low_totals_.get()[raw_block];
            piece.sum.add_shifted(sum, index - 1, negative);
            low_totals_.get()[raw_block] = 0;
            if (exponent == 0 && block_count != 0) {
                // The implicit bit the rows' squares took: 2^53 f + 2^104 each, at index 1's weight 2^0.
                squares_.add_shifted(sum, 53, true);
                squares_.add_shifted(block_count, 104, true);
            }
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
    template <class Values>
    void add_block(const Values& values, std::size_t begin, std::size_t end) noexcept {
        static_assert(kLanes == 4);
        std::uint32_t* const counts = counts_.get();
        BlockSums* const sums = sums_.get();
        for (std::size_t start = begin; start < end; start += std::min(end - start, kRunRows)) {
            const std::size_t stop = start + std::min(end - start, kRunRows);
            std::size_t i = start;
            for (; i + kLanes <= stop; i += kLanes) {
                add_value<0>(static_cast<double>(values[i]), counts, sums);
                add_value<1>(static_cast<double>(values[i + 1]), counts, sums);
                add_value<2>(static_cast<double>(values[i + 2]), counts, sums);
                add_value<3>(static_cast<double>(values[i + 3]), counts, sums);
            }
            for (; i < stop; ++i) add_value<0>(static_cast<double>(values[i]), counts, sums);
            Extremes extremes = extremes_of(values, start, stop);
            if (extremes.lowest <= kOrderedNegativeInfinity || extremes.highest >= kOrderedPositiveInfinity) [[unlikely]] {
                extremes = take_out_specials(values, start, stop);
            }
            lowest_ = std::min(lowest_, extremes.lowest);
            highest_ = std::max(highest_, extremes.highest);
        }
        rows_ += end - begin;
    }

    template <std::size_t lane>
    [[gnu::always_inline]] static void add_value(double value, std::uint32_t* counts, BlockSums* sums) noexcept {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        const auto key = static_cast<std::uint32_t>(bits >> kKeyShift);
        ++counts[key];
        const std::uint32_t block = key >> kMantissaBits;
        sums[block].low_sums[lane] += bits & kLowMask;
        const std::uint64_t mantissa = (bits & kMantissaMask) | (std::uint64_t{1} << 52);
        sums[block].square_sums[lane] += static_cast<unsigned __int128>(mantissa) * mantissa;
    }

    // A run held a NaN or an infinity: its counts go back out of the keys they took (an infinity's
    // is its bucket and stays), are counted as missing or infinite, and the run's extremes are
    // those of its finite values. Their sums went to the special blocks, which no fold reads.
    template <class Values>
    Extremes take_out_specials(const Values& values, std::size_t begin, std::size_t end) noexcept {
        Extremes extremes{~std::uint64_t{0}, 0};
        std::uint32_t* const counts = counts_.get();
        for (std::size_t i = begin; i < end; ++i) {
            const auto value = static_cast<double>(values[i]);
            const auto bits = std::bit_cast<std::uint64_t>(value);
            if (((bits >> 52) & 0x7ffu) != 0x7ffu) {
                extremes.lowest = std::min(extremes.lowest, ordered_bits(value));
                extremes.highest = std::max(extremes.highest, ordered_bits(value));
            } else if ((bits & kMantissaMask) != 0) {
                --counts[bits >> kKeyShift];
                ++missing_;
            } else {
                touched_[bits >> 52] = 1;
                ++((bits >> 63) != 0 ? negative_infinities_ : positive_infinities_);
            }
        }
        return extremes;
    }

    // The lanes' sums into the folded ones. A square's last bit weighs 2^(2 index - 2150): 2^(2
    // index - 2) units of 2^-2148. Every square is non-zero, so the squares mark the blocks
    // touched. The blocks of finite values reached lie between those of the extremes (in the order
    // of the values); the special blocks' sums are dropped.
    void fold() noexcept {
        rows_since_fold_ = 0;
        for (const std::size_t raw_block : {kPositiveSpecialBlock, kNegativeSpecialBlock}) sums_.get()[raw_block] = BlockSums{};
        if (lowest_ > highest_) return;
        for (std::size_t block = lowest_ >> 52; block <= (highest_ >> 52); ++block) {
            const std::size_t raw_block = raw_block_of(block);
            const std::size_t exponent = raw_block & (kExponents - 1);
            const std::size_t index = exponent | static_cast<std::size_t>(exponent == 0);
            BlockSums& sums = sums_.get()[raw_block];
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                if (sums.square_sums[lane] == 0) continue;
                touched_[raw_block] = 1;
                squares_.add_shifted(sums.square_sums[lane], 2 * index - 2, false);
                sums.square_sums[lane] = 0;
                low_totals_.get()[raw_block] += sums.low_sums[lane];
                sums.low_sums[lane] = 0;
            }
        }
    }

    std::unique_ptr<std::uint32_t, FreeMemory> counts_;
    std::unique_ptr<BlockSums, FreeMemory> sums_;
    std::unique_ptr<unsigned __int128, FreeMemory> low_totals_;
    std::array<std::uint8_t, kBlocks> touched_{};  // by raw block
    SquareSum squares_;
    std::uint64_t rows_ = 0;
    std::size_t rows_since_fold_ = 0;
    std::uint64_t missing_ = 0;
    std::uint64_t positive_infinities_ = 0;
    std::uint64_t negative_infinities_ = 0;
    std::uint64_t lowest_ = ~std::uint64_t{0};
    std::uint64_t highest_ = 0;
};

// A thread's share of a gather: its accumulator, holding unflushed rows of one column at most,
// and its statistics of each column it took rows of.
class Worker {
public:
    explicit Worker(std::size_t columns) : pieces_(columns) {}

    // Rows [begin, end) of column `index`: added to the rows held when they are of the same column
    // and the counts stay within 32 bits, else after a flush.
    void add(std::size_t index, const DirectArray& column, std::size_t begin, std::size_t end) {
        if (index != held_ || accumulator_.rows() + (end - begin) > kRowsPerFlush) flush();
        held_ = index;
        const auto gather = [&](const auto& values) { accumulator_.add(values, begin, end); };
        if (column.type == DirectType::float64 && column.stride == static_cast<std::ptrdiff_t>(sizeof(double))) {
            gather(ContiguousValues(column));
        } else {
            visit_direct<double>(column, gather);
        }
    }

    void flush() {
        if (held_ == kNone) return;
        std::optional<NumberStatistics>& piece = pieces_[held_];
        if (!piece) piece.emplace();
        piece->merge(accumulator_.flush());
        held_ = kNone;
    }

    std::optional<NumberStatistics>& piece(std::size_t index) noexcept { return pieces_[index]; }

private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    Accumulator accumulator_;
    std::size_t held_ = kNone;
    std::vector<std::optional<NumberStatistics>> pieces_;
};

// The rows of a task: a fraction of a millisecond of work, so that the threads end close together,
// and many rows for each flush of a thread's counts.
constexpr std::size_t kTaskRows = std::size_t{1} << 18;
static_assert(kTaskRows <= kRowsPerFlush);

}  // namespace

double bucket_lower_edge(std::uint32_t key) noexcept {
    return value_of_ordered(static_cast<std::uint64_t>(key) << kKeyShift);
}

double bucket_upper_edge(std::uint32_t key) noexcept {
    const double upper = value_of_ordered(static_cast<std::uint64_t>(key + 1) << kKeyShift);
    return std::isinf(upper) ? std::numeric_limits<double>::max() : upper;
}

double bucket_cut_value(std::uint32_t key) noexcept {
    const std::uint64_t ordered = static_cast<std::uint64_t>(key) << kKeyShift;
    // A negative value's low bits are flipped in its ordered bits: cleared there, set here.
    return value_of_ordered((ordered >> 63) != 0 ? ordered : ordered | kLowMask);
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
    // The tasks of each column in turn: column c's are [first_task[c], first_task[c + 1]).
    std::vector<std::size_t> first_task(columns.size() + 1, 0);
    std::size_t total = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        total += columns[c].size;
        first_task[c + 1] = first_task[c] + (columns[c].size + kTaskRows - 1) / kTaskRows;
    }
    const std::size_t tasks = first_task.back();
    const std::size_t workers = std::min(part_count(total), tasks);
    std::vector<std::optional<Worker>> shares(workers);
    for_each_task(tasks, workers, [&](std::size_t worker, std::size_t task) {
        std::optional<Worker>& share = shares[worker];
        if (!share) share.emplace(columns.size());
        const std::size_t c = static_cast<std::size_t>(std::upper_bound(first_task.begin(), first_task.end(), task) -
                                                       first_task.begin()) - 1;
        const std::size_t begin = (task - first_task[c]) * kTaskRows;
        share->add(c, columns[c], begin, std::min(columns[c].size, begin + kTaskRows));
    });
    // Every statistic is a count, an integer sum or an extreme: the threads' merge in any order,
    // whichever rows each took, into exactly the statistics of one pass.
    std::vector<NumberStatistics> gathered(columns.size());
    for (std::optional<Worker>& share : shares) {
        if (!share) continue;
        share->flush();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (share->piece(c)) gathered[c].merge(*share->piece(c));
        }
    }
    return gathered;
}

}  // namespace quorvane::features
