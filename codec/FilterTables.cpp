// The builders of the block-start filter's tables.
#include "codec/FilterTables.h"

#include "codec/BlockFields.h"

namespace LZSS::Filter {

namespace {

using Bits::PeekGammaOrOverlong;

std::vector<std::uint16_t> MakeShortGammaTable() {
    constexpr std::uint32_t bitCount = ShortGammaEntry::Bits;
    std::vector<std::uint16_t> table(std::size_t{1} << bitCount);
    for (std::uint64_t bits = 0; bits < table.size(); ++bits) {
        const GammaCode code = PeekGammaOrOverlong(bits << (64 - bitCount));
        if (code.length <= bitCount) {
            table[bits] = ShortGammaEntry::Encode(code);
        }
    }
    return table;
}

std::vector<std::uint16_t> MakeLeadTable() {
    constexpr std::uint32_t bitCount = LeadEntry::Bits;
    std::vector<std::uint16_t> table(std::size_t{2} << bitCount);
    for (std::uint32_t afterMatch = 0; afterMatch <= 1; ++afterMatch) {
        for (std::uint32_t bits = 0; bits < (1u << bitCount); ++bits) {
            const GammaCode lead = PeekLead(std::uint64_t{bits} << (64 - bitCount), afterMatch);
            if (lead.length <= bitCount) {
                table[LeadEntry::Index(afterMatch, bits)] = LeadEntry::Encode(lead);
            }
        }
    }
    return table;
}

std::vector<std::uint32_t> MakeMatchTailTable() {
    constexpr std::uint32_t bitCount = MatchTailEntry::Bits;
    std::vector<std::uint32_t> table(std::size_t{1} << bitCount);
    for (std::uint64_t bits = 0; bits < table.size(); ++bits) {
        const std::uint64_t window = bits << (64 - bitCount);
        const GammaCode length = PeekGammaOrOverlong(window);
        const GammaCode lead = PeekLead(window << length.length, 1);
        const std::uint32_t used = length.length + lead.length;
        // Each code leaves room for the flag and a bit of the other, so in 13 bits it takes at
        // most 11 (a gamma code's length is odd): its value lies below 64 and fits its 7 bits.
        static_assert(bitCount <= 13);
        if (used <= bitCount) {
            table[bits] =
                MatchTailEntry::Encode({length.value + 2, lead.value, length.length, used});
        }
    }
    return table;
}

// What the first 16 bits of a bit stream tell by themselves: the position of the first match in
// them whose offset is not below its position (NoFault when there is none), and the last resume
// point before which every token lies wholly inside them, below position 255. Sizes and the
// literal area are not known here.
std::uint32_t ReadStreamStart(std::uint32_t first16) {
    constexpr std::uint32_t bitCount = StreamStartEntry::Bits;
    constexpr std::uint32_t noFault = StreamStartEntry::NoFault;
    const std::uint64_t window = std::uint64_t{first16} << (64 - bitCount);
    ResumePoint resume;
    ResumePoint done;  // the tokens read so far
    bool literalRun = true;
    for (;;) {
        const std::uint64_t rest = window << done.bits;
        ResumePoint next = done;
        if (literalRun) {
            const GammaCode run = PeekGammaOrOverlong(rest);
            next.bits += run.length;
            next.position += run.value;
            next.literals += run.value;
        } else {
            const std::uint32_t width = Bits::OffsetWidth(done.position);
            if (done.bits + width > bitCount) {
                return StreamStartEntry::Encode(noFault, resume);
            }
            if (rest >> (64 - width) >= done.position) {
                return StreamStartEntry::Encode(done.position, resume);
            }
            const GammaCode length = PeekGammaOrOverlong(rest << width);
            next.bits += width + length.length;
            next.position += length.value + 2;
        }
        if (next.bits > bitCount || next.position >= noFault) {
            return StreamStartEntry::Encode(noFault, resume);
        }
        done = next;
        if (literalRun) {
            // A match comes next.
            resume = done;
            literalRun = false;
            continue;
        }
        if (done.bits == bitCount) {
            return StreamStartEntry::Encode(noFault, resume);
        }
        // The flag: 1 for another match, 0 for a run.
        literalRun = ((window << done.bits) >> 63) == 0;
        done.bits += 1;
        if (!literalRun) {
            resume = done;
        }
    }
}

std::vector<std::uint32_t> MakeStreamStartTable() {
    std::vector<std::uint32_t> table(std::size_t{1} << StreamStartEntry::Bits);
    for (std::uint32_t bits = 0; bits < table.size(); ++bits) {
        table[bits] = ReadStreamStart(bits);
    }
    return table;
}

}  // namespace

const Tables& Tables::Get() {
    static const Tables tables{MakeStreamStartTable(), MakeShortGammaTable(), MakeLeadTable(),
                               MakeMatchTailTable()};
    return tables;
}

const std::vector<std::uint32_t>& MatchTails() {
    static const std::vector<std::uint32_t> table = MakeMatchTailTable();
    return table;
}

}  // namespace LZSS::Filter
