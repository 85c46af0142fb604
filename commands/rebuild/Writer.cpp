#include "commands/rebuild/Rebuild.h"

#include "commands/common/Refusals.h"
#include "commands/common/Sentences.h"
#include "commands/image/EachInParallel.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace Commands {

void WriteRebuilt(Platform::InputStream& image, const RebuildPlan& plan,
                  Platform::OutputStream& out) {
    std::uint64_t done = 0;
    for (const ImagePatch& patch : plan.patches) {
        if (patch.offset > done) {
            out.CopyFrom(image, done, patch.offset - done);
        }
        out.WriteExactly(patch.bytes);
        done = patch.offset + patch.bytes.size();
    }
    if (plan.imageSize > done) {
        out.CopyFrom(image, done, plan.imageSize - done);
    }
}

void WriteRebuilt(std::span<const std::uint8_t> image, const RebuildPlan& plan,
                  Platform::OutputStream& out) {
    const auto input = Platform::ReadMemory("image", image);
    WriteRebuilt(*input, plan, out);
}

namespace {

// The image as the plan writes it, read without writing it: the image's bytes with the patches in
// place, for an output that cannot be read back.
class PlannedImage final : public Platform::InputStream {
public:
    PlannedImage(Platform::InputStream& image, const RebuildPlan& plan)
        : image_(image), plan_(plan) {}

    const std::string& Name() const override { return image_.Name(); }
    std::optional<std::int64_t> Size() const override {
        return static_cast<std::int64_t>(plan_.imageSize);
    }
    std::size_t ReadUpTo(std::span<std::uint8_t> buffer) override {
        std::size_t done = 0;
        while (done < buffer.size() && static_cast<std::uint64_t>(position_) < plan_.imageSize) {
            const auto at = static_cast<std::uint64_t>(position_);
            // The first patch ending after at: at lies in it, or before it.
            const auto patch = std::upper_bound(plan_.patches.begin(), plan_.patches.end(), at,
                                                [](std::uint64_t offset, const ImagePatch& p) {
                                                    return offset < p.offset + p.bytes.size();
                                                });
            std::uint64_t stop = plan_.imageSize;
            if (patch != plan_.patches.end() && patch->offset <= at) {
                const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(
                    buffer.size() - done, patch->offset + patch->bytes.size() - at));
                std::copy_n(patch->bytes.begin() + static_cast<std::ptrdiff_t>(at - patch->offset),
                            length, buffer.begin() + static_cast<std::ptrdiff_t>(done));
                done += length;
                position_ += static_cast<std::int64_t>(length);
                continue;
            }
            if (patch != plan_.patches.end()) {
                stop = patch->offset;
            }
            const std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - done, stop - at));
            image_.Seek(position_);
            image_.ReadExactly(buffer.subspan(done, length));
            done += length;
            position_ += static_cast<std::int64_t>(length);
        }
        return done;
    }

private:
    Platform::InputStream& image_;
    const RebuildPlan& plan_;
};

// The image copied whole into a new file on a thread of its own while the plan is made, so that
// the kernel's copy and the disk's writing go side by side with the pass that checks the image;
// only the plan's patches are written after it (WritePatches). A copy whose plan fails is stopped
// between pieces and its file never kept.
class CopyAhead {
public:
    CopyAhead(Platform::InputStream& image, Platform::OutputStream& out)
        : input_(Platform::ReadSameFile(image)),
          size_(static_cast<std::uint64_t>(image.Size().value_or(0))),
          out_(out),
          worker_([this](const std::stop_token& stop) { Copy(stop); }) {}

    // Waits for the copy's end; throws its failure.
    void Finish() {
        worker_.join();
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    // The bytes copied between two looks at whether the plan failed.
    static constexpr std::uint64_t Piece = std::uint64_t{64} << 20;

    void Copy(const std::stop_token& stop) {
        try {
            for (std::uint64_t at = 0; at < size_ && !stop.stop_requested(); at += Piece) {
                out_.CopyFrom(*input_, at, std::min(Piece, size_ - at));
            }
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    std::unique_ptr<Platform::InputStream> input_;
    std::uint64_t size_;
    Platform::OutputStream& out_;
    std::exception_ptr failure_;
    std::jthread worker_;  // last: it starts once the members it uses are made
};

// The plan's patches written over the image copied whole into out, in offset order: growth at
// the end follows the copy.
void WritePatches(const RebuildPlan& plan, Platform::OutputStream& out) {
    for (const ImagePatch& patch : plan.patches) {
        out.WriteAt(patch.offset, patch.bytes);
    }
}

// The bytes of a block's file, which must be a regular file (a FIFO would keep rebuild waiting),
// held at their own size.
LZSS::ByteArray ReadBlockFile(const std::string& path) {
    const auto input = Platform::OpenRegularFile(path);
    LZSS::ByteArray bytes(static_cast<std::size_t>(input->Size().value_or(0)));
    input->ReadExactly(bytes);
    return bytes;
}

// The name a manifest records for the image written to outputName: its file name without
// folder, none for standard output.
std::string RecordedName(const std::string& outputName) {
    return outputName == Platform::StandardStreamName
               ? std::string()
               : std::filesystem::path(outputName).filename().string();
}

// Throws CommandError when manifests.out names a file rebuild reads or writes besides it: the
// image, the new image (outputName) or the manifest it reads. Those would be lost or refused
// with a reason that does not fit (a file in use).
void RefuseManifestOutInUse(const std::string& imageName, const std::string& folder,
                            const std::string& outputName, const RebuildManifests& manifests) {
    if (manifests.out.empty()) {
        return;
    }
    const std::string manifestIn = manifests.in.empty()
                                       ? (std::filesystem::path(folder) / "manifest.json").string()
                                       : manifests.in;
    const std::pair<const std::string&, const char*> taken[] = {
        {imageName, "the image"},
        {outputName, "the new image's output"},
        {manifestIn, "the manifest rebuild reads"}};
    for (const auto& [name, what] : taken) {
        // The same name, or another name of the same file; a file not made yet has only its name.
        const bool same = name == Platform::StandardStreamName
                              ? manifests.out == name
                              : Platform::FullPath(manifests.out) == Platform::FullPath(name) ||
                                    Platform::SameFile(manifests.out, name);
        if (same) {
            throw CommandError(ManifestOutTakenText(manifests.out, what));
        }
    }
}

// The refusals of rebuild's outputs, given before any work (RebuildFromFolder says which).
void RefuseOutputs(const std::string& imageName, const std::string& folder,
                   const std::string& outputName, Platform::ExistingTarget existing, bool dryRun,
                   const RebuildManifests& manifests) {
    if (outputName != Platform::StandardStreamName && Platform::SameFile(imageName, outputName)) {
        throw CommandError(OutputIsTheImageText(outputName) +
                           "; rebuild writes the new image to another file");
    }
    RefuseManifestOutInUse(imageName, folder, outputName, manifests);
    if (dryRun) {
        return;
    }
    RefuseExistingOutput(outputName, existing);
    if (!manifests.out.empty()) {
        RefuseExistingOutput(manifests.out, existing);
    }
}

}  // namespace

RebuildPlan RebuildFromFolder(const std::string& imageName, const std::string& folder,
                              const std::string& outputName, const RebuildOptions& options,
                              Platform::ExistingTarget existing, bool dryRun,
                              const RebuildReport& report, const RebuildManifests& manifests) {
    CheckRebuildOptions(options);
    RefuseOutputs(imageName, folder, outputName, existing, dryRun, manifests);
    // A file stays unnamed until it is committed. The plan is made before the first byte is
    // written, so standard output or a FIFO takes the image as it is written instead of holding it.
    std::unique_ptr<Platform::OutputStream> out;
    std::unique_ptr<Platform::OutputStream> manifestOut;
    if (!dryRun) {
        out = Platform::CreateOutput(outputName, existing, Platform::InPlaceWriting::AsWritten);
        // A manifest written into a device or a pipe takes its bytes before the image is
        // committed, so that one that cannot take them (a full device) keeps no image either.
        if (!manifests.out.empty()) {
            manifestOut = Platform::CreateOutput(manifests.out, existing,
                                                 Platform::InPlaceWriting::AsWritten);
        }
    }
    const Manifest manifest = ReadManifestFile(
        manifests.in.empty() ? (std::filesystem::path(folder) / "manifest.json").string()
                             : manifests.in,
        ManifestFields::Complete);
    // Opening a file costs more than reading a block's bytes: the files are read on every core,
    // and a failure is that of the first file in the manifest's order, whatever the threads.
    std::vector<LZSS::ByteArray> files(manifest.blocks.size());
    std::vector<std::exception_ptr> failures(files.size());
    EachInParallel(files.size(), options.workers, [&](std::size_t i) {
        try {
            files[i] =
                ReadBlockFile((std::filesystem::path(folder) / manifest.blocks[i].file).string());
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    std::unique_ptr<Platform::InputStream> image =
        Platform::OpenInput(imageName, Platform::InputLock::Shared);
    // A stream (standard input, a pipe) cannot be read a second time for the copy: it is held,
    // up to one byte more than the manifest's image has.
    LZSS::ByteArray held;
    if (!image->Size()) {
        const std::uint64_t recorded = manifest.image.size;
        held = Platform::ReadToEnd(
            *image, recorded < std::numeric_limits<std::uint64_t>::max() ? recorded + 1 : recorded);
        CheckNotLongerThanRecorded(manifest.image, held.size());
        image = Platform::ReadMemory(image->Name(), held);
    }
    // A new file is written while the plan is made: the image copied whole, the patches after.
    std::optional<CopyAhead> copy;
    if (out && out->WritesAnywhere() && image->CopySource() >= 0) {
        copy.emplace(*image, *out);
    }
    RebuildPlan plan = PlanRebuild(manifest, *image, files, options);
    if (copy) {
        copy->Finish();
        WritePatches(plan, *out);
    } else if (out) {
        WriteRebuilt(*image, plan, *out);
    }
    if (out) {
        const std::unique_ptr<Platform::InputStream> written = out->ReadWritten();
        PlannedImage planned(*image, plan);
        plan.manifest.image.name = RecordedName(outputName);
        // The new image's SHA-256 is taken only for the manifest that records it.
        plan.manifest.image.sha256 =
            CheckRebuilt(plan, written ? *written : static_cast<Platform::InputStream&>(planned),
                         files, manifestOut ? ImageDigest::Taken : ImageDigest::Skipped);
    }
    // Every byte is written before the report, which says what was written: a manifest that
    // cannot be written (a full disk) fails the command before it has told of an image.
    if (manifestOut) {
        const std::string text = WriteManifest(plan.manifest);
        manifestOut->WriteExactly(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    if (report) {
        report(plan);
    }
    if (out) {
        out->Commit();
    }
    if (manifestOut) {
        manifestOut->Commit();
    }
    return plan;
}

}  // namespace Commands
