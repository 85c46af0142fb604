// korvane info: inspects the block at an offset of a file and tells its fields, where it ends and
// whether it is well formed. Exits with 1, after the report, when it is not. With --size auto it
// lists instead every size at which a block without size header is well formed there.
#include "cli/FileArguments.h"
#include "cli/Subcommand.h"
#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"
#include "commands/image/BlockAt.h"
#include "commands/info/InfoReport.h"
#include "korvane/Inspect.h"

#include <cstdio>

namespace Korvane {

namespace {

// korvane info --size auto: every size at which the bytes form a well-formed block without size
// header; exits with 1, after the report, when there is none.
void RunAutoSize(const InfoArguments& arguments) {
    const Commands::SizesInFile block =
        Commands::NoHeaderSizesInFile(arguments.input, arguments.offset, !arguments.little);
    Print(arguments.json ? Commands::InfoJson(block) : Commands::InfoText(block));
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
    Print(arguments.json ? Commands::InfoJson(block) : Commands::InfoText(block));
    if (!block.report.WellFormed()) {
        throw Commands::CommandError(
            Commands::MalformedBlockText(block.offset, block.inputName, block.report));
    }
}

}  // namespace Korvane
