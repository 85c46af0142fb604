// Whole numbers of a few bytes as an image records them, in either byte order: what pointers and
// fields hold, read by the pointer finder and by rebuild, and written by rebuild.
#pragma once

#include "korvane/LZSS.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Commands {

// The whole number in width bytes at offset of image, in the byte order given.
inline std::uint64_t ValueInImage(std::span<const std::uint8_t> image, std::uint64_t offset,
                                  unsigned width, bool bigEndian) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned at = bigEndian ? i : width - 1 - i;
        value = value << 8 | image[static_cast<std::size_t>(offset) + at];
    }
    return value;
}

// value in width bytes, in the byte order given.
inline LZSS::ByteArray ValueBytes(std::uint64_t value, unsigned width, bool bigEndian) {
    LZSS::ByteArray bytes(width);
    for (unsigned i = 0; i < width; ++i) {
        bytes[bigEndian ? width - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

}  // namespace Commands
