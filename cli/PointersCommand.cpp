// korvane pointers: where an image refers to the blocks of a folder's manifest, and where it
// records their sizes; with --write, what is sure is recorded in the manifest. The findings go to
// standard output, as a table or as JSON; what was recorded and left out, to standard error.
#include "cli/FileArguments.h"
#include "cli/Subcommand.h"
#include "commands/pointers/Pointers.h"

#include <cstdio>

namespace Korvane {

void Run(const PointersArguments& arguments) {
    const Commands::PointersResult result = Commands::FindPointersInFolder(arguments.request);
    if (arguments.json) {
        Print(Commands::PointersJson(result.manifest, result.findings, result.recorded));
    } else {
        Print(Commands::PointersTable(result.manifest, result.findings));
    }
    if (result.recorded) {
        std::fputs(Commands::RecordedText(*result.recorded).c_str(), stderr);
    }
}

}  // namespace Korvane
