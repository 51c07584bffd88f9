/*
 * Sums floats exactly in integer buckets and rounds only when the total is read. Finite terms go
 * to the bucket of their exponent, NaNs and infinities to separate counters; a pending count
 * triggers normalise, which moves high parts upward before a bucket can overflow. Reading,
 * comparing and writing first fold the buckets into one 448-bit integer, so how a sum is spread
 * over them does not affect the result.
 */
#include "core/statistics/exact_sum.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "core/statistics/little_endian.hpp"

namespace quorvane {

namespace {

// A two's complement integer of 448 bits in units of 2^-150: wide enough for 2^64 terms of the
// largest float.
constexpr std::size_t kLimbs = 7;
using Wide = std::array<std::uint64_t, kLimbs>;

// wide += value * 2^shift, value sign-extended.
void add_shifted(Wide& wide, std::int64_t value, std::size_t shift) noexcept {
    const std::size_t limb = shift / 64;
    const std::size_t offset = shift % 64;
    // A negative value must add ones through every higher limb: -1 at shift 0 adds all-ones limbs,
    // which subtracts 1 modulo 2^448.
    const std::uint64_t extension = value < 0 ? ~std::uint64_t{0} : 0;
    const auto bits = static_cast<std::uint64_t>(value);
    // The value spans at most two limbs after the shift; above them only the sign extends.
    std::uint64_t parts[2] = {bits << offset, offset == 0 ? extension : (bits >> (64 - offset)) | (extension << offset)};
    std::uint64_t carry = 0;
    for (std::size_t i = limb; i < kLimbs; ++i) {
        const std::uint64_t addend = i - limb < 2 ? parts[i - limb] : extension;
        const std::uint64_t partial = wide[i] + addend;
        const std::uint64_t carried = partial + carry;
        // At most one of the two additions can wrap: a wrapped partial is at most 2^64 - 2, so
        // adding the carry cannot wrap it again. The carry out of the top limb is dropped.
        carry = static_cast<std::uint64_t>(partial < addend) + static_cast<std::uint64_t>(carried < partial);
        wide[i] = carried;
    }
}

bool is_negative(const Wide& wide) noexcept { return (wide[kLimbs - 1] >> 63) != 0; }

Wide negated(const Wide& wide) noexcept {
    Wide result{};
    std::uint64_t carry = 1;
    for (std::size_t i = 0; i < kLimbs; ++i) {
        result[i] = ~wide[i] + carry;
        // The added 1 moves on only while a limb comes out as 0; zero wraps in every limb and so
        // negates to itself.
        carry = carry != 0 && result[i] == 0 ? 1 : 0;
    }
    return result;
}

bool bit_at(const Wide& wide, std::size_t position) noexcept { return ((wide[position / 64] >> (position % 64)) & 1u) != 0; }

bool any_below(const Wide& wide, std::size_t position) noexcept {
    for (std::size_t i = 0; i < position / 64; ++i) {
        if (wide[i] != 0) return true;
    }
    const std::size_t offset = position % 64;
    return offset != 0 && (wide[position / 64] & ((std::uint64_t{1} << offset) - 1)) != 0;
}

std::uint64_t bits_from(const Wide& wide, std::size_t position, std::size_t count) noexcept {
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < count; ++i) result |= static_cast<std::uint64_t>(bit_at(wide, position + i)) << i;
    return result;
}

// Round to nearest, ties to even, of magnitude * 2^-150.
float round_magnitude(const Wide& magnitude) noexcept {
    std::size_t top = 0;
    bool found = false;
    for (std::size_t i = kLimbs; i-- > 0;) {
        if (magnitude[i] != 0) {
            top = i * 64 + 63 - static_cast<std::size_t>(std::countl_zero(magnitude[i]));
            found = true;
            break;
        }
    }
    if (!found) return 0.0f;
    // Below 2^24 units every value is a multiple of 2^-149 with at most 24 significant bits:
    // exact, subnormal or not.
    if (top < 25) return std::ldexp(static_cast<float>(magnitude[0]), -150);
    // Keeps the 24 bits ending at the highest set one. With top = 26, shift is 3: bits 3 to 26
    // form the mantissa, bit 2 is the round bit and bits 0 and 1 are sticky. As top is at least 25
    // here, the result is no subnormal and ldexp does not round again.
    std::size_t shift = top - 23;
    std::uint64_t mantissa = bits_from(magnitude, shift, 24);
    const bool round_bit = bit_at(magnitude, shift - 1);
    const bool sticky = any_below(magnitude, shift - 1);
    if (round_bit && (sticky || (mantissa & 1u) != 0)) {
        ++mantissa;
        // Rounding up 24 ones carries into a 25th bit; halving the mantissa and raising shift
        // keeps the value.
        if (mantissa == (std::uint64_t{1} << 24)) {
            mantissa >>= 1;
            ++shift;
        }
    }
    // ldexp gives infinity past the largest float, as rounding to nearest does.
    return std::ldexp(static_cast<float>(mantissa), static_cast<int>(shift) - 150);
}

using little_endian::put;
using little_endian::take;

}  // namespace

void ExactSum::add_special(std::uint32_t bits) noexcept {
    if ((bits & 0x7fffffu) != 0) {
        ++nans_;
    } else if ((bits >> 31) != 0) {
        ++negative_infinities_;
    } else {
        ++positive_infinities_;
    }
}

void ExactSum::add_repeated(float term, std::uint64_t count) noexcept {
    if (count == 0) return;
    std::uint32_t bits;
    std::memcpy(&bits, &term, sizeof bits);
    const std::uint32_t exponent = (bits >> 23) & 0xffu;
    if (exponent == 0xffu) {
        if ((bits & 0x7fffffu) != 0) {
            nans_ += count;
        } else if ((bits >> 31) != 0) {
            negative_infinities_ += count;
        } else {
            positive_infinities_ += count;
        }
        return;
    }
    const std::uint64_t mantissa = (bits & 0x7fffffu) | (exponent != 0 ? 0x800000u : 0u);
    const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * count;
    const bool negative = (bits >> 31) != 0;
    const std::size_t bucket = exponent | (exponent == 0);
    // Three 32-bit digits of the product (it has at most 88 bits) into buckets 32 apart.
    for (std::size_t digit = 0; digit < 3; ++digit) {
        // For term 1.0 and count 1024, the exponent is 127 and the product 2^23 * 2^10 = 2^33:
        // digit 0 is 0 and digit 1 puts 2 into bucket 159, worth 2 * 2^(159 - 150) = 1024.
        const auto part = static_cast<std::int64_t>(static_cast<std::uint64_t>(product >> (32 * digit)) & 0xffffffffu);
        buckets_[bucket + kCarryBits * digit] += negative ? -part : part;
    }
    // Each digit weighs up to 2^8 ordinary adds.
    pending_ += 256;
    if (pending_ >= kNormaliseEvery) normalise();
}

void ExactSum::normalise() noexcept {
    // Goes upward so that a carry received from 32 below is passed on in the same pass. Buckets
    // with a neighbour 32 above end in 0 to 2^32 - 1; the top 32 may stay negative.
    for (std::size_t e = 0; e + kCarryBits < kBuckets; ++e) {
        const std::int64_t carry = buckets_[e] >> kCarryBits;  // floor division
        // A bucket of -1 has carry -1 and becomes 2^32 - 1, with -1 added 32 above: the total is
        // unchanged.
        buckets_[e] -= carry * (std::int64_t{1} << kCarryBits);
        buckets_[e + kCarryBits] += carry;
    }
    pending_ = 0;
}

void ExactSum::merge(const ExactSum& other) noexcept {
    for (std::size_t e = 0; e < kBuckets; ++e) buckets_[e] += other.buckets_[e];
    // The other side's adds count towards the overflow limit too, since its buckets were added as
    // they stood.
    pending_ += other.pending_;
    nans_ += other.nans_;
    positive_infinities_ += other.positive_infinities_;
    negative_infinities_ += other.negative_infinities_;
    if (pending_ >= kNormaliseEvery) normalise();
}

namespace {

template <std::size_t N>
Wide wide_of(const std::array<std::int64_t, N>& buckets) noexcept {
    Wide wide{};
    for (std::size_t e = 0; e < N; ++e) {
        // Bucket e counts units of 2^(e - 150) and Wide units of 2^-150, so the index is the
        // shift.
        if (buckets[e] != 0) add_shifted(wide, buckets[e], e);
    }
    return wide;
}

}  // namespace

float ExactSum::rounded() const noexcept {
    if (nans_ != 0 || (positive_infinities_ != 0 && negative_infinities_ != 0)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (positive_infinities_ != 0) return std::numeric_limits<float>::infinity();
    if (negative_infinities_ != 0) return -std::numeric_limits<float>::infinity();
    const Wide wide = wide_of(buckets_);
    if (is_negative(wide)) return -round_magnitude(negated(wide));
    return round_magnitude(wide);
}

bool ExactSum::operator==(const ExactSum& other) const noexcept {
    // Compares values, not buckets: equal sums normalised at different times may be spread
    // differently.
    return nans_ == other.nans_ && positive_infinities_ == other.positive_infinities_ &&
           negative_infinities_ == other.negative_infinities_ && wide_of(buckets_) == wide_of(other.buckets_);
}

void ExactSum::write_to(std::string& out) const {
    // Sign and magnitude: the magnitude of any float sum fits the buckets' range when read back.
    const Wide wide = wide_of(buckets_);
    const bool negative = is_negative(wide);
    put<std::uint64_t>(out, negative ? 1 : 0);
    for (const std::uint64_t limb : negative ? negated(wide) : wide) put<std::uint64_t>(out, limb);
    put<std::uint64_t>(out, nans_);
    put<std::uint64_t>(out, positive_infinities_);
    put<std::uint64_t>(out, negative_infinities_);
}

// A failed read can leave the object partly overwritten, so its contents must then be discarded.
bool ExactSum::read_from(std::string_view& in) noexcept {
    std::uint64_t negative = 0;
    if (!take(in, negative) || negative > 1) return false;
    Wide magnitude{};
    for (std::uint64_t& limb : magnitude) {
        if (!take(in, limb)) return false;
    }
    if (!take(in, nans_) || !take(in, positive_infinities_) || !take(in, negative_infinities_)) return false;
    // Back into buckets as 32-bit digits, each bucket 32 above the last.
    buckets_.fill(0);
    // The digits stored below are under 2^32, the same bound normalise leaves, so counting
    // restarts at 0.
    pending_ = 0;
    for (std::size_t digit = 0; digit < kLimbs * 2; ++digit) {
        const std::uint64_t limb = magnitude[digit / 2];
        const auto part = static_cast<std::int64_t>(static_cast<std::uint32_t>(digit % 2 == 0 ? limb : limb >> 32));
        if (part == 0) continue;
        const std::size_t bucket = digit * kCarryBits;
        // Digits 0 to 10 reach bucket 320 at most; a nonzero digit 11 would need bucket 352, one
        // past the end.
        if (bucket >= kBuckets) return false;  // beyond what any sum of floats reaches
        buckets_[bucket] = negative != 0 ? -part : part;
    }
    return true;
}

}  // namespace quorvane
