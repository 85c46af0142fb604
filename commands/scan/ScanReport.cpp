// scan's report, for people and for scripts, rendered here and nowhere else.
#include "commands/scan/ScanReport.h"

#include "commands/common/Sentences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace Commands {

namespace {

// Each offset's column as wide as an offset below 4 GiB is written.
std::string OffsetColumn(std::uint64_t offset) {
    std::string text = OffsetText(offset);
    text.resize(std::max<std::size_t>(text.size(), 24), ' ');
    return text;
}

// One line of the table: offset, unpacked size, packed length, end offset, byte order.
std::string Row(const FoundBlock& block) {
    char sizes[32];
    std::snprintf(sizes, sizeof sizes, " %6u  %6u  ", block.unpackedSize, block.packedLength);
    return OffsetColumn(block.offset) + sizes + OffsetColumn(block.offset + block.packedLength) +
           (block.bigEndian ? "big-endian" : "little-endian");
}

}  // namespace

std::string ScanHeading() {
    return "offset                      size  packed  end                    order\n";
}

std::string ScanLine(const FoundBlock& block) { return Row(block) + '\n'; }

std::string ScanJsonLine(const FoundBlock& block) {
    return nlohmann::json{{"offset", block.offset},
                          {"size", block.unpackedSize},
                          {"packed", block.packedLength},
                          {"end", block.offset + block.packedLength},
                          {"big_endian", block.bigEndian}}
               .dump() +
           '\n';
}

}  // namespace Commands
