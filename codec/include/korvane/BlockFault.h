// The rules a block can break, each with the short name scripts read and the sentence users read.
// The inspector reports them, the unpacker words its refusals with them and the command line
// names them: one table holds all three.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace LZSS {

// The first rule a block breaks, in reading order. The inspector reports every fault up to
// FillBitsNotZero; the last two are the unpacker's own, which forgives more.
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
    GammaCodeTooLong,           // a length code is longer than any block holds
    LiteralRunPastEnd,          // a literal run takes bytes past the end of the bytes available
};

// The figures a fault's sentence names.
struct FaultFigures {
    std::uint32_t position = 0;  // unpacked position at which the fault was found
    std::uint32_t value = 0;     // the faulty item's own figure (see BlockReport::faultValue)
    std::uint32_t headerLength = 0;
    std::uint32_t literalCount = 0;
    std::uint32_t unpackedSize = 0;
    // How many bytes the block was read from, when the sentence is to count them; without it a
    // sentence says "the packed data".
    std::optional<std::uint32_t> available;
};

// "match_not_below_position"; "none" for None.
std::string_view FaultName(BlockFault fault);

// What is wrong, in one sentence without a final period and without the byte it is found at
// ("a match at position 37 copies from offset 41, which is not below its position"); "" for None.
std::string FaultSentence(BlockFault fault, const FaultFigures& figures);

// True when the fault is found at one byte of the block that a message may point to: all but
// None and HeaderTooShort.
bool FaultHasByte(BlockFault fault);

}  // namespace LZSS
