// korvane extract: unpacks every block that a scan finds in an image, or that a manifest lists,
// into a folder, one file per block, with the manifest that rebuild reads.
#include "Extract.h"
#include "Sentences.h"
#include "FileArguments.h"
#include "Progress.h"
#include "Subcommand.h"

namespace Korvane {

void Run(const ExtractArguments& arguments) {
    // A list is read first: a fault in it is reported before the image is read.
    std::optional<Commands::Manifest> list;
    if (arguments.from) {
        if (*arguments.from == Platform::StandardStreamName &&
            arguments.image == Platform::StandardStreamName) {
            throw Commands::CommandError(Commands::BothStandardInputText("the list"));
        }
        list = Commands::ReadManifestFile(*arguments.from, Commands::ManifestFields::BlockList);
    }
    const Platform::ExistingTarget existing =
        arguments.force ? Platform::ExistingTarget::Replace : Platform::ExistingTarget::Keep;
    Commands::CheckExtractionFolder(arguments.folder, existing);
    const Platform::WholeInput input = Platform::ReadWholeInput(arguments.image);
    const LZSS::ByteArray& image = input.bytes;
    Commands::Extraction extraction;
    if (list) {
        extraction = Commands::ExtractListed(image, arguments.image, *list);
    } else {
        Commands::ScanOptions options;
        options.bigEndian = !arguments.little;
        options.minSize = arguments.minSize;
        const bool showProgress = ErrorsGoToTerminal();
        extraction = Commands::ExtractScanned(
            image, arguments.image, options,
            showProgress ? Commands::ScanProgress([](std::uint64_t done, std::uint64_t total) {
                ShowProgress("scanning", done, total);
            })
                         : nullptr);
        if (showProgress) {
            ClearProgress();
        }
    }
    Commands::WriteExtraction(extraction, arguments.folder, existing);
    const std::size_t count = extraction.files.size();
    Print("Extracted " + Commands::Counted(count, "block") + " of " + input.name + " into " +
          Platform::FullPath(arguments.folder) + ", with manifest.json\n");
}

}  // namespace Korvane
