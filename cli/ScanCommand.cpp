// korvane scan: lists every offset of an image at which a well-formed block with a size header
// starts, as a table or as JSON Lines.
#include "cli/FileArguments.h"
#include "cli/Progress.h"
#include "cli/Subcommand.h"
#include "commands/common/Sentences.h"
#include "commands/scan/Scan.h"
#include "commands/scan/ScanReport.h"

#include <cstdio>

namespace Korvane {

void Run(const ScanArguments& arguments) {
    ProgressLine progressLine("scanning", ErrorsGoToTerminal());
    std::size_t count = 0;
    // Each block is written as soon as it is found, so that a reader of the output sees it at
    // once; a reader that has gone away ends the scan as a failed write does.
    const auto write = [&](const Commands::FoundBlock& block) {
        const std::string line = arguments.json ? Commands::ScanJsonLine(block)
                                                : (count == 0 ? Commands::ScanHeading() : "") +
                                                      Commands::ScanLine(block);
        progressLine.Clear();
        Print(line);
        ++count;
    };
    const auto progress = [&](std::uint64_t scanned, std::uint64_t total) {
        CheckStandardOutputReader();
        progressLine.Show(scanned, total);
    };
    const Commands::ScannedFile scanned =
        Commands::ScanFile(arguments.image, arguments.options, write, progress);
    if (progressLine.Shown()) {
        progressLine.Clear();
        std::fprintf(stderr, "%s found in %s\n", Commands::Counted(count, "block").c_str(),
                     scanned.imageName.c_str());
    }
    // The choice goes to standard error, beside the table or the JSON lines, which stay as they
    // are without it.
    if (scanned.alignment) {
        std::fprintf(
            stderr, "%s\n",
            Commands::AlignmentChosenText(scanned.alignment->align, scanned.alignment->hits,
                                          scanned.alignment->offAlignment)
                .c_str());
    }
}

}  // namespace Korvane
