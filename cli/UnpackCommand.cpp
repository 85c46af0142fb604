// korvane unpack: "Decompress", or "Decompress Without Size" when --size is given. Unlike the
// window it first checks that the bytes at the offset are a well-formed block, unless --lenient.
#include "cli/FileArguments.h"
#include "cli/Subcommand.h"

namespace Korvane {

void Run(const UnpackArguments& arguments) {
    RefuseExistingOutput(arguments.files);
    ArgumentHost::Choices choices;
    choices.offset = arguments.offset;
    choices.size = arguments.size;
    choices.checkBlock = !arguments.lenient;
    ArgumentHost host(arguments.files, choices);
    Commands::FileCommands commands(host);
    if (arguments.size) {
        commands.DecompressWithoutSize();
    } else {
        commands.Decompress();
    }
}

}  // namespace Korvane
