// How many bytes two places of one input have in common. Internal to codec/.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace LZSS {

// The number of bytes the suffixes of data at a and b have in common, known to be at least
// `known`. Eight bytes at a time while both have eight left: the first differing byte is the
// first in memory order with a bit set in the XOR of the two loads.
inline std::uint32_t CommonPrefix(std::span<const std::uint8_t> data, std::uint32_t a,
                                  std::uint32_t b, std::uint32_t known) {
    const auto n = static_cast<std::uint32_t>(data.size());
    std::uint32_t shared = known;
    while (std::max(a, b) + shared + 8 <= n) {
        std::uint64_t wordA;
        std::uint64_t wordB;
        std::memcpy(&wordA, data.data() + a + shared, 8);
        std::memcpy(&wordB, data.data() + b + shared, 8);
        if (wordA != wordB) {
            const std::uint64_t differ = wordA ^ wordB;
            const int equalBits = std::endian::native == std::endian::little
                                      ? std::countr_zero(differ)
                                      : std::countl_zero(differ);
            return shared + static_cast<std::uint32_t>(equalBits) / 8;
        }
        shared += 8;
    }
    while (std::max(a, b) + shared < n && data[a + shared] == data[b + shared]) {
        ++shared;
    }
    return shared;
}

}  // namespace LZSS
