// korvane pack: "Compress" or "Compress Wihtout Size" on one file; with --verify the block is
// unpacked and compared with the file before it is written.
#include "cli/FileArguments.h"
#include "cli/Subcommand.h"

namespace Korvane {

void Run(const PackArguments& arguments) {
    RefuseExistingOutput(arguments.files);
    ArgumentHost::Choices choices;
    choices.bestPacking = arguments.best;
    choices.verifyPacked = arguments.verify;
    ArgumentHost host(arguments.files, choices);
    Commands::FileCommands commands(host);
    if (arguments.noSizeHeader) {
        commands.CompressWithoutSize();
    } else {
        commands.Compress();
    }
}

}  // namespace Korvane
