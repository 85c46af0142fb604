/*
 * Carries out the steps of the image window on files, by calling the commands with the window's
 * options. OpenImage gives the manifest and pointer findings that the other steps work from:
 * blocks are read and written as files of the work folder, compared with the manifest's digests,
 * and packed to learn their length. The rebuild steps take the folder as it is on disk, so an edit
 * must be written there first. No state is kept between calls, and failures leave as exceptions.
 */
#include "window/images/ImageWork.h"

#include "commands/common/CommandError.h"
#include "commands/common/PackedBlock.h"
#include "commands/image/Digest.h"
#include "platform/Number.h"
#include "platform/Streams.h"

#include <filesystem>
#include <memory>
#include <sstream>

namespace Images {

namespace {

namespace fs = std::filesystem;

std::string ManifestPath(const std::string& folder) {
    return (fs::path(folder) / "manifest.json").string();
}

Commands::PointerFindings FindTables(const std::string& image, const Commands::Manifest& manifest) {
    // The input is declared before the source made from it, so it is closed after the source is
    // gone.
    const auto input = Platform::OpenInput(image, Platform::InputLock::Shared);
    const std::unique_ptr<Commands::ImageSource> source = Commands::FileImage(*input);
    return Commands::FindPointers(manifest, *source, {});
}

}  // namespace

std::string WorkFolderOf(const std::string& image) { return image + ".korvane"; }

OpenedImage OpenImage(const std::string& image, const Commands::ScanOptions& scan,
                      const Commands::ScanProgress& progress, const CancelCheck& cancel) {
    OpenedImage opened{image, WorkFolderOf(image), {}, {}, false, std::nullopt};
    // The manifest alone decides. When it is there, scan and progress are not used, and cancel is
    // asked once, before the pointers are found.
    if (fs::exists(ManifestPath(opened.folder))) {
        cancel();
        Commands::PointersRequest request;
        request.image = image;
        request.folder = opened.folder;
        Commands::PointersResult result = Commands::FindPointersInFolder(request);
        opened.manifest = std::move(result.manifest);
        opened.findings = std::move(result.findings);
        return opened;
    }
    Commands::ExtractRequest request;
    request.image = image;
    request.folder = opened.folder;
    request.scanOptions = scan;
    request.pointers = Commands::PointerOptions{};
    // Each report of the scan is also where it can be stopped: cancel throws out of the scan
    // before progress hears of the step.
    const Commands::ScanProgress told = [&](std::uint64_t scanned, std::uint64_t total) {
        cancel();
        if (progress) {
            progress(scanned, total);
        }
    };
    // The tables are found before the folder is moved into place, so that a cancel until then
    // leaves nothing behind.
    const auto beforeCommit = [&](const Commands::ExtractSummary& summary) {
        cancel();
        opened.findings = FindTables(image, summary.manifest);
        cancel();
    };
    Commands::ExtractSummary summary = Commands::ExtractImage(request, told, beforeCommit);
    // The findings are not taken here, because beforeCommit has already put them into opened.
    opened.manifest = std::move(summary.manifest);
    opened.alignment = summary.alignment;
    opened.extracted = true;
    return opened;
}

std::string BlockFilePath(const std::string& folder, const Commands::ManifestBlock& block) {
    return (fs::path(folder) / block.file).string();
}

LZSS::ByteArray ReadBlockFile(const std::string& folder, const Commands::ManifestBlock& block) {
    const auto input = Platform::OpenRegularFile(BlockFilePath(folder, block));
    return Platform::ReadToEnd(*input);
}

void WriteBlockFile(const std::string& folder, const Commands::ManifestBlock& block,
                    const LZSS::ByteArray& bytes) {
    const auto output =
        Platform::CreateOutput(BlockFilePath(folder, block), Platform::ExistingTarget::Replace);
    // The block's file is replaced by Commit, so a write that throws before it leaves the old
    // file.
    output->WriteExactly(bytes);
    output->Commit();
}

bool Edited(const Commands::ManifestBlock& block, const LZSS::ByteArray& bytes) {
    // Compared by digest with what was extracted, so a block edited back to its first bytes no
    // longer counts as edited.
    return Commands::Sha256Hex(bytes) != block.sha256;
}

// The length is found by really packing data, which takes time for a large block, and more so with
// best.
std::uint32_t PackedLength(const Commands::ManifestBlock& block, const LZSS::ByteArray& data,
                           bool best) {
    LZSS::BlockLayout layout = block.Layout();
    // A block without a size header gets a layout made from the length of data, since an edit may
    // have changed the length.
    if (!block.sizeHeader) {
        layout = {true, block.bigEndian, static_cast<std::uint32_t>(data.size())};
    }
    return static_cast<std::uint32_t>(Commands::PackVerified(data, layout, best).size());
}

Commands::RebuildPlan PlanRebuild(const std::string& image, const std::string& folder,
                                  const Commands::RebuildOptions& options) {
    // There is no output path, and the final true asks for the plan alone.
    return Commands::RebuildFromFolder(image, folder, "", options,
                                       Platform::ExistingTarget::Replace, true);
}

Commands::RebuildPlan SaveRebuilt(const std::string& image, const std::string& folder,
                                  const std::string& output,
                                  const Commands::RebuildOptions& options,
                                  const CancelCheck& cancel) {
    return Commands::RebuildFromFolder(image, folder, output, options,
                                       Platform::ExistingTarget::Replace, false,
                                       [&](const Commands::RebuildPlan&) { cancel(); });
}

// Adds to what options already holds, and an empty text adds nothing. "auto, 0x100:0x200" sets
// freeAuto and appends the range 256 to 512. Words before a refused one have been taken by then,
// so options should be dropped when this throws.
void ReadFreeRanges(const std::string& text, Commands::RebuildOptions& options) {
    std::string spaced = text;
    for (char& c : spaced) {
        if (c == ',') {
            c = ' ';
        }
    }
    // Reading by words skips runs of spaces, so a comma followed by a space, or a doubled comma,
    // makes no empty range.
    std::istringstream words(spaced);
    for (std::string word; words >> word;) {
        if (word == "auto") {
            options.freeAuto = true;
            continue;
        }
        const std::size_t colon = word.find(':');
        if (colon == std::string::npos) {
            throw Commands::CommandError("Free space \"" + word + "\" is not START:END or auto");
        }
        options.free.push_back(
            {static_cast<std::uint64_t>(Platform::StrToInt64(word.substr(0, colon))),
             static_cast<std::uint64_t>(Platform::StrToInt64(word.substr(colon + 1)))});
    }
}

}  // namespace Images
