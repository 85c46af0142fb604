// The reports of info, scan and rebuild, for people and for scripts: the one unit besides the
// manifest that renders JSON, so that the JSON library is compiled once for them.
#include "commands/Reports.h"

#include "commands/Sentences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace Commands {

// Builds the text from top to bottom and leaves early for a well-formed block, so whatever follows
// the verdict concerns faults alone.
std::string InfoText(const InspectedBlock& b) {
    const LZSS::BlockReport& r = b.report;
    std::ostringstream out;
    out << "offset          " << OffsetText(b.offset) << '\n'
        << "layout          " << (b.layout.noSizeHeader ? "no size header" : "size header") << ", "
        << (b.layout.bigEndian ? "big-endian" : "little-endian") << '\n'
        << "unpacked size   " << r.unpackedSize
        << (b.layout.noSizeHeader ? " (given)" : " (size field)") << '\n';
    // With the header cut short, the stream figures and the end offset are left out, and the
    // verdict follows the unpacked size directly.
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
    // These two faults go without the note about partial figures; every other fault gets it, a
    // header cut short included.
    if (r.fault != LZSS::BlockFault::LiteralsLeftOver &&
        r.fault != LZSS::BlockFault::FillBitsNotZero) {
        out << "                (the figures above cover what was read before the fault)\n";
    }
    return out.str();
}

// Unlike the text, this writes the stream figures even when the header is too short, so a script
// should look at "well_formed" and "fault" before it relies on them. nlohmann::json sorts its
// keys, so the output does not follow the order of the list below.
std::string InfoJson(const InspectedBlock& b) {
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
    // The fault keys are absent, not null, for a well-formed block.
    if (!r.WellFormed()) {
        out["fault"] = std::string(LZSS::FaultName(r.fault));
        out["fault_text"] = LZSS::FaultText(r);
        out["fault_offset"] = b.FaultOffset();
        out["fault_position"] = r.faultPosition;
    }
    // Without an indent, dump gives a single line, and the newline ends it.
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
    // With no sizes, the count line stands alone, without a column heading.
    if (!b.sizes.empty()) {
        out << "  size  packed  end offset\n";
    }
    // The sizes are printed in the order they come. Nothing sorts them here, so "largest first"
    // above relies on the caller having done it.
    for (const LZSS::NoHeaderSize& size : b.sizes) {
        // Two ten-digit figures, two double spaces and the terminator take 25 characters.
        char figures[32];
        std::snprintf(figures, sizeof figures, "%6u  %6u  ", size.unpackedSize, size.packedLength);
        // The end is the offset just past the packed bytes: a block at 0x100 with a packed length
        // of 32 ends at 0x120.
        out << figures << OffsetText(b.offset + size.packedLength) << '\n';
    }
    return out.str();
}

std::string InfoJson(const SizesInFile& b) {
    // Made an array from the start, so that no sizes give [] and not null.
    nlohmann::json sizes = nlohmann::json::array();
    for (const LZSS::NoHeaderSize& size : b.sizes) {
        // A list of pairs that each begin with a string becomes an object, so each size is one
        // object in the array.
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

namespace {

// Each offset's column as wide as an offset below 4 GiB is written.
std::string OffsetColumn(std::uint64_t offset) {
    std::string text = OffsetText(offset);
    // The max means that resize pads but never cuts: a text longer than 24 characters stays whole
    // and pushes the rest of its line to the right.
    text.resize(std::max<std::size_t>(text.size(), 24), ' ');
    return text;
}

// One line of the table: offset, unpacked size, packed length, end offset, byte order.
std::string Row(const FoundBlock& block) {
    char sizes[32];
    // At their widest, the two figures with their spaces and terminator take 26 characters.
    // Figures under seven digits keep the columns aligned.
    std::snprintf(sizes, sizeof sizes, " %6u  %6u  ", block.unpackedSize, block.packedLength);
    return OffsetColumn(block.offset) + sizes + OffsetColumn(block.offset + block.packedLength) +
           (block.bigEndian ? "big-endian" : "little-endian");
}

}  // namespace

// Spaced by hand to go with Row and OffsetColumn, so a change to their widths needs one here too.
std::string ScanHeading() {
    return "offset                      size  packed  end                    order\n";
}

std::string ScanLine(const FoundBlock& block) { return Row(block) + '\n'; }

// Each block is a complete JSON document on its own line, with no array around them, so a script
// can read a line without waiting for the rest. The keys come out sorted, as in InfoJson.
std::string ScanJsonLine(const FoundBlock& block) {
    return nlohmann::json{{"offset", block.offset},
                          {"size", block.unpackedSize},
                          {"packed", block.packedLength},
                          {"end", block.offset + block.packedLength},
                          {"big_endian", block.bigEndian}}
               .dump() +
           '\n';
}

// Goes through the rows twice, first to find the width of the offset column and then to print,
// because the heading needs that width before any row is written.
std::string RebuildTable(const RebuildPlan& plan) {
    // The offset column is as wide as its widest offset: ten characters up to 4 GiB, more past.
    int offsetWidth = 10;
    for (const RebuildRow& row : plan.rows) {
        // 0x123456789 takes 11 characters, so one such row widens the column for all. The cast is
        // there because the * in the format takes its width as an int.
        offsetWidth = std::max(offsetWidth, static_cast<int>(HexOffset(row.offset).size()));
    }
    std::string table;
    // A row with the largest figures takes about 120 characters. The rewrites, ranges and warnings
    // are appended to the string directly and have no such limit.
    char line[192];
    std::snprintf(line, sizeof line,
                  "block  %-*s  old size  new size  old packed  new packed  done\n", offsetWidth,
                  "offset");
    table += line;
    for (const RebuildRow& row : plan.rows) {
        // Empty for a block that stays where it is, so the line then ends with the placement.
        const std::string movedTo = row.movedTo ? " to " + HexOffset(*row.movedTo) : "";
        std::snprintf(line, sizeof line, "%5zu  %-*s  %8u  %8u  %10u  %10u  %s%s\n", row.block,
                      offsetWidth, HexOffset(row.offset).c_str(), row.oldSize, row.newSize,
                      row.oldPacked, row.newPacked, PlacementText(row.placement), movedTo.c_str());
        table += line;
        // Each rewrite under its block: what it is, where, and the value it held and holds.
        for (const Rewrite& rewrite : row.rewrites) {
            // A pointer's values are shown as hex offsets, a field's as decimal counts:
            // "0x00001000 -> 0x00002000" against "4096 -> 8192".
            const bool pointer = rewrite.kind == RecordKind::Pointer;
            table += "       " + std::string(RecordKindText(rewrite.kind)) + " at " +
                     HexOffset(rewrite.offset) + ": " +
                     (pointer ? HexOffset(rewrite.oldValue) : std::to_string(rewrite.oldValue)) +
                     " -> " +
                     (pointer ? HexOffset(rewrite.newValue) : std::to_string(rewrite.newValue)) +
                     "\n";
        }
    }
    for (const FreeSpaceUse& use : plan.free) {
        // The end is exclusive: 0x00001000:0x00001800 is a range of 2048 bytes.
        table += "free   " + HexOffset(use.start) + ":" + HexOffset(use.end) +
                 (use.found ? " (found)" : " (given)") + ", " + ByteCount(use.used) + " of " +
                 ByteCount(use.end - use.start) + " used\n";
    }
    if (plan.imageSize != plan.oldImageSize) {
        table += "image  grows from " + ByteCount(plan.oldImageSize) + " to " +
                 ByteCount(plan.imageSize) + "\n";
    }
    for (const std::string& warning : plan.warnings) {
        table += "warning: " + warning + "\n";
    }
    return table;
}

// Uses ordered_json, which keeps keys in the order they are added, so the order of the lists and
// assignments here is the order a script sees. The reports built with plain json sort theirs.
std::string RebuildJson(const RebuildPlan& plan) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const RebuildRow& row : plan.rows) {
        nlohmann::ordered_json item = {{"block", row.block},
                                       {"offset", row.offset},
                                       {"old_packed", row.oldPacked},
                                       {"new_packed", row.newPacked},
                                       {"old_size", row.oldSize},
                                       {"new_size", row.newSize},
                                       {"placement", PlacementText(row.placement)}};
        // Left out, not null, for a block that stays, so a script tests whether the key is there.
        if (row.movedTo) {
            item["moved_to"] = *row.movedTo;
        }
        // Stays [] for a block without rewrites; the key itself is present in every row.
        nlohmann::ordered_json rewrites = nlohmann::ordered_json::array();
        for (const Rewrite& rewrite : row.rewrites) {
            // Old and new values are plain numbers for every kind, so a pointer the table shows as
            // 0x00001000 is 4096 here.
            rewrites.push_back({{"kind", RecordKindText(rewrite.kind)},
                                {"offset", rewrite.offset},
                                {"old", rewrite.oldValue},
                                {"new", rewrite.newValue}});
        }
        item["rewrites"] = std::move(rewrites);
        rows.push_back(std::move(item));
    }
    nlohmann::ordered_json free = nlohmann::ordered_json::array();
    for (const FreeSpaceUse& use : plan.free) {
        free.push_back(
            {{"start", use.start}, {"end", use.end}, {"found", use.found}, {"used", use.used}});
    }
    // Moving rows and free avoids copying the whole tree; neither may be used after this. The plan
    // is const, so its warnings are copied.
    const nlohmann::ordered_json report = {{"old_image_size", plan.oldImageSize},
                                           {"image_size", plan.imageSize},
                                           {"blocks", std::move(rows)},
                                           {"free", std::move(free)},
                                           {"warnings", plan.warnings}};
    // dump throws when a string is not valid UTF-8, which concerns the warnings above all, as the
    // only free text in the report.
    return report.dump() + "\n";
}

}  // namespace Commands
