// The little-endian byte form of record fields: the one codec of statistics records and of the
// exact sums inside them, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::little_endian {

template <class Unsigned>
void put(std::string& out, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
}

// Reads one value at `in` and advances it; false (nothing taken) when the bytes are short.
template <class Unsigned>
bool take(std::string_view& in, Unsigned& value) noexcept {
    if (in.size() < sizeof(Unsigned)) return false;
    value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        value |= static_cast<Unsigned>(static_cast<Unsigned>(static_cast<unsigned char>(in[i])) << (8 * i));
    }
    in.remove_prefix(sizeof(Unsigned));
    return true;
}

}  // namespace quorvane::little_endian
