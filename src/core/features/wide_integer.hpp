// WideInteger<N>: a fixed-width two's complement integer of N 64-bit limbs, the exact store of the
// feature statistics' sums of float64 values and of their squares. Adds shifted 128-bit terms,
// multiplies, rounds once to a double, and has a compact little-endian byte form.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/statistics/little_endian.hpp"

namespace quorvane::features {

template <std::size_t N>
class WideInteger {
public:
    static constexpr std::size_t kLimbs = N;

    // this += (negative ? -1 : 1) * magnitude * 2^shift. The caller keeps shift + 128 within the width.
    void add_shifted(unsigned __int128 magnitude, std::size_t shift, bool negative) noexcept {
        if (magnitude == 0) return;
        const std::size_t limb = shift / 64;
        const std::size_t offset = shift % 64;
        // The shifted magnitude spans at most three limbs.
        std::uint64_t parts[3];
        const auto low = static_cast<std::uint64_t>(magnitude);
        const auto high = static_cast<std::uint64_t>(magnitude >> 64);
        if (offset == 0) {
            parts[0] = low;
            parts[1] = high;
            parts[2] = 0;
        } else {
            parts[0] = low << offset;
            parts[1] = (high << offset) | (low >> (64 - offset));
            parts[2] = high >> (64 - offset);
        }
        if (negative) {
            subtract_parts(parts, limb);
        } else {
            add_parts(parts, limb);
        }
    }

    void add(const WideInteger& other) noexcept {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const unsigned __int128 sum = static_cast<unsigned __int128>(limbs_[i]) + other.limbs_[i] + carry;
            limbs_[i] = static_cast<std::uint64_t>(sum);
            carry = static_cast<std::uint64_t>(sum >> 64);
        }
    }

    bool is_negative() const noexcept { return (limbs_[N - 1] >> 63) != 0; }
    bool is_zero() const noexcept {
        for (const std::uint64_t limb : limbs_) {
            if (limb != 0) return false;
        }
        return true;
    }

    WideInteger negated() const noexcept {
        WideInteger result;
        std::uint64_t carry = 1;
        for (std::size_t i = 0; i < N; ++i) {
            const unsigned __int128 sum = static_cast<unsigned __int128>(~limbs_[i]) + carry;
            result.limbs_[i] = static_cast<std::uint64_t>(sum);
            carry = static_cast<std::uint64_t>(sum >> 64);
        }
        return result;
    }

    WideInteger magnitude() const noexcept { return is_negative() ? negated() : *this; }

    // The position of the highest set bit of a non-negative value; -1 for zero.
    int top_bit() const noexcept {
        for (std::size_t i = N; i-- > 0;) {
            if (limbs_[i] != 0) return static_cast<int>(i * 64 + 63) - std::countl_zero(limbs_[i]);
        }
        return -1;
    }

    // The product of two non-negative integers, truncated to M limbs (the caller sizes M to hold it).
    template <std::size_t M, std::size_t K>
    static WideInteger<M> product(const WideInteger& left, const WideInteger<K>& right) noexcept {
        WideInteger<M> result;
        for (std::size_t i = 0; i < N; ++i) {
            if (left.limbs_[i] == 0) continue;
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < K && i + j < M; ++j) {
                const unsigned __int128 term = static_cast<unsigned __int128>(left.limbs_[i]) * right.limb(j) +
                                               result.limb(i + j) + carry;
                result.set_limb(i + j, static_cast<std::uint64_t>(term));
                carry = static_cast<std::uint64_t>(term >> 64);
            }
            if (i + K < M) result.set_limb(i + K, carry);
        }
        return result;
    }

    // The same value in M limbs (sign-extended; the caller knows it fits).
    template <std::size_t M>
    WideInteger<M> resized() const noexcept {
        WideInteger<M> result;
        const std::uint64_t extension = is_negative() ? ~std::uint64_t{0} : 0;
        for (std::size_t i = 0; i < M; ++i) result.set_limb(i, i < N ? limbs_[i] : extension);
        return result;
    }

    // The value times 2^unit_exponent rounded once to a double (nearest, ties to even); infinity
    // past the largest double.
    double to_double(int unit_exponent) const noexcept {
        const WideInteger value = magnitude();
        std::size_t top = N;
        while (top > 0 && value.limbs_[top - 1] == 0) --top;
        if (top == 0) return 0.0;
        const std::size_t top_limb = top - 1;
        const int leading = std::countl_zero(value.limbs_[top_limb]);
        const std::size_t highest_bit = top_limb * 64 + 63 - static_cast<std::size_t>(leading);
        // The highest 64 bits, with every bit below them folded into the lowest one: the conversion
        // of those 64 bits to a double then rounds as the whole value would.
        std::uint64_t head = 0;
        int scale = 0;
        if (highest_bit < 64) {
            head = value.limbs_[0];
        } else {
            const std::size_t shift = highest_bit - 63;
            head = value.bits_at(shift);
            bool sticky = false;
            for (std::size_t i = 0; i < shift / 64 && !sticky; ++i) sticky = value.limbs_[i] != 0;
            if (!sticky && shift % 64 != 0) sticky = (value.limbs_[shift / 64] & ((std::uint64_t{1} << (shift % 64)) - 1)) != 0;
            head |= sticky ? 1u : 0u;
            scale = static_cast<int>(shift);
        }
        const double rounded = std::ldexp(static_cast<double>(head), scale + unit_exponent);
        return is_negative() ? -rounded : rounded;
    }

    // 64 bits starting at bit `position` (bits past the top read as the sign).
    std::uint64_t bits_at(std::size_t position) const noexcept {
        const std::size_t limb = position / 64;
        const std::size_t offset = position % 64;
        const std::uint64_t extension = is_negative() ? ~std::uint64_t{0} : 0;
        const std::uint64_t low = limb < N ? limbs_[limb] : extension;
        if (offset == 0) return low;
        const std::uint64_t high = limb + 1 < N ? limbs_[limb + 1] : extension;
        return (low >> offset) | (high << (64 - offset));
    }

    std::uint64_t limb(std::size_t index) const noexcept { return limbs_[index]; }
    void set_limb(std::size_t index, std::uint64_t value) noexcept { limbs_[index] = value; }

    bool operator==(const WideInteger& other) const noexcept = default;

    // Sign (u8), the index of the lowest non-zero limb of the magnitude and the number of limbs
    // from there to the highest non-zero one (u16 each), then those limbs: canonical, so equal
    // values have equal bytes.
    void write_to(std::string& out) const {
        const WideInteger value = magnitude();
        std::size_t lowest = 0;
        std::size_t top = N;
        while (top > 0 && value.limbs_[top - 1] == 0) --top;
        while (lowest < top && value.limbs_[lowest] == 0) ++lowest;
        out.push_back(is_negative() ? '\1' : '\0');
        little_endian::put(out, static_cast<std::uint16_t>(lowest));
        little_endian::put(out, static_cast<std::uint16_t>(top - lowest));
        for (std::size_t i = lowest; i < top; ++i) little_endian::put(out, value.limbs_[i]);
    }

    // What write_to wrote at `in`, advancing it; false when short, not canonical, or wider than
    // `magnitude_limbs` limbs (the widest magnitude a sum of this kind reaches).
    bool read_from(std::string_view& in, std::size_t magnitude_limbs) noexcept {
        std::uint8_t negative = 0;
        std::uint16_t lowest = 0;
        std::uint16_t count = 0;
        if (!little_endian::take(in, negative) || negative > 1 || !little_endian::take(in, lowest) ||
            !little_endian::take(in, count) || std::size_t{lowest} + count > magnitude_limbs) {
            return false;
        }
        WideInteger value;
        for (std::size_t i = lowest; i < std::size_t{lowest} + count; ++i) {
            if (!little_endian::take(in, value.limbs_[i])) return false;
        }
        const bool canonical = count == 0 ? lowest == 0 && negative == 0
                                          : value.limbs_[lowest] != 0 && value.limbs_[lowest + count - 1] != 0;
        if (!canonical || value.is_negative()) return false;
        *this = negative != 0 ? value.negated() : value;
        return true;
    }

private:
    void add_parts(const std::uint64_t (&parts)[3], std::size_t limb) noexcept {
        std::uint64_t carry = 0;
        for (std::size_t i = limb; i < N; ++i) {
            const std::uint64_t addend = i - limb < 3 ? parts[i - limb] : 0;
            if (addend == 0 && carry == 0 && i - limb >= 3) break;
            const unsigned __int128 sum = static_cast<unsigned __int128>(limbs_[i]) + addend + carry;
            limbs_[i] = static_cast<std::uint64_t>(sum);
            carry = static_cast<std::uint64_t>(sum >> 64);
        }
    }

    void subtract_parts(const std::uint64_t (&parts)[3], std::size_t limb) noexcept {
        std::uint64_t borrow = 0;
        for (std::size_t i = limb; i < N; ++i) {
            const std::uint64_t subtrahend = i - limb < 3 ? parts[i - limb] : 0;
            if (subtrahend == 0 && borrow == 0 && i - limb >= 3) break;
            const std::uint64_t before = limbs_[i];
            const std::uint64_t after = before - subtrahend - borrow;
            borrow = (before < subtrahend || (before - subtrahend) < borrow) ? 1 : 0;
            limbs_[i] = after;
        }
    }

    std::array<std::uint64_t, N> limbs_{};
};

}  // namespace quorvane::features
