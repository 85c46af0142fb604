// Checking a manifest against the image it is used with: the image it records, the lengths it
// records, and the places of its blocks and pointers.
#include "commands/image/Manifest.h"

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace Commands {

namespace {

std::string PointerName(std::size_t blockIndex, const ManifestBlock& block, std::size_t index) {
    return BlockName(blockIndex, block.offset) + ", pointer " + std::to_string(index) +
           " (offset " + HexOffset(block.pointers[index].offset) + ")";
}

CommandError NotTheRecordedImage(const ManifestImage& recorded, const std::string& image) {
    return CommandError(
        "The image does not match the manifest, which belongs to another image: the image has " +
        image + ", the manifest's " + QuotedName(recorded.name) + " has " +
        ByteCount(recorded.size) + " and SHA-256 " + recorded.sha256);
}

}  // namespace

void CheckSameImage(const ManifestImage& recorded, std::uint64_t size, const std::string& sha256) {
    if (size != recorded.size || sha256 != recorded.sha256) {
        throw NotTheRecordedImage(recorded, ByteCount(size) + " and SHA-256 " + sha256);
    }
}

void CheckNotLongerThanRecorded(const ManifestImage& recorded, std::uint64_t held) {
    if (held > recorded.size) {
        throw NotTheRecordedImage(recorded, "more than " + ByteCount(recorded.size));
    }
}

void CheckRecordedLengths(std::size_t index, const ManifestBlock& block,
                          const LZSS::BlockReport& report) {
    const std::string name = BlockName(index, block.offset);
    if (block.packed != NotGiven && report.packedLength != block.packed) {
        throw CommandError(name + ": \"packed\" is " + std::to_string(block.packed) +
                           ", but the block in the image is " + ByteCount(report.packedLength) +
                           " long");
    }
    if (block.size != NotGiven && report.unpackedSize != block.size) {
        throw CommandError(name + ": \"size\" is " + std::to_string(block.size) +
                           ", but the block in the image unpacks to " +
                           ByteCount(report.unpackedSize));
    }
}

void CheckPointerPlaces(const Manifest& manifest, std::uint64_t imageSize) {
    // Every block's room and every pointer as a stretch [begin, end), in offset order; a sweep
    // keeps the stretch of each kind that reaches furthest, which any later stretch starting
    // before its end overlaps. Blocks may overlap each other (one listed with and without its
    // size header); a pointer may overlap nothing.
    struct Stretch {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::size_t block = 0;
        std::size_t pointer = 0;  // NoPointer for the block's room
    };
    constexpr std::size_t NoPointer = std::numeric_limits<std::size_t>::max();
    const auto name = [&](const Stretch& stretch) {
        return stretch.pointer == NoPointer
                   ? BlockName(stretch.block, manifest.blocks[stretch.block].offset)
                   : PointerName(stretch.block, manifest.blocks[stretch.block], stretch.pointer);
    };
    std::vector<Stretch> stretches;
    for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
        const ManifestBlock& block = manifest.blocks[b];
        stretches.push_back({block.offset, block.offset + block.packed, b, NoPointer});
        for (std::size_t p = 0; p < block.pointers.size(); ++p) {
            const BlockPointer& pointer = block.pointers[p];
            if (pointer.offset > imageSize || imageSize - pointer.offset < pointer.width) {
                throw CommandError(PointerName(b, block, p) +
                                   ": the pointer reaches past the end of the image, which has " +
                                   ByteCount(imageSize));
            }
            stretches.push_back({pointer.offset, pointer.offset + pointer.width, b, p});
        }
    }
    // In offset order; of two at one offset, the one listed first comes first, so that the
    // message names the later one as overlapping the earlier.
    std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) {
        return std::tie(a.begin, a.block, a.pointer) < std::tie(b.begin, b.block, b.pointer);
    });
    const Stretch* furthestRoom = nullptr;
    const Stretch* furthestPointer = nullptr;
    for (const Stretch& stretch : stretches) {
        const bool isPointer = stretch.pointer != NoPointer;
        for (const Stretch* other : {furthestRoom, furthestPointer}) {
            if (other == nullptr || stretch.begin >= other->end ||
                (!isPointer && other == furthestRoom)) {
                continue;
            }
            // The pointer is the one named first; of two pointers, the one listed later.
            const bool otherFirst = !isPointer || (other->pointer != NoPointer &&
                                                   std::tie(other->block, other->pointer) >
                                                       std::tie(stretch.block, stretch.pointer));
            const Stretch& subject = otherFirst ? *other : stretch;
            const Stretch& object = otherFirst ? stretch : *other;
            throw CommandError(name(subject) + ": the pointer overlaps " + name(object));
        }
        const Stretch*& furthest = isPointer ? furthestPointer : furthestRoom;
        if (furthest == nullptr || stretch.end > furthest->end) {
            furthest = &stretch;
        }
    }
}

}  // namespace Commands
