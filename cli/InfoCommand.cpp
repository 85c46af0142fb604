// korvane info: inspects the block at an offset of a file and tells its fields, where it ends and
// whether it is well formed. Exits with 1, after the report, when it is not. With --size auto it
// lists instead every size at which a block without size header is well formed there.
#include "cli/FileArguments.h"
#include "cli/Subcommand.h"
#include "codec/Inspect.h"
#include "commands/BlockAt.h"
#include "commands/CommandError.h"
#include "commands/Sentences.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

namespace Korvane {

namespace {

std::string TextReport(const Commands::InspectedBlock& b) {
    const LZSS::BlockReport& r = b.report;
    std::ostringstream out;
    out << "offset          " << Commands::OffsetText(b.offset) << '\n'
        << "layout          " << (b.layout.noSizeHeader ? "no size header" : "size header") << ", "
        << (b.layout.bigEndian ? "big-endian" : "little-endian") << '\n'
        << "unpacked size   " << r.unpackedSize
        << (b.layout.noSizeHeader ? " (given)" : " (size field)") << '\n';
    if (r.fault != LZSS::BlockFault::HeaderTooShort) {
        out << "stream offset   " << r.streamOffsetField << " ("
            << Commands::Counted(r.literalCount, "literal byte") << ")\n"
            << "bit stream      " << Commands::Counted(r.bitStreamBits, "bit") << ", "
            << Commands::Counted(r.bitStreamBytes, "byte") << '\n'
            << "packed length   " << r.packedLength << '\n'
            << "end offset      " << Commands::OffsetText(b.End()) << '\n';
    }
    if (r.WellFormed()) {
        out << "verdict         well formed\n";
        return out.str();
    }
    out << "verdict         not well formed: " << LZSS::FaultText(r) << '\n'
        << "fault at        " << Commands::OffsetText(b.FaultOffset()) << ", unpacked position "
        << r.faultPosition << '\n';
    if (r.fault != LZSS::BlockFault::LiteralsLeftOver &&
        r.fault != LZSS::BlockFault::FillBitsNotZero) {
        out << "                (the figures above cover what was read before the fault)\n";
    }
    return out.str();
}

std::string JsonReport(const Commands::InspectedBlock& b) {
    const LZSS::BlockReport& r = b.report;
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
    if (!r.WellFormed()) {
        out["fault"] = std::string(LZSS::FaultName(r.fault));
        out["fault_text"] = LZSS::FaultText(r);
        out["fault_offset"] = b.FaultOffset();
        out["fault_position"] = r.faultPosition;
    }
    return out.dump() + '\n';
}

// --size auto: the layout, then a table of every size, its packed length and end offset.
std::string TextReport(const Commands::SizesInFile& b) {
    std::ostringstream out;
    out << "offset          " << Commands::OffsetText(b.offset) << '\n'
        << "layout          no size header, " << (b.bigEndian ? "big-endian" : "little-endian")
        << '\n'
        << "well formed at  " << Commands::Counted(b.sizes.size(), "size")
        << (b.sizes.size() > 1 ? ", largest first" : "") << '\n';
    if (!b.sizes.empty()) {
        out << "  size  packed  end offset\n";
    }
    for (const LZSS::NoHeaderSize& size : b.sizes) {
        char figures[32];
        std::snprintf(figures, sizeof figures, "%6u  %6u  ", size.unpackedSize, size.packedLength);
        out << figures << Commands::OffsetText(b.offset + size.packedLength) << '\n';
    }
    return out.str();
}

std::string JsonReport(const Commands::SizesInFile& b) {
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

// korvane info --size auto: every size at which the bytes form a well-formed block without size
// header; exits with 1, after the report, when there is none.
void RunAutoSize(const InfoArguments& arguments) {
    const Commands::SizesInFile block =
        Commands::NoHeaderSizesInFile(arguments.input, arguments.offset, !arguments.little);
    Print(arguments.json ? JsonReport(block) : TextReport(block));
    if (block.sizes.empty()) {
        throw Commands::CommandError(
            Commands::NoSizeFitsText(block.offset, block.inputName, block.bigEndian));
    }
}

}  // namespace

void Run(const InfoArguments& arguments) {
    if (arguments.autoSize) {
        RunAutoSize(arguments);
        return;
    }
    LZSS::BlockLayout layout;
    layout.bigEndian = !arguments.little;
    if (arguments.size) {
        layout.noSizeHeader = true;
        layout.unpackedSize = *arguments.size;
    }
    const Commands::InspectedBlock block =
        Commands::InspectInFile(arguments.input, arguments.offset, layout);
    Print(arguments.json ? JsonReport(block) : TextReport(block));
    if (!block.report.WellFormed()) {
        throw Commands::CommandError(
            Commands::MalformedBlockText(block.offset, block.inputName, block.report));
    }
}

}  // namespace Korvane
