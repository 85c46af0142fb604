// korvane extract: unpacks every block that a scan finds in an image, or that a manifest lists,
// into a folder, one file per block, with the manifest that rebuild reads.
#include "Extract.h"
#include "FileArguments.h"
#include "Progress.h"
#include "Subcommand.h"

namespace Korvane {

void Run(const ExtractArguments& arguments) {
    // A list is read first: a fault in it is reported before the image is read.
    std::optional<Images::Manifest> list;
    if (arguments.from) {
        if (*arguments.from == Platform::StandardStreamName &&
            arguments.image == Platform::StandardStreamName) {
            throw Images::ImageError("The image and the list cannot both be standard input");
        }
        list = Images::ReadManifestFile(*arguments.from, Images::ManifestFields::BlockList);
    }
    const Platform::ExistingTarget existing =
        arguments.force ? Platform::ExistingTarget::Replace : Platform::ExistingTarget::Keep;
    Images::CheckExtractionFolder(arguments.folder, existing);
    const auto input = Platform::OpenInput(arguments.image, Platform::InputLock::Shared);
    const LZSS::ByteArray image = Platform::ReadToEnd(*input);
    Images::Extraction extraction;
    if (list) {
        extraction = Images::ExtractListed(image, arguments.image, *list);
    } else {
        Images::ScanOptions options;
        options.bigEndian = !arguments.little;
        options.minSize = arguments.minSize;
        const bool showProgress = ErrorsGoToTerminal();
        extraction = Images::ExtractScanned(
            image, arguments.image, options,
            showProgress ? Images::ScanProgress([](std::uint64_t done, std::uint64_t total) {
                ShowProgress("scanning", done, total);
            })
                         : nullptr);
        if (showProgress) {
            ClearProgress();
        }
    }
    Images::WriteExtraction(extraction, arguments.folder, existing);
    const std::size_t count = extraction.files.size();
    Print("Extracted " + std::to_string(count) + (count == 1 ? " block" : " blocks") + " of " +
          input->Name() + " into " + Platform::FullPath(arguments.folder) +
          ", with manifest.json\n");
}

}  // namespace Korvane
