// The table of block faults.
#include "korvane/BlockFault.h"

#include "codec/ByteCount.h"
#include "korvane/LZSS.h"

#include <array>

namespace LZSS {

// Turns a BlockFault into words: a short fixed name, and a sentence filled in from a FaultFigures.
// FaultName and FaultSentence both go through RowOf, which uses the fault's number as an index
// into Rows, so the rows must stay in the enum's order; a compile-time check holds them to it.
// Each row's function reads just the figures its wording needs, and the caller has to set those
// beforehand. The sentences start in lower case and have no full stop, so that a caller can put a
// prefix such as "Corrupt block: " before them.
CorruptBlockError::CorruptBlockError(const std::string& what, std::uint32_t position)
    : CodecError(what), position_(position) {}

namespace {

// A length as read; a code longer than any block holds stands for more than the largest one.
std::string LengthText(std::uint32_t length) {
    // OverlongValue, MaxUnpackedSize + 1, stands for a code that was too long and not for a length
    // read, so it must not be printed as a number. MaxUnpackedSize itself still prints exactly.
    return length > MaxUnpackedSize ? "more than " + ByteCount(MaxUnpackedSize) : ByteCount(length);
}

std::string At(const FaultFigures& f) { return " at position " + std::to_string(f.position); }

// "the 7 bytes available", or "the packed data" when they are not to be counted.
std::string TheBytes(const FaultFigures& f) {
    // Tests whether a count is present, not its value: a count of 0 is still printed.
    return f.available ? "the " + ByteCount(*f.available) + " available" : "the packed data";
}

struct FaultRow {
    BlockFault fault;
    std::string_view name;
    // A plain function pointer: the lambdas below capture nothing and convert to it, which lets
    // Rows be constexpr.
    std::string (*sentence)(const FaultFigures&);
};

// In the order of BlockFault, one row for each.
constexpr std::array<FaultRow, 14> Rows{{
    {BlockFault::None, "none",
     [](const FaultFigures&) {
         return std::string();
     }},
    {BlockFault::HeaderTooShort, "header_too_short",
     [](const FaultFigures& f) {
         // Here value is the number of bytes found, and the verb follows it: 1 takes "is", 0 or 3
         // "are". Other rows use value for a run length, a match offset or a leftover count.
         return ByteCount(f.value) + (f.value == 1 ? " is" : " are") + " too few for the " +
                std::to_string(f.headerLength) + "-byte header";
     }},
    {BlockFault::StreamOffsetTooSmall, "stream_offset_too_small",
     [](const FaultFigures& f) {
         return "the stream offset field holds " + std::to_string(f.value) +
                ", below the least value 2";
     }},
    {BlockFault::LiteralAreaOverSize, "literal_area_over_size",
     [](const FaultFigures& f) {
         return "the literal area of " + ByteCount(f.literalCount) +
                " is larger than the unpacked size of " + ByteCount(f.unpackedSize);
     }},
    {BlockFault::LiteralAreaPastEnd, "literal_area_past_end",
     [](const FaultFigures& f) {
         return "the literal area of " + ByteCount(f.literalCount) + " reaches past the end of " +
                TheBytes(f);
     }},
    {BlockFault::BitStreamPastEnd, "bit_stream_past_end",
     [](const FaultFigures& f) {
         return "the bit stream runs past the end of " + TheBytes(f) + At(f);
     }},
    {BlockFault::LiteralRunPastLiteralArea, "literal_run_past_literal_area",
     [](const FaultFigures& f) {
         return "a literal run of " + LengthText(f.value) + At(f) +
                " takes bytes past the end of the literal area of " + ByteCount(f.literalCount);
     }},
    {BlockFault::LiteralRunPastSize, "literal_run_past_size",
     [](const FaultFigures& f) {
         return "a literal run of " + LengthText(f.value) + At(f) +
                " reaches past the unpacked size of " + ByteCount(f.unpackedSize);
     }},
    {BlockFault::MatchNotBelowPosition, "match_not_below_position",
     [](const FaultFigures& f) {
         // At position 5 an offset is 3 bits wide, so 5 to 7 can be read though only 0 to 4 lie
         // below the position.
         return "a match" + At(f) + " copies from offset " + std::to_string(f.value) +
                ", which is not below its position";
     }},
    {BlockFault::MatchPastSize, "match_past_size",
     [](const FaultFigures& f) {
         return "a match of " + LengthText(f.value) + At(f) +
                " reaches past the unpacked size of " + ByteCount(f.unpackedSize);
     }},
    {BlockFault::LiteralsLeftOver, "literals_left_over",
     [](const FaultFigures& f) {
         return "the data is complete with " + ByteCount(f.value) +
                " of the literal area left over";
     }},
    {BlockFault::FillBitsNotZero, "fill_bits_not_zero",
     [](const FaultFigures&) {
         return std::string("the fill bits after the last token are not zero");
     }},
    {BlockFault::GammaCodeTooLong, "gamma_code_too_long",
     [](const FaultFigures& f) {
         // Gives no length, because ReadGamma sets only the position when it reports this fault.
         return "a gamma code" + At(f) + " is longer than any block holds";
     }},
    {BlockFault::LiteralRunPastEnd, "literal_run_past_end",
     [](const FaultFigures& f) {
         return "a literal run of " + LengthText(f.value) + At(f) + " reaches past the end of " +
                TheBytes(f);
     }},
}};

constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        // Also catches a forgotten row: the array's unfilled last entry would hold fault 0 at
        // index 13. The loop covers rows, not enumerators, so a BlockFault added at the end needs
        // the array size raised too.
        if (static_cast<std::size_t>(Rows[i].fault) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InEnumOrder(), "one row for each BlockFault, in its order");

// The index is not checked, so fault must be a declared enumerator.
const FaultRow& RowOf(BlockFault fault) { return Rows[static_cast<std::size_t>(fault)]; }

}  // namespace

std::string_view FaultName(BlockFault fault) { return RowOf(fault).name; }

std::string FaultSentence(BlockFault fault, const FaultFigures& figures) {
    return RowOf(fault).sentence(figures);
}

bool FaultHasByte(BlockFault fault) {
    // A new BlockFault counts as having a byte unless it is excluded here.
    return fault != BlockFault::None && fault != BlockFault::HeaderTooShort;
}

}  // namespace LZSS
