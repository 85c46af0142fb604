#include "commands/Extract.h"

#include "commands/Digest.h"
#include "commands/Sentences.h"
#include "platform/Failures.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view ManifestFileName = "manifest.json";

Extraction ExtractBlocks(std::span<const std::uint8_t> image, const std::string& imageName,
                         std::vector<ManifestBlock> blocks) {
    Extraction extraction;
    extraction.manifest.image = {fs::path(imageName).filename().string(), image.size(),
                                 Sha256Hex(image)};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ManifestBlock& block = blocks[i];
        UnpackedBlock unpacked;
        try {
            unpacked = UnpackWellFormed(image, block.offset, block.Layout());
        } catch (const CommandError& failure) {
            throw CommandError(BlockName(i, block.offset) + ": " + failure.what());
        }
        block.size = unpacked.report.unpackedSize;
        block.packed = unpacked.report.packedLength;
        block.file = BlockFileName(block.offset);
        block.sha256 = Sha256Hex(unpacked.data);
        extraction.files.push_back(std::move(unpacked.data));
    }
    extraction.manifest.blocks = std::move(blocks);
    return extraction;
}

// ---- Writing

// A new hidden folder beside the target, removed with everything in it unless it was moved
// into place.
class StagingFolder {
public:
    explicit StagingFolder(const fs::path& target) {
        // A hidden name beside the target: ".<name>.XXXXXX". Appending, rather than operator+
        // on a literal, keeps GCC 12 from a false -Wrestrict warning.
        std::string leaf(1, '.');
        leaf += target.filename().string();
        leaf += ".XXXXXX";
        std::string pattern = (target.parent_path() / leaf).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw Platform::CreateError(target.string(), Platform::SystemText(errno));
        }
        path_ = pattern;
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void WriteFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const auto out = Platform::CreateOutput(path.string(), Platform::ExistingTarget::Keep);
    out->WriteExactly(bytes);
    out->Commit();
}

// Makes the renames in folder durable, or fails with its path and the system's reason.
void SyncFolder(const fs::path& folder) {
    if (const int error = Platform::SyncFolder(folder.string()); error != 0) {
        throw Platform::CreateError(folder.string(), Platform::SystemText(error));
    }
}

void Rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw Platform::CreateError(to.string(), Platform::SystemText(errno));
    }
}

// The folder to write into, a link followed to the folder it names, and whether it holds
// anything already.
struct TargetFolder {
    fs::path path;
    bool empty = true;
};

TargetFolder Examine(const std::string& folder) {
    fs::path path = Platform::FullPath(folder);
    if (!path.has_filename()) {
        path = path.parent_path();  // "blocks/" is the folder "blocks"
    }
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return {path, true};
    }
    if (error) {
        throw Platform::CreateError(path.string(), Platform::SystemText(error.value()));
    }
    if (!fs::is_directory(status)) {
        throw Platform::CreateError(path.string(), Platform::SystemText(ENOTDIR));
    }
    const fs::path real = fs::canonical(path, error);
    const bool empty = !error && fs::is_empty(real, error);
    if (error) {
        throw Platform::CreateError(path.string(), Platform::SystemText(error.value()));
    }
    return {real, empty};
}

// The folder as Examine finds it, refused when it holds files and may not be written into.
TargetFolder AcceptedFolder(const std::string& folder, Platform::ExistingTarget existing) {
    TargetFolder target = Examine(folder);
    if (!target.empty && existing == Platform::ExistingTarget::Keep) {
        throw CommandError("The folder \"" + target.path.string() +
                           "\" is not empty; use -f to write the blocks into it");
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
        block.sizeHeader = true;
        block.bigEndian = found.bigEndian;
        blocks.push_back(std::move(block));
    }
    return ExtractBlocks(image, imageName, std::move(blocks));
}

Extraction ExtractListed(std::span<const std::uint8_t> image, const std::string& imageName,
                         const Manifest& list) {
    return ExtractBlocks(image, imageName, list.blocks);
}

void CheckExtractionFolder(const std::string& folder, Platform::ExistingTarget existing) {
    AcceptedFolder(folder, existing);
}

void WriteExtraction(const Extraction& extraction, const std::string& folder,
                     Platform::ExistingTarget existing) {
    const TargetFolder target = AcceptedFolder(folder, existing);

    const StagingFolder staging(target.path);
    for (std::size_t i = 0; i < extraction.files.size(); ++i) {
        WriteFile(staging.Path() / extraction.manifest.blocks[i].file, extraction.files[i]);
    }
    const std::string manifest = WriteManifest(extraction.manifest);
    WriteFile(staging.Path() / ManifestFileName,
              std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));

    if (target.empty) {
        // A new or empty folder is replaced as a whole by the complete one, with the permission
        // bits of a new folder (mkdtemp makes 0700).
        if (::chmod(staging.Path().c_str(), Platform::CreationMode(0777)) != 0) {
            throw Platform::CreateError(target.path.string(), Platform::SystemText(errno));
        }
        Rename(staging.Path(), target.path);
        SyncFolder(target.path.parent_path());
        return;
    }
    // Into a folder that holds other files: one rename per file, the manifest last, so that a
    // manifest in the folder always describes files that are there.
    for (const ManifestBlock& block : extraction.manifest.blocks) {
        Rename(staging.Path() / block.file, target.path / block.file);
    }
    Rename(staging.Path() / ManifestFileName, target.path / ManifestFileName);
    SyncFolder(target.path);
}

ExtractSummary ExtractImage(const ExtractRequest& request, const ScanProgress& progress) {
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
    const Extraction extraction =
        list ? ExtractListed(image.bytes, request.image, *list)
             : ExtractScanned(image.bytes, request.image, request.scanOptions, progress);
    WriteExtraction(extraction, request.folder, request.existing);
    return {image.name, extraction.files.size()};
}

}  // namespace Commands
