// The sizes a block without size header may have. Nothing in such a block says how much it
// unpacks to, and more than one size can make its bytes well formed: a reading may stop after
// any token at which the literal area is used up and the last byte's remaining bits are zero.
#pragma once

#include "korvane/LZSS.h"

#include <cstdint>
#include <span>
#include <vector>

namespace LZSS {

struct NoHeaderSize {
    std::uint32_t unpackedSize = 0;
    std::uint32_t packedLength = 0;  // the bytes the block uses at that size
    bool operator==(const NoHeaderSize&) const = default;
};

// Every unpacked size at which the bytes form a well-formed block without size header in the
// given byte order (as InspectBlock judges it at that size), largest first, with the packed
// length at each; empty when there is none. One reading of the block, as if its size were the
// largest a block has, notes each token after which a block of that size would end well, so that
// the cost is that of one inspection, not one for each size. Never reads outside bytes.
std::vector<NoHeaderSize> NoHeaderSizes(std::span<const std::uint8_t> bytes, bool bigEndian);

}  // namespace LZSS
