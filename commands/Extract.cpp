#include "commands/Extract.h"

#include "commands/Digest.h"
#include "commands/Sentences.h"
#include "platform/Failures.h"
#include "platform/Folders.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view ManifestFileName = "manifest.json";

// The name the manifest records for the image: its file name without folder, or nothing for
// standard input, which has none.
std::string RecordedImageName(const std::string& imageName) {
    return imageName == Platform::StandardStreamName ? std::string()
                                                     : fs::path(imageName).filename().string();
}

// The blocks unpacked, with the lengths and files the manifest records. A list's "size" and
// "packed" (where given), its pointers and the image it names (recorded) are checked as rebuild
// checks them.
Extraction ExtractBlocks(std::span<const std::uint8_t> image, const std::string& imageName,
                         std::vector<ManifestBlock> blocks, const ManifestImage* recorded) {
    Extraction extraction;
    extraction.manifest.image = {RecordedImageName(imageName), image.size(), Sha256Hex(image)};
    if (recorded != nullptr) {
        CheckSameImage(*recorded, image.size(), extraction.manifest.image.sha256);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ManifestBlock& block = blocks[i];
        UnpackedBlock unpacked;
        try {
            unpacked = UnpackWellFormed(image, block.offset, block.Layout());
        } catch (const CommandError& failure) {
            throw CommandError(BlockName(i, block.offset) + ": " + failure.what());
        }
        CheckRecordedLengths(i, block, unpacked.report);
        block.size = unpacked.report.unpackedSize;
        block.packed = unpacked.report.packedLength;
        block.file = BlockFileName(block.offset);
        block.sha256 = Sha256Hex(unpacked.data);
        extraction.files.push_back(std::move(unpacked.data));
    }
    extraction.manifest.blocks = std::move(blocks);
    CheckPointerPlaces(extraction.manifest, image.size());
    return extraction;
}

// ---- Writing

// The folder to write into: as messages show it, its real path (a link followed to the folder
// it names), whether it exists and whether it holds anything already.
struct TargetFolder {
    std::string shown;
    std::string path;
    bool exists = false;
    bool empty = true;
};

[[noreturn]] void RefuseFolder(const std::string& shown, const std::string& reason) {
    throw CommandError(CannotWriteFolderText(shown, reason));
}

TargetFolder Examine(const std::string& folder) {
    if (folder.empty()) {
        RefuseFolder(folder, "The name is empty");
    }
    fs::path path = Platform::FullPath(folder);
    if (!path.has_filename()) {
        path = path.parent_path();  // "blocks/" is the folder "blocks"
    }
    const std::string shown = path.string();
    struct stat status {};
    if (::lstat(shown.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            RefuseFolder(shown, Platform::SystemText(errno));
        }
        // A new folder: its parent must be a folder that may be written into.
        if (::access(path.parent_path().c_str(), W_OK | X_OK) != 0) {
            RefuseFolder(shown, Platform::SystemText(errno));
        }
        return {shown, shown, false, true};
    }
    if (S_ISLNK(status.st_mode) && ::stat(shown.c_str(), &status) != 0) {
        std::error_code ignored;
        RefuseFolder(shown, "It is a symbolic link to " +
                                QuotedName(fs::read_symlink(path, ignored).string()) +
                                ", which does not exist");
    }
    if (!S_ISDIR(status.st_mode)) {
        RefuseFolder(shown,
                     S_ISREG(status.st_mode) ? "It is a file, not a folder" : "It is not a folder");
    }
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (error) {
        RefuseFolder(shown, Platform::SystemText(error.value()));
    }
    if (::access(real.c_str(), W_OK | X_OK) != 0) {
        RefuseFolder(shown, Platform::SystemText(errno));
    }
    const bool empty = fs::is_empty(real, error);
    if (error) {
        RefuseFolder(shown, Platform::SystemText(error.value()));
    }
    return {shown, real.string(), true, empty};
}

// The folder as Examine finds it, refused when it holds files and may not be written into.
TargetFolder AcceptedFolder(const std::string& folder, Platform::ExistingTarget existing) {
    TargetFolder target = Examine(folder);
    if (!target.empty && existing == Platform::ExistingTarget::Keep) {
        throw CommandError("The folder " + QuotedName(target.shown) +
                           " is not empty; use -f to write the blocks into it");
    }
    return target;
}

}  // namespace

Extraction ExtractScanned(std::span<const std::uint8_t> image, const std::string& imageName,
                          const ScanOptions& options, const ScanProgress& progress) {
    std::vector<ManifestBlock> blocks;
    for (const FoundBlock& found : ScanImage(image, options, progress)) {
        ManifestBlock block;
        block.offset = found.offset;
        block.size = NotGiven;
        block.packed = NotGiven;
        block.sizeHeader = true;
        block.bigEndian = found.bigEndian;
        blocks.push_back(std::move(block));
    }
    return ExtractBlocks(image, imageName, std::move(blocks), nullptr);
}

Extraction ExtractListed(std::span<const std::uint8_t> image, const std::string& imageName,
                         const Manifest& list) {
    // A list names its image only when it gives "image" (a manifest extract wrote, say).
    return ExtractBlocks(image, imageName, list.blocks,
                         list.image.sha256.empty() ? nullptr : &list.image);
}

void CheckExtractionFolder(const std::string& folder, Platform::ExistingTarget existing) {
    AcceptedFolder(folder, existing);
}

void WriteExtraction(const Extraction& extraction, const std::string& folder,
                     Platform::ExistingTarget existing, const std::function<void()>& beforeCommit) {
    const TargetFolder target = AcceptedFolder(folder, existing);
    Platform::FolderWrite write(target.path, target.shown);
    for (std::size_t i = 0; i < extraction.files.size(); ++i) {
        write.Write(extraction.manifest.blocks[i].file, extraction.files[i]);
    }
    // The manifest goes last, so that a manifest in the folder describes files that are there.
    const std::string manifest = WriteManifest(extraction.manifest);
    write.Write(std::string(ManifestFileName),
                std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));
    write.Ready(existing);
    if (beforeCommit) {
        beforeCommit();
    }
    write.Commit(existing);
}

ExtractSummary ExtractImage(const ExtractRequest& request, const ScanProgress& progress,
                            const ExtractReport& report) {
    std::optional<Manifest> list;
    if (request.list) {
        if (*request.list == Platform::StandardStreamName &&
            request.image == Platform::StandardStreamName) {
            throw CommandError(BothStandardInputText("the list"));
        }
        list = ReadManifestFile(*request.list, ManifestFields::BlockList);
    }
    CheckExtractionFolder(request.folder, request.existing);
    const Platform::WholeInput image = Platform::ReadWholeInput(request.image);
    Extraction extraction =
        list ? ExtractListed(image.bytes, request.image, *list)
             : ExtractScanned(image.bytes, request.image, request.scanOptions, progress);
    std::optional<RecordedFindings> recorded;
    if (request.pointers) {
        recorded = FindAndRecordPointers(image.bytes, *request.pointers, extraction);
    }
    const ExtractSummary summary{image.name, AcceptedFolder(request.folder, request.existing).shown,
                                 extraction.files.size(), std::move(recorded)};
    WriteExtraction(extraction, request.folder, request.existing, [&] {
        if (report) {
            report(summary);
        }
    });
    return summary;
}

}  // namespace Commands
