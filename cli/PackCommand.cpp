// korvane pack: "Compress" or "Compress Wihtout Size" on one file; with --verify the block is
// unpacked and compared with the file before it is written.
#include "FileArguments.h"
#include "ImageCommands.h"
#include "Subcommand.h"

namespace Korvane {

void Run(const PackArguments& arguments) {
    RefuseExistingOutput(arguments.files);
    const Platform::ExistingTarget existing = arguments.files.force
                                                  ? Platform::ExistingTarget::Replace
                                                  : Platform::ExistingTarget::Keep;
    if (arguments.verify) {
        Images::PackFileVerified(arguments.files.input, arguments.files.output,
                                 {arguments.noSizeHeader, !arguments.files.little, arguments.best},
                                 existing);
        return;
    }
    ArgumentHost::Choices choices;
    choices.bestPacking = arguments.best;
    ArgumentHost host(arguments.files, choices);
    Main::FileCommands commands(host);
    if (arguments.noSizeHeader) {
        commands.CompressWithoutSize();
    } else {
        commands.Compress();
    }
}

}  // namespace Korvane
