// korvane extract: unpacks every block that a scan finds in an image, or that a manifest lists,
// into a folder, one file per block, with the manifest that rebuild reads.
#include "cli/FileArguments.h"
#include "cli/Progress.h"
#include "cli/Subcommand.h"
#include "commands/common/Sentences.h"
#include "commands/extract/Extract.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>

namespace Korvane {

void Run(const ExtractArguments& arguments) {
    const Commands::ExtractRequest& request = arguments.request;
    ProgressLine progressLine("scanning", ErrorsGoToTerminal() && !request.list);
    // The closing line is printed before the files are moved into place: when it cannot be
    // (standard output full or closed), the command fails and the folder stays as it was.
    const auto report = [&](const Commands::ExtractSummary& summary) {
        progressLine.Clear();
        Print("Extracted " + Commands::Counted(summary.blocks, "block") + " of " +
              Platform::EscapedText(summary.imageName) + " into " +
              Platform::EscapedText(summary.folder) + ", with manifest.json\n");
        if (summary.alignment) {
            Print(Commands::AlignmentChosenText(summary.alignment->align, summary.alignment->hits,
                                                summary.alignment->offAlignment) +
                  "\n");
        }
        if (summary.recorded) {
            std::fputs(Commands::RecordedText(*summary.recorded).c_str(), stderr);
            const auto unconfirmed = std::count_if(
                summary.manifest.blocks.begin(), summary.manifest.blocks.end(),
                [](const Commands::ManifestBlock& block) { return block.unconfirmed; });
            if (unconfirmed > 0) {
                std::fputs(
                    (Commands::UnconfirmedBlocksText(static_cast<std::size_t>(unconfirmed)) + "\n")
                        .c_str(),
                    stderr);
            }
        }
    };
    Commands::ExtractImage(
        request,
        progressLine.Shown() ? Commands::ScanProgress([&](std::uint64_t done, std::uint64_t total) {
            progressLine.Show(done, total);
        })
                             : nullptr,
        report);
}

}  // namespace Korvane
