// The block-start filter's lookup tables and the layout of their entries. The tables depend on
// nothing but the format, so the program builds them once, the first time a filter asks, and
// every filter shares them. Each entry layout has one encoder (used by the table's builder) and
// one decoder (used by the first look and the walks). Internal to codec/.
#pragma once

#include "codec/BitReader.h"
#include "korvane/LZSS.h"

#include <cstdint>
#include <vector>

namespace LZSS::Filter {

using Bits::GammaCode;

// ---- Short gamma codes: the codes of up to 9 bits, which are nearly all codes in noise, from a
// table of 512 entries, as value << 4 | length, or 0 when the code is longer than 9 bits.
struct ShortGammaEntry {
    static constexpr std::uint32_t Bits = 9;

    static constexpr std::uint16_t Encode(GammaCode code) {
        return static_cast<std::uint16_t>(code.value << 4 | code.length);
    }
    // The code an entry stands for (none for the entry 0).
    static constexpr GammaCode Decode(std::uint32_t entry) { return {entry >> 4, entry & 15}; }
};

// ---- Leads: what starts a walk's step. After a match its flag, and the literal run when the
// flag (or the stream's start) asks for one. A table gives both from the next 10 bits and whether
// a match's flag comes first, as the run's value and the bits they take (a flag of 1 alone: value
// 0 and 1 bit), or 0 when the run's code is longer than the table reads.
struct LeadEntry {
    static constexpr std::uint32_t Bits = 10;

    // The table's index for the next bits, after a match (afterMatch 1) or at the stream's start.
    static constexpr std::uint32_t Index(std::uint32_t afterMatch, std::uint32_t nextBits) {
        return afterMatch << Bits | nextBits;
    }
    static constexpr std::uint16_t Encode(GammaCode lead) {
        return static_cast<std::uint16_t>(lead.value << 5 | lead.length);
    }
    static constexpr GammaCode Decode(std::uint32_t entry) { return {entry >> 5, entry & 31}; }
};

// The lead at the top of window, read without a table: after a match (afterMatch 1) its flag and
// the literal run when the flag asks for one, or the stream's first run (afterMatch 0). Gives
// the run's value (0 when another match follows) and the bits the lead takes.
inline GammaCode PeekLead(std::uint64_t window, std::uint32_t afterMatch) noexcept {
    if (afterMatch != 0 && (window >> 63) != 0) {
        return {0, 1};
    }
    const GammaCode run = Bits::PeekGammaOrOverlong(window << afterMatch);
    return {run.value, afterMatch + run.length};
}

// ---- Match tails: what follows a match's offset. Its length code, then the flag and, when the
// flag asks for one, the literal run. A table gives all three from the next 13 bits, so that a
// walk's step reads a whole match and the run after it with one lookup. An entry holds the
// length + 2 (the match's bytes), the run's value (0 when another match follows), the length
// code's bits and the bits of all three; it is 0 when they take more than the 13 bits.
struct MatchTailEntry {
    static constexpr std::uint32_t Bits = 13;

    struct Fields {
        std::uint32_t matchBytes;
        std::uint32_t run;
        std::uint32_t lengthBits;
        std::uint32_t bits;
    };

    static constexpr std::uint32_t FieldMask = 0x7F;
    static constexpr std::uint32_t RunShift = 7;
    static constexpr std::uint32_t LengthBitsShift = 14;
    static constexpr std::uint32_t BitsShift = 18;

    static constexpr std::uint32_t Encode(const Fields& f) {
        return f.matchBytes | f.run << RunShift | f.lengthBits << LengthBitsShift |
               f.bits << BitsShift;
    }
    // The decoder, one field at a time: a step needs some of them only on some paths.
    static constexpr std::uint32_t MatchBytes(std::uint32_t entry) { return entry & FieldMask; }
    static constexpr std::uint32_t Run(std::uint32_t entry) {
        return entry >> RunShift & FieldMask;
    }
    static constexpr std::uint32_t LengthBits(std::uint32_t entry) {
        return entry >> LengthBitsShift & 0xF;
    }
    static constexpr std::uint32_t AllBits(std::uint32_t entry) { return entry >> BitsShift; }
};

// ---- Stream starts: for each value of a bit stream's first 16 bits, what they tell by
// themselves, in one entry so that the first look and the walk after it read one place. In the
// top 8 bits the position of a match in them that copies from at or after itself (no larger
// block can read past it; NoFault when they hold none, positions up to 254 being followed), and
// below them the last resume point before which every token lies wholly inside the 16 bits, so
// that the walk can start there.

// Where a walk may take up a block's tokens: at a match, before its offset (the literal run or
// the flag before it read).
struct ResumePoint {
    std::uint32_t position = 0;
    std::uint32_t literals = 0;
    std::uint32_t bits = 0;
};

struct StreamStartEntry {
    static constexpr std::uint32_t Bits = 16;
    static constexpr std::uint32_t NoFault = 255;
    static constexpr std::uint32_t FaultShift = 24;

    // The resume point's fields: position and literals in a byte each, bits in five.
    static constexpr std::uint32_t ByteMask = 0xFF;
    static constexpr std::uint32_t LiteralsShift = 8;
    static constexpr std::uint32_t BitsShift = 16;
    static constexpr std::uint32_t BitsMask = 0x1F;

    static constexpr std::uint32_t Encode(std::uint32_t faultPosition, const ResumePoint& resume) {
        return resume.position | resume.literals << LiteralsShift | resume.bits << BitsShift |
               faultPosition << FaultShift;
    }
    static constexpr ResumePoint Resume(std::uint32_t entry) {
        return {entry & ByteMask, entry >> LiteralsShift & ByteMask, entry >> BitsShift & BitsMask};
    }
    // The largest size of a block whose stream starts as the entry says: the position of the
    // match that copies from at or after itself, or any size when there is none.
    static constexpr std::uint32_t LargestSize(std::uint32_t entry) {
        const std::uint32_t fault = entry >> FaultShift;
        return fault == NoFault ? MaxUnpackedSize : fault;
    }
};

// The four tables, built once for the program.
struct Tables {
    std::vector<std::uint32_t> streamStarts;  // StreamStartEntry, by the stream's first 16 bits
    std::vector<std::uint16_t> shortGamma;    // ShortGammaEntry, by the next 9 bits
    std::vector<std::uint16_t> leads;         // LeadEntry, by LeadEntry::Index
    std::vector<std::uint32_t> matchTails;    // MatchTailEntry, by the 13 bits after an offset

    // The program's tables, built the first time they are asked for.
    static const Tables& Get();
};

// The match tail table alone, as the unpacker reads a match by it: built the first time it is
// asked for, without the filter's larger tables.
const std::vector<std::uint32_t>& MatchTails();

}  // namespace LZSS::Filter
