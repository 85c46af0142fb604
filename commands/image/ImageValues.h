// Whole numbers of a few bytes as an image records them, in either byte order: what pointers and
// fields hold, read by the pointer finder and by rebuild, and written by rebuild.
#pragma once

#include "korvane/LZSS.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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

// How far a negative base lies below 0, as an unsigned count: the lowest base's too, whose
// negation a signed number cannot hold.
inline std::uint64_t BelowZero(std::int64_t base) {
    return static_cast<std::uint64_t>(-(base + 1)) + 1;
}

// offset less base, what a pointer with that base counts from: nothing when base lies above
// offset. Exact for every offset and base, with no signed overflow.
inline std::optional<std::uint64_t> OffsetLessBase(std::uint64_t offset, std::int64_t base) {
    if (base >= 0) {
        const auto above = static_cast<std::uint64_t>(base);
        return offset >= above ? std::optional(offset - above) : std::nullopt;
    }
    std::uint64_t counted = 0;
    return __builtin_add_overflow(offset, BelowZero(base), &counted) ? std::nullopt
                                                                     : std::optional(counted);
}

// The offset a pointer holding value points at: value * unit + base, nothing when that lies below
// 0 or past what 64 bits hold.
inline std::optional<std::uint64_t> OffsetHeldBy(std::uint64_t value, std::uint64_t unit,
                                                 std::int64_t base) {
    std::uint64_t scaled = 0;
    if (__builtin_mul_overflow(value, unit, &scaled)) {
        return std::nullopt;
    }
    if (base < 0) {
        return scaled >= BelowZero(base) ? std::optional(scaled - BelowZero(base)) : std::nullopt;
    }
    std::uint64_t offset = 0;
    return __builtin_add_overflow(scaled, static_cast<std::uint64_t>(base), &offset)
               ? std::nullopt
               : std::optional(offset);
}

}  // namespace Commands
