// korvane scan: lists every offset of an image at which a well-formed block with a size header
// starts, as a table or as JSON Lines.
#include "cli/FileArguments.h"
#include "cli/Progress.h"
#include "cli/Subcommand.h"
#include "commands/Scan.h"
#include "commands/Sentences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace Korvane {

namespace {

// Each offset's column as wide as an offset below 4 GiB is written.
std::string OffsetColumn(std::uint64_t offset) {
    std::string text = Commands::OffsetText(offset);
    text.resize(std::max<std::size_t>(text.size(), 24), ' ');
    return text;
}

// One line of the table: offset, unpacked size, packed length, end offset, byte order.
std::string Row(const Commands::FoundBlock& block) {
    char sizes[32];
    std::snprintf(sizes, sizeof sizes, " %6u  %6u  ", block.unpackedSize, block.packedLength);
    return OffsetColumn(block.offset) + sizes + OffsetColumn(block.offset + block.packedLength) +
           (block.bigEndian ? "big-endian" : "little-endian");
}

}  // namespace

void Run(const ScanArguments& arguments) {
    Commands::ScanOptions options;
    options.orders = arguments.orders;
    options.align = arguments.align;
    options.minSize = arguments.minSize;
    const auto image = Platform::OpenInput(arguments.image, Platform::InputLock::Shared);
    ProgressLine progressLine("scanning", ErrorsGoToTerminal());
    std::size_t count = 0;
    // Each block is written as soon as it is found, so that a reader of the output sees it at
    // once; a reader that has gone away ends the scan as a failed write does.
    const auto write = [&](const Commands::FoundBlock& block) {
        std::string line;
        if (arguments.json) {
            line = nlohmann::json{{"offset", block.offset},
                                  {"size", block.unpackedSize},
                                  {"packed", block.packedLength},
                                  {"end", block.offset + block.packedLength},
                                  {"big_endian", block.bigEndian}}
                       .dump();
        } else {
            line = (count == 0
                        ? "offset                      size  packed  end                    order\n"
                        : "") +
                   Row(block);
        }
        progressLine.Clear();
        Print(line + '\n');
        ++count;
    };
    const auto progress = [&](std::uint64_t scanned, std::uint64_t total) {
        CheckStandardOutputReader();
        progressLine.Show(scanned, total);
    };
    Commands::ScanInput(*image, options, write, progress);
    if (progressLine.Shown()) {
        progressLine.Clear();
        std::fprintf(stderr, "%s found in %s\n", Commands::Counted(count, "block").c_str(),
                     image->Name().c_str());
    }
}

}  // namespace Korvane
