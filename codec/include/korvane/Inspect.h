// Strict block inspection: reads one block the way the unpacker would, without producing its
// data, and reports its header fields, how many bytes it really uses and whether it is well
// formed. `info`, `scan` and `insert` are built on it.
//
// The unpacker forgives what does not change the data it produces: fill bits that are not zero,
// literal bytes that no run takes, a last run or match longer than the data. The inspector
// forgives nothing, so that a well-formed block is exactly the bytes a careful packer would
// write, its end is known to the byte, and a hit in a scan of an image is rarely noise.
//
// Empty data is no exception: its block holds a literal run of 0 bytes as the single bit 1, as
// the packer writes it, although the unpacker never needs to read that bit.
//
// It needs neither the packer nor TLZ: it links with the reader alone (lzss_reader).
#pragma once

#include "BlockFault.h"
#include "LZSS.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace LZSS {

// What inspection found. For a block that is not well formed the figures cover what was read
// before the fault: bitStreamBits and packedLength then say how far the reader got.
struct BlockReport {
    std::uint32_t headerLength = 0;  // 4 with a size header, 2 without
    std::uint32_t unpackedSize = 0;  // the size field, or the size given for a block without one
    std::uint32_t streamOffsetField = 0;  // S, as stored
    std::uint32_t literalCount = 0;       // N = S - 2 (0 when S is below 2)
    std::uint32_t bitStreamBits = 0;      // bits of the bit stream the tokens use
    std::uint32_t bitStreamBytes = 0;     // those bits rounded up to whole bytes
    std::uint32_t packedLength = 0;       // header + N + bitStreamBytes

    BlockFault fault = BlockFault::None;
    std::uint32_t faultPosition = 0;  // unpacked position at which the fault was found
    std::uint32_t faultByte = 0;      // index in the block of the byte holding the faulty item
    // The faulty item's own figure: the run length, the match offset or length (65536 for a
    // length code longer than any block holds), the literal bytes left over, or the bytes
    // available when the block ran out of them.
    std::uint32_t faultValue = 0;

    bool WellFormed() const noexcept { return fault == BlockFault::None; }
};

// Inspects the block at the start of bytes (bytes after the block are not looked at). Never
// reads outside bytes. Throws LimitError when a block without size header is given an unpacked
// size over 65535, which no block can have.
BlockReport InspectBlock(std::span<const std::uint8_t> bytes, const BlockLayout& layout);

// Where a reading stands just after one of the block's tokens (a literal run or a match): what
// a block of exactly this unpacked size would end with, had its reading stopped there.
struct TokenEnd {
    std::uint32_t position = 0;       // the bytes the tokens so far unpack to
    std::uint32_t literalsLeft = 0;   // of the literal area, not yet taken by a run
    std::size_t streamStart = 0;      // the bit stream's first byte in the block
    std::uint64_t bitStreamBits = 0;  // bits of the bit stream the tokens so far use
};

// The same, telling atTokenEnd of every token read before the reading ends (at the unpacked size
// or at a fault), in order. For the sizes of a block without size header (NoHeaderSizes.h).
BlockReport InspectBlock(std::span<const std::uint8_t> bytes, const BlockLayout& layout,
                         const std::function<void(const TokenEnd&)>& atTokenEnd);

// What is wrong with the block, and where, in one sentence without a final period ("a match at
// position 37 copies from offset 41, which is not below its position (byte 9)"); "" when well
// formed. Byte indexes count from the block's first byte.
std::string FaultText(const BlockReport& report);

}  // namespace LZSS
