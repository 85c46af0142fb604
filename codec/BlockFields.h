// A block's fixed fields: its 16-bit header fields in the block's byte order, the header's
// length, the unpacked sizes a block can have, and the width of a match offset at a position.
// The unpacker, the inspector, the scan filter and the packer all take them from here. Internal
// to codec/.
#pragma once

#include "codec/ByteCount.h"
#include "korvane/LZSS.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace LZSS::Bits {

// The 16-bit field at bytes[at], bytes[at + 1] in the block's byte order.
inline std::uint32_t ReadField(std::span<const std::uint8_t> bytes, std::size_t at,
                               bool bigEndian) {
    const std::uint32_t first = bytes[at];
    const std::uint32_t second = bytes[at + 1];
    return bigEndian ? first << 8 | second : second << 8 | first;
}

// Stores the low 16 bits of value at at[0], at[1] in the block's byte order.
inline void StoreField(std::uint8_t* at, std::uint32_t value, bool bigEndian) {
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value);
    at[0] = bigEndian ? high : low;
    at[1] = bigEndian ? low : high;
}

inline std::uint32_t HeaderLength(bool noSizeHeader) {
    return noSizeHeader ? NoSizeHeaderLength : SizeHeaderLength;
}

// Throws LimitError for an unpacked size no block can have.
inline void RequireUnpackableSize(std::uint64_t unpackedSize) {
    if (unpackedSize > MaxUnpackedSize) {
        throw LimitError("An unpacked size of " + ByteCount(unpackedSize) +
                         " is over the block limit of " + ByteCount(MaxUnpackedSize));
    }
}

// The width of a match offset at position p: the number of significant bits of p, defined for p
// up to 65535.
constexpr std::uint32_t OffsetWidth(std::uint32_t p) noexcept {
    return static_cast<std::uint32_t>(std::bit_width(p));
}

}  // namespace LZSS::Bits
