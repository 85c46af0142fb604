// info's report, for people and for scripts, rendered here and nowhere else.
#include "commands/info/InfoReport.h"

#include "commands/common/Sentences.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

namespace Commands {

// Turns the result of inspecting a block into a report, either as aligned text lines or as one
// JSON object, and returns it as a complete string ending in a newline. One overloaded pair takes
// a single inspected block, the other the list of sizes found for a block without size header.
// Nothing is computed here beyond end offsets, and no state is kept between calls. Text and JSON
// read the same fields, so a figure added to one usually belongs in the other.
std::string InfoText(const InspectedBlock& b) {
    const LZSS::BlockReport& r = b.report;
    std::ostringstream out;
    out << "offset          " << OffsetText(b.offset) << '\n'
        << "layout          " << (b.layout.noSizeHeader ? "no size header" : "size header") << ", "
        << (b.layout.bigEndian ? "big-endian" : "little-endian") << '\n'
        << "unpacked size   " << r.unpackedSize
        << (b.layout.noSizeHeader ? " (given)" : " (size field)") << '\n';
    // With a header too short these four lines are left out, while InfoJson keeps the matching
    // keys whatever the fault.
    if (r.fault != LZSS::BlockFault::HeaderTooShort) {
        out << "stream offset   " << r.streamOffsetField << " ("
            << Counted(r.literalCount, "literal byte") << ")\n"
            << "bit stream      " << Counted(r.bitStreamBits, "bit") << ", "
            << Counted(r.bitStreamBytes, "byte") << '\n'
            << "packed length   " << r.packedLength << '\n'
            << "end offset      " << OffsetText(b.End()) << '\n';
    }
    if (r.WellFormed()) {
        out << "verdict         well formed\n";
        return out.str();
    }
    out << "verdict         not well formed: " << LZSS::FaultText(r) << '\n'
        << "fault at        " << OffsetText(b.FaultOffset()) << ", unpacked position "
        << r.faultPosition << '\n';
    if (r.fault != LZSS::BlockFault::LiteralsLeftOver &&
        r.fault != LZSS::BlockFault::FillBitsNotZero) {
        out << "                (the figures above cover what was read before the fault)\n";
    }
    return out.str();
}

std::string InfoJson(const InspectedBlock& b) {
    const LZSS::BlockReport& r = b.report;
    // A default nlohmann object sorts its keys, so the output is alphabetical and not in the order
    // listed here.
    nlohmann::json out = {
        {"offset", b.offset},
        {"size_header", !b.layout.noSizeHeader},
        {"big_endian", b.layout.bigEndian},
        {"size", r.unpackedSize},
        {"stream_offset", r.streamOffsetField},
        {"literals", r.literalCount},
        {"bit_stream_bits", r.bitStreamBits},
        {"bit_stream_bytes", r.bitStreamBytes},
        {"packed", r.packedLength},
        {"end", b.End()},
        {"well_formed", r.WellFormed()},
    };
    // Scripts must test "well_formed" before reading these keys, which are absent from a
    // well-formed block's object.
    if (!r.WellFormed()) {
        out["fault"] = std::string(LZSS::FaultName(r.fault));
        out["fault_text"] = LZSS::FaultText(r);
        out["fault_offset"] = b.FaultOffset();
        out["fault_position"] = r.faultPosition;
    }
    return out.dump() + '\n';
}

// info --size auto: the layout, then a table of every size, its packed length and end offset.
std::string InfoText(const SizesInFile& b) {
    std::ostringstream out;
    out << "offset          " << OffsetText(b.offset) << '\n'
        << "layout          no size header, " << (b.bigEndian ? "big-endian" : "little-endian")
        << '\n'
        << "well formed at  " << Counted(b.sizes.size(), "size")
        << (b.sizes.size() > 1 ? ", largest first" : "") << '\n';
    if (!b.sizes.empty()) {
        out << "  size  packed  end offset\n";
    }
    // Rows follow the order of b.sizes; nothing sorts them here, so "largest first" above relies
    // on whoever filled the list.
    for (const LZSS::NoHeaderSize& size : b.sizes) {
        // Two 32-bit numbers of at most 10 digits, two double spaces and the terminator take 25
        // bytes, so 32 are enough.
        char figures[32];
        std::snprintf(figures, sizeof figures, "%6u  %6u  ", size.unpackedSize, size.packedLength);
        out << figures << OffsetText(b.offset + size.packedLength) << '\n';
    }
    return out.str();
}

std::string InfoJson(const SizesInFile& b) {
    // Made an array explicitly, so that an empty list is written as [] and not as null.
    nlohmann::json sizes = nlohmann::json::array();
    for (const LZSS::NoHeaderSize& size : b.sizes) {
        sizes.push_back({{"size", size.unpackedSize},
                         {"packed", size.packedLength},
                         {"end", b.offset + size.packedLength}});
    }
    const nlohmann::json out = {
        {"offset", b.offset},
        {"size_header", false},
        {"big_endian", b.bigEndian},
        {"sizes", sizes},
    };
    return out.dump() + '\n';
}

}  // namespace Commands
