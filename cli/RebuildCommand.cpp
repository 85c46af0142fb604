// korvane rebuild: a copy of an image with every block whose file in the folder was edited
// packed again and put back, in place or moved into free space; a table of what was done on
// standard error, and JSON on standard output for scripts.
#include "FileArguments.h"
#include "Rebuild.h"
#include "Subcommand.h"

#include <cstdio>

namespace Korvane {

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
    if (arguments.dryRun) {
        std::fputs("Nothing written: --dry-run.\n", stderr);
    }
    if (arguments.json) {
        Print(Images::RebuildJson(plan));
    }
}

}  // namespace Korvane
