// korvane rebuild: a copy of an image with every block whose file in the folder was edited
// packed again and put back, in place or moved into free space; a table of what was done on
// standard error, and JSON on standard output for scripts.
#include "FileArguments.h"
#include "Rebuild.h"
#include "Subcommand.h"

#include <cstdio>

namespace Korvane {

namespace {

std::string OutputName(const std::string& output) {
    return output == Platform::StandardStreamName ? "standard output" : Platform::FullPath(output);
}

}  // namespace

void Run(const RebuildArguments& arguments) {
    Images::RebuildOptions options;
    options.best = arguments.best;
    options.fill = arguments.fill;
    for (const ByteRange& range : arguments.free) {
        options.free.push_back({range.start, range.end});
    }
    // Writing over the image itself is refused in its own words.
    if (!arguments.dryRun && !Images::SameFile(arguments.image, arguments.output)) {
        RefuseExistingOutput({arguments.image, arguments.output, false, arguments.force});
    }
    const Images::RebuildPlan plan = Images::RebuildFromFolder(
        arguments.image, arguments.folder, arguments.output, options,
        arguments.force ? Platform::ExistingTarget::Replace : Platform::ExistingTarget::Keep,
        arguments.dryRun);
    std::fputs(Images::RebuildTable(plan).c_str(), stderr);
    std::size_t packed = 0;
    for (const Images::RebuildRow& row : plan.rows) {
        packed += row.placement != Images::Placement::Unchanged;
    }
    const std::string blocks = std::to_string(packed) + (packed == 1 ? " block" : " blocks") +
                               " packed again, " + std::to_string(plan.rows.size() - packed) +
                               " unchanged";
    const std::string done = arguments.dryRun
                                 ? "Nothing written (--dry-run): " + blocks + ".\n"
                                 : "Wrote " + OutputName(arguments.output) + ": " + blocks +
                                       ".\n";
    std::fputs(done.c_str(), stderr);
    if (arguments.json) {
        Print(Images::RebuildJson(plan));
    }
}

}  // namespace Korvane
