// korvane rebuild: a copy of an image with every block whose file in the folder was edited
// packed again and put back, in place or moved into free space; a table of what was done on
// standard error, and JSON on standard output for scripts.
#include "cli/FileArguments.h"
#include "cli/Subcommand.h"
#include "commands/common/Sentences.h"
#include "commands/rebuild/Rebuild.h"
#include "commands/rebuild/RebuildReport.h"
#include "platform/Text.h"

#include <cstdio>

namespace Korvane {

namespace {

std::string OutputName(const std::string& output) {
    return output == Platform::StandardStreamName
               ? "standard output"
               : Platform::EscapedText(Platform::FullPath(output));
}

}  // namespace

void Run(const RebuildArguments& arguments) {
    // The report is printed before the new image is committed: when it cannot be (standard
    // output full or closed), the command fails and no image is left.
    const auto report = [&](const Commands::RebuildPlan& plan) {
        std::fputs(
            Commands::RebuildTable(plan, arguments.verbose ? Commands::WarningDetail::Every
                                                           : Commands::WarningDetail::Grouped)
                .c_str(),
            stderr);
        std::size_t packed = 0;
        for (const Commands::RebuildRow& row : plan.rows) {
            packed += row.placement != Commands::Placement::Unchanged;
        }
        const std::string blocks = Commands::Counted(packed, "block") + " packed again, " +
                                   std::to_string(plan.rows.size() - packed) + " unchanged";
        const std::string done =
            arguments.dryRun ? "Nothing written (--dry-run): " + blocks + ".\n"
                             : "Wrote " + OutputName(arguments.output) + ": " + blocks + ".\n";
        std::fputs(done.c_str(), stderr);
        if (arguments.json) {
            Print(Commands::RebuildJson(plan));
        }
    };
    Commands::RebuildFromFolder(arguments.image, arguments.folder, arguments.output,
                                arguments.options, arguments.existing, arguments.dryRun, report,
                                arguments.manifests);
}

}  // namespace Korvane
