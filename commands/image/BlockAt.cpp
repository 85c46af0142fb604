/*
 * Reads a block out of a file or an image in memory, and turns a bad offset into a CommandError.
 * The two file readers open the input, take a bounded run of bytes through ReadBlockBytes and hand
 * it to the LZSS inspection, without refusing a malformed block. The image readers are stricter
 * and build on each other: UnpackWellFormed calls InspectWellFormed, which calls CheckInImage, so
 * nothing is unpacked before the offset and the block's form are accepted.
 */
#include "commands/image/BlockAt.h"

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"

#include <string>

namespace Commands {

void CheckOffset(std::int64_t offset, std::optional<std::int64_t> fileSize) {
    if (offset < 0) {
        throw CommandError(OffsetBeforeStartText(offset));
    }
    // An offset equal to the size is refused too, since no byte starts there: in a file of 100
    // bytes, 99 passes and 100 throws. The sign was tested first, so the casts below cannot wrap.
    if (fileSize && offset >= *fileSize) {
        throw CommandError(OffsetPastEndText(static_cast<std::uint64_t>(offset),
                                             static_cast<std::uint64_t>(*fileSize)));
    }
}

LZSS::ByteArray ReadBlockBytes(Platform::InputStream& input, std::int64_t offset) {
    // Stops a negative offset before it reaches Seek; the end is judged only if the read yields
    // nothing.
    CheckOffset(offset, std::nullopt);
    input.Seek(offset);
    LZSS::ByteArray bytes(BlockReach);
    bytes.resize(input.ReadUpTo(bytes));
    if (bytes.empty()) {
        CheckOffset(offset, input.Size());  // known now that the end was read
    }
    return bytes;
}

InspectedBlock InspectInFile(const std::string& name, std::int64_t offset,
                             const LZSS::BlockLayout& layout) {
    const auto input = Platform::OpenInput(name, Platform::InputLock::Shared);
    const LZSS::ByteArray bytes = ReadBlockBytes(*input, offset);
    return {input->Name(), static_cast<std::uint64_t>(offset), layout,
            LZSS::InspectBlock(bytes, layout)};
}

SizesInFile NoHeaderSizesInFile(const std::string& name, std::int64_t offset, bool bigEndian) {
    const auto input = Platform::OpenInput(name, Platform::InputLock::Shared);
    const LZSS::ByteArray bytes = ReadBlockBytes(*input, offset);
    return {input->Name(), static_cast<std::uint64_t>(offset), bigEndian,
            LZSS::NoHeaderSizes(bytes, bigEndian)};
}

void CheckInImage(std::uint64_t offset, std::uint64_t imageSize) {
    if (offset >= imageSize) {
        throw CommandError("the offset lies at or past the end of the image, which has " +
                           ByteCount(imageSize));
    }
}

LZSS::BlockReport InspectWellFormed(std::span<const std::uint8_t> image, std::uint64_t offset,
                                    const LZSS::BlockLayout& layout) {
    CheckInImage(offset, image.size());
    // subspan needs an offset within the image, which the check above has settled; the cast to
    // size_t therefore loses nothing either.
    const LZSS::BlockReport report =
        LZSS::InspectBlock(image.subspan(static_cast<std::size_t>(offset)), layout);
    if (!report.WellFormed()) {
        throw CommandError("the block " + NotWellFormedText(report));
    }
    return report;
}

UnpackedBlock UnpackWellFormed(std::span<const std::uint8_t> image, std::uint64_t offset,
                               const LZSS::BlockLayout& layout) {
    UnpackedBlock block;
    block.report = InspectWellFormed(image, offset, layout);
    // The span ends where the report says the block does, so Unpack is not given the image bytes
    // that follow.
    const auto packed = image.subspan(static_cast<std::size_t>(offset), block.report.packedLength);
    block.data.resize(block.report.unpackedSize);
    try {
        LZSS::Unpack(packed, block.data, layout);
    } catch (const LZSS::CodecError& failure) {
        throw CommandError(std::string("the block does not unpack: ") + failure.what());
    }
    return block;
}

}  // namespace Commands
