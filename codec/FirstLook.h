// The block-start filter's first look: the header fields and the table of the stream's first 16
// bits, for every offset, without a branch on what the bytes hold (in noise each test passes or
// fails at random, and mispredicted branches would cost more than the tests). It fills a handoff
// for every offset it keeps, so that the walks after it read neither the header nor the table
// again. For offsets whose every byte it reads lies in the image, the rules run without a bounds
// test; near the image's end, with every read checked. Inlined into both ways of the filter.
// Internal to codec/.
#pragma once

#include "codec/BlockFields.h"
#include "codec/CpuFeatures.h"
#include "codec/FilterTables.h"
#include "korvane/LZSS.h"

#include <algorithm>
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
    static constexpr std::uint32_t SizeShift = 16;
    static constexpr std::uint32_t StreamOffsetMask = 0xFFFF;

    static constexpr std::uint32_t Encode(std::uint32_t size, std::uint32_t streamOffset) {
        return size << SizeShift | streamOffset;
    }
    static constexpr std::uint32_t Size(std::uint32_t entry) { return entry >> SizeShift; }
    static constexpr std::uint32_t StreamOffset(std::uint32_t entry) {
        return entry & StreamOffsetMask;
    }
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

namespace Portable {

template <bool BigEndian>
std::uint32_t FieldAt(const std::uint8_t* at) noexcept {
    return BigEndian ? std::uint32_t{at[0]} << 8 | at[1] : std::uint32_t{at[1]} << 8 | at[0];
}

// The first look for count offsets from first whose every byte it reads lies in the image, as
// for all but the last 64 KiB of it: the rules without a bounds test, in the byte order fixed at
// compile time, so that one offset costs a few instructions.
template <bool BigEndian>
std::uint64_t FirstLookInside(const std::uint8_t* first, std::size_t count, std::uint32_t minSize,
                              const std::uint32_t* streamStarts, std::uint32_t* headers,
                              std::uint32_t* starts) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = first + i;
        const std::uint32_t size = FieldAt<BigEndian>(at);
        const std::uint32_t streamOffset = FieldAt<BigEndian>(at + 2);
        const std::uint8_t* stream = at + 2 + streamOffset;
        const std::uint32_t entry = streamStarts[std::uint32_t{stream[0]} << 8 | stream[1]];
        headers[i] = HeaderFieldsEntry::Encode(size, streamOffset);
        starts[i] = entry;
        const std::uint32_t keep =
            static_cast<std::uint32_t>(size >= minSize) &
            static_cast<std::uint32_t>(streamOffset - 2 <= size) &
            static_cast<std::uint32_t>(size <= StreamStartEntry::LargestSize(entry));
        mask |= std::uint64_t{keep} << i;
    }
    return mask;
}

// Near the end: every read checked, bytes past the end read as zeros.
inline std::uint64_t FirstLookNearEnd(std::span<const std::uint8_t> image, std::size_t first,
                                      std::size_t count, const FirstLookRules& rules,
                                      const std::uint32_t* streamStarts,
                                      Handoff& handoff) noexcept {
    const std::size_t length = image.size();
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count && first + i + SizeHeaderLength <= length; ++i) {
        const std::size_t at = first + i;
        const std::uint32_t size = Bits::ReadField(image, at, rules.bigEndian);
        const std::uint32_t streamOffset = Bits::ReadField(image, at + 2, rules.bigEndian);
        const std::size_t streamAt = at + 2 + streamOffset;
        // S - 2 wraps around for S below 2, which then fails the literal count test too.
        const std::uint32_t headerHolds = static_cast<std::uint32_t>(size >= rules.minSize) &
                                          static_cast<std::uint32_t>(streamOffset - 2 <= size) &
                                          static_cast<std::uint32_t>(streamAt <= length);
        // The stream's first two bytes, zero past the end: a token that needs them fails there
        // anyway. The index is clamped and the byte masked, so that nothing is read past the end.
        const auto byteAt = [&](std::size_t index) {
            const std::uint32_t inside = 0u - static_cast<std::uint32_t>(index < length);
            return image[std::min(index, length - 1)] & inside;
        };
        const std::uint32_t high = byteAt(streamAt);
        const std::uint32_t low = byteAt(streamAt + 1);
        handoff.headers[i] = HeaderFieldsEntry::Encode(size, streamOffset);
        handoff.starts[i] = streamStarts[high << 8 | low];
        const std::uint32_t keep =
            headerHolds &
            static_cast<std::uint32_t>(size <= StreamStartEntry::LargestSize(handoff.starts[i]));
        mask |= std::uint64_t{keep} << i;
    }
    return mask;
}

}  // namespace Portable

// Bit i is set when offset first + i (i below count, at most 64) passes the first look; fills
// handoff for those. Reads only inside image.
inline std::uint64_t FirstLookPortable(std::span<const std::uint8_t> image, std::size_t first,
                                       std::size_t count, const FirstLookRules& rules,
                                       const Tables& tables, Handoff& handoff) noexcept {
    const std::uint32_t* streamStarts = tables.streamStarts.data();
    if (first + count + FirstLookReach <= image.size()) {
        return rules.bigEndian
                   ? Portable::FirstLookInside<true>(image.data() + first, count, rules.minSize,
                                                     streamStarts, handoff.headers.data(),
                                                     handoff.starts.data())
                   : Portable::FirstLookInside<false>(image.data() + first, count, rules.minSize,
                                                      streamStarts, handoff.headers.data(),
                                                      handoff.starts.data());
    }
    return Portable::FirstLookNearEnd(image, first, count, rules, streamStarts, handoff);
}

// The same with AVX2, eight offsets at once: codec/x86/FirstLookAvx2.h.

}  // namespace LZSS::Filter
