// NoHeaderSizes: a block read with the largest size passes every token that a block of a smaller
// size reads, in the same way, since a token's decoding depends on its position and not on the
// size; the size only decides where the reading must stop. So a block of size p is well formed
// exactly when the reading at the largest size ends a token at position p with the literal area
// used up and the rest of that token's last byte zero, before any fault. Empty data is the one
// exception: its literal run of 0 bytes is a token no larger block has, so size 0 is inspected
// on its own (one bit).
#include "codec/NoHeaderSizes.h"

#include "codec/BitReader.h"
#include "korvane/Inspect.h"

#include <algorithm>

namespace LZSS {

std::vector<NoHeaderSize> NoHeaderSizes(std::span<const std::uint8_t> bytes, bool bigEndian) {
    std::vector<NoHeaderSize> sizes;
    InspectBlock(bytes, {true, bigEndian, MaxUnpackedSize}, [&](const TokenEnd& end) {
        if (end.literalsLeft != 0) {
            return;
        }
        const auto usedInLastByte = static_cast<unsigned>(end.bitStreamBits & 7);
        const std::uint64_t fillBits =
            usedInLastByte == 0
                ? 0
                : Bits::WindowAt(bytes, std::uint64_t{end.streamStart} * 8 + end.bitStreamBits) >>
                      (56 + usedInLastByte);
        if (fillBits == 0) {
            sizes.push_back({end.position, static_cast<std::uint32_t>(
                                               end.streamStart + (end.bitStreamBits + 7) / 8)});
        }
    });
    std::ranges::reverse(sizes);
    if (const BlockReport empty = InspectBlock(bytes, {true, bigEndian, 0}); empty.WellFormed()) {
        sizes.push_back({0, empty.packedLength});
    }
    return sizes;
}

}  // namespace LZSS
