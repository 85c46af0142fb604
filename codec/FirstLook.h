// The block-start filter's first look: the header fields and the table of the stream's first 16
// bits, for every offset, without a branch on what the bytes hold (in noise each test passes or
// fails at random, and mispredicted branches would cost more than the tests). It fills a handoff
// for every offset it keeps, so that the walks after it read neither the header nor the table
// again. Internal to codec/.
#pragma once

#include "codec/CpuFeatures.h"
#include "codec/FilterTables.h"
#include "codec/LZSS.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace LZSS::Filter {

// The bytes the first look reads from an offset on: the header, up to 65535 literal bytes after
// the stream offset field, and the stream's first two bytes.
inline constexpr std::size_t FirstLookReach = SizeHeaderLength + 0xFFFF;

// The header's two fields as the first look hands them to the walks: size << 16 | stream offset
// field (the AVX2 first look builds the same layout by a shuffle).
struct HeaderFieldsEntry {
    static constexpr std::uint32_t Encode(std::uint32_t size, std::uint32_t streamOffset) {
        return size << 16 | streamOffset;
    }
    static constexpr std::uint32_t Size(std::uint32_t entry) { return entry >> 16; }
    static constexpr std::uint32_t StreamOffset(std::uint32_t entry) { return entry & 0xFFFF; }
};

// What the first look hands to the walks for offset first + i: the header's fields and the
// entry of the table of stream starts for the stream's first bits.
struct Handoff {
    std::array<std::uint32_t, 64> headers;
    std::array<std::uint32_t, 64> starts;
};

// The rules of the first look for a block of the byte order with a size header that unpacks to
// at least minSize bytes: minSize <= size, 2 <= S <= size + 2, the stream's start in the image,
// and no match in the stream's first 16 bits that copies from at or after itself below the size.
struct FirstLookRules {
    bool bigEndian;
    std::uint32_t minSize;
};

// Bit i is set when offset first + i (i below count, at most 64) passes the first look; fills
// handoff for those. Reads only inside image.
std::uint64_t FirstLookPortable(std::span<const std::uint8_t> image, std::size_t first,
                                std::size_t count, const FirstLookRules& rules,
                                const Tables& tables, Handoff& handoff) noexcept;

#ifdef KORVANE_X86_PATHS
// The same with AVX2, eight offsets at once, where it can: count a multiple of 8 and
// FirstLookReach + 8 bytes from each offset inside image; the portable look elsewhere.
std::uint64_t FirstLookAvx2(std::span<const std::uint8_t> image, std::size_t first,
                            std::size_t count, const FirstLookRules& rules, const Tables& tables,
                            Handoff& handoff) noexcept;
#endif

}  // namespace LZSS::Filter
