#include "commands/Rebuild.h"

#include "commands/EachInParallel.h"

#include <exception>
#include <filesystem>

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

// The bytes of a block's file, which must be a regular file (a FIFO would keep rebuild waiting),
// held at their own size.
LZSS::ByteArray ReadBlockFile(const std::string& path) {
    const auto input = Platform::OpenRegularFile(path);
    LZSS::ByteArray bytes(static_cast<std::size_t>(input->Size().value_or(0)));
    input->ReadExactly(bytes);
    return bytes;
}

}  // namespace

RebuildPlan RebuildFromFolder(const std::string& imageName, const std::string& folder,
                              const std::string& outputName, const RebuildOptions& options,
                              Platform::ExistingTarget existing, bool dryRun,
                              const RebuildReport& report) {
    if (outputName != Platform::StandardStreamName && Platform::SameFile(imageName, outputName)) {
        throw CommandError(OutputIsTheImageText(outputName) +
                           "; rebuild writes the new image to another file");
    }
    // The output is refused, when it must be, before any work is done; a file stays unnamed
    // until it is committed. The plan is made before the first byte is written, so standard
    // output or a FIFO takes the image as it is written instead of holding it.
    std::unique_ptr<Platform::OutputStream> out;
    if (!dryRun) {
        out = Platform::CreateOutput(outputName, existing, Platform::InPlaceWriting::AsWritten);
    }
    const Manifest manifest = ReadManifestFile(
        (std::filesystem::path(folder) / "manifest.json").string(), ManifestFields::Complete);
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
    // A stream (standard input, a pipe) cannot be read a second time for the copy: it is held.
    LZSS::ByteArray held;
    if (!image->Size()) {
        held = Platform::ReadToEnd(*image);
        image = Platform::ReadMemory(image->Name(), held);
    }
    RebuildPlan plan = PlanRebuild(manifest, *image, files, options);
    if (out) {
        WriteRebuilt(*image, plan, *out);
    }
    if (report) {
        report(plan);
    }
    if (out) {
        out->Commit();
    }
    return plan;
}

}  // namespace Commands
