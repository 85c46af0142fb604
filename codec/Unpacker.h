// The unpacker's steps, shared by LZSS::Unpack and TLZ::Decompress: reading the header, decoding
// the tokens, and wording a refusal. Internal to codec/.
#pragma once

#include "korvane/BlockFault.h"
#include "korvane/LZSS.h"

#include <cstdint>
#include <span>

namespace LZSS::Unpacking {

struct Header {
    std::uint32_t length;        // 4 with a size header, 2 without
    std::uint32_t unpackedSize;  // the size field, or the size given for a block without one
    std::uint32_t streamStart;   // index of the bit stream's first byte: S + 2, or S
};

// Reads the header of the block at the start of block. Throws CorruptBlockError when the block is
// shorter than its header and, for a block without size header, LimitError when givenSize is over
// 65535; the size field itself is not checked against a target here.
Header ReadHeader(std::span<const std::uint8_t> block, bool noSizeHeader, bool bigEndian,
                  std::uint64_t givenSize);

// Throws CodecError when the target's length cannot hold the unpacked size.
void RequireRoom(const Header& header, std::size_t targetLength);

// Where decoding stopped and what the token being read held then.
struct Outcome {
    BlockFault fault;  // None when the unpacked size was reached
    std::uint32_t position;
    // Stream bits read before the stop: all the bits of the tokens read, or, when the stop is a
    // gamma code too long for any block (longCode), the bits before that code.
    std::uint64_t readBits;
    std::uint32_t matchOffset;
    std::uint32_t matchLength;
    std::uint32_t runLength;  // for LiteralRunPastEnd: the run's length as coded
    bool longCode;            // the stop is at a gamma code too long for any block
};

// Decodes the tokens of a block whose unpacked size is not 0 into target, which holds at least
// that many bytes; never reads outside block or writes outside those bytes.
Outcome Decode(std::span<const std::uint8_t> block, const Header& header, std::uint8_t* target);

// Throws the CorruptBlockError that words a stop other than None.
[[noreturn]] void Refuse(const Outcome& outcome);

}  // namespace LZSS::Unpacking
