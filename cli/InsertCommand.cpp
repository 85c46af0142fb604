// korvane insert: packs a file and puts the block in the place of the well-formed block at an
// offset of an image, in a copy of the image, when it fits. Nothing outside the old block changes.
#include "cli/FileArguments.h"
#include "cli/Subcommand.h"
#include "commands/common/Sentences.h"
#include "commands/insert/Insert.h"
#include "platform/Streams.h"

#include <cstdio>

namespace Korvane {

namespace {

std::string Summary(const Commands::InsertPlan& plan, bool noSizeHeader) {
    using Commands::ByteCount;
    const std::uint64_t rest = plan.oldBlock.packedLength - plan.newBlock.size();
    std::string text = "Put a block of " + ByteCount(plan.newBlock.size()) + " (unpacking to " +
                       ByteCount(plan.newUnpackedSize) + ") at offset " +
                       Commands::OffsetText(plan.offset) + " in place of one of " +
                       ByteCount(plan.oldBlock.packedLength) + ".";
    if (rest > 0) {
        char fill[8];
        std::snprintf(fill, sizeof fill, "0x%02X", plan.fill.value_or(0));
        const bool one = rest == 1;
        text += std::string(one ? " The last byte" : " The last " + ByteCount(rest)) +
                " of the old block " + (one ? "was " : "were ") +
                (plan.fill ? "filled with " + std::string(fill)
                           : std::string(one ? "left as it was" : "left as they were")) +
                ".";
    }
    if (noSizeHeader) {
        text += " The block has no size header: unpack it with --size " +
                std::to_string(plan.newUnpackedSize) + ".";
    }
    return text;
}

}  // namespace

void Run(const InsertArguments& arguments) {
    // Writing over the image itself is refused (or allowed by -f) in its own words.
    if (!Platform::SameFile(arguments.image, arguments.files.output)) {
        RefuseExistingOutput(arguments.files);
    }
    const Commands::InsertPlan plan =
        Commands::InsertFile(arguments.image, arguments.files.input, arguments.files.output,
                             arguments.request, ExistingWith(arguments.files.force));
    if (arguments.files.output != Platform::StandardStreamName) {
        Print(Summary(plan, arguments.request.noSizeHeader) + '\n');
    }
}

}  // namespace Korvane
