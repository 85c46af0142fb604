// The bytes a fuzz target's Target holds before an unpack, so that bytes the unpack did not write
// can be told apart from those it did. The pattern repeats every 251 bytes: no byte value, run or
// 256-byte period that an unpack is likely to produce matches it for long. It is made once and
// copied and compared whole, which keeps the per-run cost low under instrumentation.
#pragma once

#include "korvane/LZSS.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Fuzz {

inline const LZSS::ByteArray& UntouchedPattern() {
    static const LZSS::ByteArray pattern = [] {
        LZSS::ByteArray bytes(LZSS::MaxUnpackedSize + 1);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i % 251 * 167 + 89);
        }
        return bytes;
    }();
    return pattern;
}

// A Target of length bytes (at most 65536), exactly as long, holding the pattern.
inline LZSS::ByteArray UntouchedTarget(std::size_t length) {
    const LZSS::ByteArray& pattern = UntouchedPattern();
    return LZSS::ByteArray(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(length));
}

// True when target still holds the pattern from index from on.
inline bool UntouchedFrom(const LZSS::ByteArray& target, std::size_t from) {
    const auto start = static_cast<std::ptrdiff_t>(std::min(from, target.size()));
    return std::equal(target.begin() + start, target.end(), UntouchedPattern().begin() + start);
}

}  // namespace Fuzz
