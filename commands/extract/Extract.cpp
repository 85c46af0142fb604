#include "commands/extract/Extract.h"

#include "commands/common/Sentences.h"
#include "commands/image/Digest.h"
#include "commands/image/EachInParallel.h"
#include "commands/image/ImagePass.h"
#include "platform/Failures.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <numeric>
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

// The blocks of an image unpacked as the image is read in rounds (ReadImageOnce), each from the
// round it starts in, on every core, and each block's file handed on as soon as it is unpacked;
// the image's SHA-256 comes from the same pass. What stays is the manifest's blocks.
class RoundUnpacker {
public:
    RoundUnpacker(unsigned workers, const BlockFileSink& takeFile)
        : workers_(workers), takeFile_(takeFile) {}

    // Adds a block to be unpacked from the round that holds its offset; returns its index.
    std::size_t Add(ManifestBlock block) {
        blocks_.push_back(std::move(block));
        failures_.emplace_back();
        return blocks_.size() - 1;
    }

    // Unpacks the blocks at indices, which start in round, each into its own file, so that the
    // files are the same whatever the number of threads. A block that fails is noted for Finish,
    // so that the failure named is the first in the manifest's order; a file that cannot be
    // taken ends the extraction at once.
    void Unpack(const Platform::Round& round, std::span<const std::size_t> indices) {
        EachInParallel(indices.size(), workers_, [&](std::size_t k) {
            const std::size_t i = indices[k];
            ManifestBlock& block = blocks_[i];
            UnpackedBlock unpacked;
            try {
                try {
                    unpacked =
                        UnpackWellFormed(round.window, block.offset - round.base, block.Layout());
                } catch (const CommandError& failure) {
                    throw CommandError(BlockName(i, block.offset) + ": " + failure.what());
                }
                CheckRecordedLengths(i, block, unpacked.report);
            } catch (const CommandError& failure) {
                failures_[i] = failure.what();  // it names the block
                return;
            }
            block.size = unpacked.report.unpackedSize;
            block.packed = unpacked.report.packedLength;
            block.file = BlockFileName(block.offset);
            block.sha256 = Sha256Hex(unpacked.data);
            takeFile_(i, block, std::move(unpacked.data));
        });
    }

    // Every block that did not start in a round lies past the image's end. Throws when the image
    // is not the one recorded (when given), else the failure of the first block in the
    // manifest's order, else when a pointer does not fit the image (CheckPointerPlaces); or
    // returns the manifest.
    Manifest Finish(const std::string& imageName, const ImageIdentity& image,
                    const ManifestImage* recorded) {
        if (recorded != nullptr) {
            CheckSameImage(*recorded, image.size, image.sha256);
        }
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i].offset >= image.size) {
                try {
                    CheckInImage(blocks_[i].offset, image.size);
                } catch (const CommandError& failure) {
                    failures_[i] = BlockName(i, blocks_[i].offset) + ": " + failure.what();
                }
            }
            if (!failures_[i].empty()) {
                throw CommandError(failures_[i]);
            }
        }
        Manifest manifest;
        manifest.image = {RecordedImageName(imageName), image.size, image.sha256};
        manifest.blocks = std::move(blocks_);
        CheckPointerPlaces(manifest, image.size);
        return manifest;
    }

private:
    unsigned workers_;
    const BlockFileSink& takeFile_;
    std::vector<ManifestBlock> blocks_;
    std::vector<std::string> failures_;  // empty for a block unpacked, or not yet reached
};

// The extraction that extract makes, with each file it hands on kept at its block's index.
Extraction KeepingFiles(const std::function<Manifest(const BlockFileSink&)>& extract) {
    std::mutex mutex;
    std::vector<LZSS::ByteArray> files;
    const BlockFileSink keep = [&](std::size_t index, const ManifestBlock&, LZSS::ByteArray data) {
        const std::scoped_lock lock(mutex);
        if (files.size() <= index) {
            files.resize(index + 1);
        }
        files[index] = std::move(data);
    };
    Extraction extraction{extract(keep), {}};
    files.resize(extraction.manifest.blocks.size());
    extraction.files = std::move(files);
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
    // What an extract killed before it was done left is no content of the folder.
    Platform::FolderWrite::RemoveDeadWorkingFolders(real.string());
    const bool empty = fs::is_empty(real, error);
    if (error) {
        RefuseFolder(shown, Platform::SystemText(error.value()));
    }
    return {shown, real.string(), true, empty};
}

// " (it holds only hidden files, such as ".korvane-Ab12Cd")" for a folder whose every file is
// hidden, which a listing does not show; nothing for another.
std::string OnlyHiddenText(const std::string& folder) {
    std::string first;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with('.')) {
            return {};
        }
        first = std::min(first.empty() ? name : first, name);
    }
    return first.empty() ? std::string()
                         : " (it holds only hidden files, such as " + QuotedName(first) + ")";
}

// The folder as Examine finds it, refused when it holds files and may not be written into.
TargetFolder AcceptedFolder(const std::string& folder, Platform::ExistingTarget existing) {
    TargetFolder target = Examine(folder);
    if (!target.empty && existing == Platform::ExistingTarget::Keep) {
        throw CommandError("The folder " + QuotedName(target.shown) + " is not empty" +
                           OnlyHiddenText(target.path) + "; use -f to write the blocks into it");
    }
    return target;
}

// Writes the manifest after the blocks' files, so that a manifest in the folder describes files
// that are there, makes everything durable, runs beforeCommit and moves the files into place.
void CommitExtraction(Platform::FolderWrite& write, const Manifest& manifest,
                      Platform::ExistingTarget existing,
                      const std::function<void()>& beforeCommit) {
    const std::string text = WriteManifest(manifest);
    write.Write(std::string(ManifestFileName),
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    write.Ready(existing);
    if (beforeCommit) {
        beforeCommit();
    }
    write.Commit(existing);
}

}  // namespace

Manifest ExtractScannedTo(Platform::InputStream& image, const std::string& imageName,
                          const ScanOptions& options, const BlockFileSink& takeFile,
                          const ScanProgress& progress, std::optional<AlignmentChoice>* chosen) {
    CheckScanOptions(options);
    if (options.alignAuto) {
        if (!image.Size()) {
            throw CommandError(AlignAutoNeedsFileText(image.Name()));
        }
        Manifest list;
        const std::optional<AlignmentChoice> alignment = ScanInput(
            image, options,
            [&](const FoundBlock& block) {
                ManifestBlock listed;
                listed.offset = block.offset;
                listed.bigEndian = block.bigEndian;
                listed.size = NotGiven;
                listed.packed = NotGiven;
                list.blocks.push_back(listed);
            },
            progress);
        if (chosen != nullptr) {
            *chosen = alignment;
        }
        image.Seek(0);
        return ExtractListedTo(image, imageName, list, takeFile);
    }
    const std::optional<std::int64_t> opened = image.Size();
    const std::uint64_t total = opened ? static_cast<std::uint64_t>(*opened) : 0;
    RoundUnpacker unpacker(options.workers, takeFile);
    std::vector<std::size_t> found;
    // The scan counts its alignment from the start of what it is given: each round starts at a
    // multiple of it, so that the offsets judged are those of a scan of the whole image.
    const auto roundLength = static_cast<std::size_t>(
        std::max<std::uint64_t>(ScanRoundLength / options.align, 1) * options.align);
    const ImageIdentity identity =
        ReadImageOnce(image, roundLength, [&](const Platform::Round& round) {
            // The window's last BlockReach bytes are scanned again as the next round's start,
            // with the bytes after them: only the finds among the round's starts are its own.
            found.clear();
            const auto take = [&](const FoundBlock& block) {
                if (block.offset < round.starts) {
                    ManifestBlock manifestBlock;
                    manifestBlock.offset = round.base + block.offset;
                    manifestBlock.size = NotGiven;
                    manifestBlock.packed = NotGiven;
                    manifestBlock.sizeHeader = true;
                    manifestBlock.bigEndian = block.bigEndian;
                    found.push_back(unpacker.Add(std::move(manifestBlock)));
                }
            };
            const ScanProgress roundProgress =
                progress ? ScanProgress([&](std::uint64_t scanned, std::uint64_t) {
                    progress(round.base + std::min<std::uint64_t>(scanned, round.starts), total);
                })
                         : ScanProgress();
            ScanImage(round.window, options, take, roundProgress);
            unpacker.Unpack(round, found);
        });
    return unpacker.Finish(imageName, identity, nullptr);
}

Manifest ExtractListedTo(Platform::InputStream& image, const std::string& imageName,
                         const Manifest& list, const BlockFileSink& takeFile) {
    RoundUnpacker unpacker(0, takeFile);
    for (const ManifestBlock& block : list.blocks) {
        unpacker.Add(block);
    }
    std::vector<std::size_t> byOffset(list.blocks.size());
    std::iota(byOffset.begin(), byOffset.end(), std::size_t{0});
    std::stable_sort(byOffset.begin(), byOffset.end(), [&](std::size_t a, std::size_t b) {
        return list.blocks[a].offset < list.blocks[b].offset;
    });
    std::size_t next = 0;  // in byOffset: the first block not reached
    const ImageIdentity identity =
        ReadImageOnce(image, ScanRoundLength, [&](const Platform::Round& round) {
            const std::size_t first = next;
            // Every block before this round's window started in an earlier round.
            while (next < byOffset.size() &&
                   list.blocks[byOffset[next]].offset < round.base + round.starts) {
                ++next;
            }
            unpacker.Unpack(round, std::span(byOffset).subspan(first, next - first));
        });
    // A list names its image only when it gives "image" (a manifest extract wrote, say).
    return unpacker.Finish(imageName, identity, list.image.sha256.empty() ? nullptr : &list.image);
}

Extraction ExtractScanned(Platform::InputStream& image, const std::string& imageName,
                          const ScanOptions& options, const ScanProgress& progress) {
    return KeepingFiles([&](const BlockFileSink& takeFile) {
        return ExtractScannedTo(image, imageName, options, takeFile, progress);
    });
}

Extraction ExtractListed(Platform::InputStream& image, const std::string& imageName,
                         const Manifest& list) {
    return KeepingFiles([&](const BlockFileSink& takeFile) {
        return ExtractListedTo(image, imageName, list, takeFile);
    });
}

Extraction ExtractScanned(std::span<const std::uint8_t> image, const std::string& imageName,
                          const ScanOptions& options, const ScanProgress& progress) {
    const auto input = Platform::ReadMemory(imageName, image);
    return ExtractScanned(*input, imageName, options, progress);
}

Extraction ExtractListed(std::span<const std::uint8_t> image, const std::string& imageName,
                         const Manifest& list) {
    const auto input = Platform::ReadMemory(imageName, image);
    return ExtractListed(*input, imageName, list);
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
    CommitExtraction(write, extraction.manifest, existing, beforeCommit);
}

void CheckExtractRequest(const ExtractRequest& request) {
    if (!request.list) {
        CheckScanOptions(request.scanOptions);
    }
    if (request.pointers) {
        CheckPointerOptions(*request.pointers);
    }
}

void MarkUnconfirmed(Manifest& manifest) {
    for (ManifestBlock& block : manifest.blocks) {
        block.unconfirmed = block.pointers.empty();
    }
}

ExtractSummary ExtractImage(const ExtractRequest& request, const ScanProgress& progress,
                            const ExtractReport& report) {
    CheckExtractRequest(request);
    std::optional<Manifest> list;
    if (request.list) {
        if (*request.list == Platform::StandardStreamName &&
            request.image == Platform::StandardStreamName) {
            throw CommandError(BothStandardInputText("the list"));
        }
        list = ReadManifestFile(*request.list, ManifestFields::BlockList);
    }
    const TargetFolder target = AcceptedFolder(request.folder, request.existing);
    std::unique_ptr<Platform::InputStream> image =
        Platform::OpenInput(request.image, Platform::InputLock::Shared);
    // The pointers are found in a second pass over the image. A stream (standard input, a pipe)
    // cannot be read a second time and an image is not held whole, so with --pointers it is
    // refused before any work, as korvane pointers refuses it.
    if (request.pointers && !image->Size()) {
        throw CommandError(PointersNeedFileText(image->Name()));
    }
    if (!list && request.scanOptions.alignAuto && !image->Size()) {
        throw CommandError(AlignAutoNeedsFileText(image->Name()));
    }
    Platform::FolderWrite write(target.path, target.shown);
    std::optional<AlignmentChoice> alignment;
    const BlockFileSink writeFile = [&](std::size_t, const ManifestBlock& block,
                                        LZSS::ByteArray data) {
        write.Write(block.file, data);
    };
    Manifest manifest = list ? ExtractListedTo(*image, request.image, *list, writeFile)
                             : ExtractScannedTo(*image, request.image, request.scanOptions,
                                                writeFile, progress, &alignment);
    std::optional<RecordedFindings> recorded;
    if (request.pointers) {
        // The finder adds blocks with their data; the files of the others are written already.
        const std::size_t written = manifest.blocks.size();
        Extraction extraction{std::move(manifest), std::vector<LZSS::ByteArray>(written)};
        recorded = FindAndRecordPointers(*image, *request.pointers, extraction);
        for (const std::size_t b : recorded->addedBlocks) {
            write.Write(extraction.manifest.blocks[b].file, extraction.files[b]);
        }
        manifest = std::move(extraction.manifest);
        MarkUnconfirmed(manifest);
    }
    const std::size_t blocks = manifest.blocks.size();
    const ExtractSummary summary{image->Name(), target.shown,        blocks,
                                 alignment,     std::move(recorded), std::move(manifest)};
    CommitExtraction(write, summary.manifest, request.existing, [&] {
        if (report) {
            report(summary);
        }
    });
    return summary;
}

}  // namespace Commands
