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
// It needs neither the packer nor TLZ: a fuzzer of it links the reader alone.
#pragma once

#include "LZSS.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace LZSS {

// How to read a block: the two choices a block does not record, and for a block without a size
// header the unpacked size the reader is told.
struct BlockLayout {
    bool noSizeHeader = false;
    bool bigEndian = true;
    std::uint32_t unpackedSize = 0;  // blocks without a size header only
};

// The first rule a block breaks, in reading order.
enum class BlockFault : std::uint8_t {
    None,
    HeaderTooShort,             // fewer bytes than the header needs
    StreamOffsetTooSmall,       // S below 2: the literal area would have a negative length
    LiteralAreaOverSize,        // more literal bytes than the block unpacks to
    LiteralAreaPastEnd,         // the literal area reaches past the bytes available
    BitStreamPastEnd,           // a token needs bits past the bytes available
    LiteralRunPastLiteralArea,  // a literal run takes bytes past the literal area
    LiteralRunPastSize,         // a literal run reaches past the unpacked size
    MatchNotBelowPosition,      // a match copies from at or after its own position
    MatchPastSize,              // a match reaches past the unpacked size
    LiteralsLeftOver,           // the data is complete but literal bytes are left
    FillBitsNotZero,            // the free low bits of the last byte are not zero
};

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

// A fast first look for scans over whole images. Of the offsets of an image it rules out most of
// those at which no well-formed block with a size header, unpacking to at least minSize bytes,
// can start: by the header fields, and by the tokens that the first 16 bits of the bit stream
// hold, whose offsets must lie below their positions whatever follows them. It never rules out
// an offset at which InspectBlock finds such a block; those it keeps still need InspectBlock.
class BlockStartFilter {
public:
    BlockStartFilter(bool bigEndian, std::uint32_t minSize);

    // Bit i is set when a block may start at image[first + i], for i below count (at most 64).
    std::uint64_t Candidates(std::span<const std::uint8_t> image, std::size_t first,
                             std::size_t count) const noexcept;

private:
    // The first look: the header fields and the table of the first 16 bits, for every offset
    // without a branch on what the bytes hold (in noise each test passes or fails at random, and
    // mispredicted branches would cost more than the tests).
    std::uint64_t MayStart(std::span<const std::uint8_t> image, std::size_t first,
                           std::size_t count) const noexcept;
    // The second look, at the offsets MayStart kept: reads each block to its end by the rules
    // that decide most of them (every run and match within the data, runs within the literal
    // area, offsets below their positions, no token past the end).
    std::uint64_t Sift(std::span<const std::uint8_t> image, std::size_t first,
                       std::uint64_t candidates) const noexcept;

    bool bigEndian_;
    std::uint32_t minSize_;
    // For each value of a bit stream's first 16 bits: the position of a match in them that copies
    // from at or after itself, which rules out every block unpacking to more bytes than that;
    // 255 when they hold none (positions up to 254 are followed).
    std::vector<std::uint8_t> faultPosition_;
    // For the same values: where the tokens wholly inside the 16 bits end (position, literals
    // taken, bits used, next token's kind), so that the second look can start from there.
    std::vector<std::uint32_t> resume_;
    // For each value of the next 9 bits: the gamma code they start, as value << 4 | length, or 0
    // when the code is longer than 9 bits.
    std::vector<std::uint16_t> shortGamma_;
};

// What is wrong with the block, and where, in one sentence without a final period ("a match at
// position 37 copies from offset 41, which is not below its position"); "" when well formed.
// Byte indexes count from the block's first byte.
std::string FaultText(const BlockReport& report);

}  // namespace LZSS
