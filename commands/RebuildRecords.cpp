/*
 * Converts numbers to and from their bytes in an image, and works out new contents for the fields
 * and pointers that describe a block. CheckFieldValues compares what the fields hold with the
 * manifest; RewriteFields, which never looks at the image, turns new figures into patches through
 * ValueBytes. An offset has to pass PointerCanHold before PointerValueFor gives a meaningful value
 * for it. Nothing here writes to the image or keeps state between calls.
 */
#include "commands/RebuildRecords.h"

#include "commands/Sentences.h"

namespace Commands {

// Takes the most significant byte first in either order, so 34 12 read as little-endian gives
// 0x1234. The range is not checked here: offset + width must lie within the image.
std::uint64_t ValueInImage(std::span<const std::uint8_t> image, std::uint64_t offset,
                           unsigned width, bool bigEndian) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned at = bigEndian ? i : width - 1 - i;
        value = value << 8 | image[static_cast<std::size_t>(offset) + at];
    }
    return value;
}

// The inverse of ValueInImage. Bytes above width are dropped silently, so the caller checks the
// fit first, as RewriteFields does.
LZSS::ByteArray ValueBytes(std::uint64_t value, unsigned width, bool bigEndian) {
    LZSS::ByteArray bytes(width);
    for (unsigned i = 0; i < width; ++i) {
        bytes[bigEndian ? width - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

namespace {

std::uint32_t Held(FieldHolds holds, std::uint32_t size, std::uint32_t packed) {
    return holds == FieldHolds::Size ? size : packed;
}

std::string FieldName(const std::string& blockName, std::size_t index, const BlockField& field) {
    return blockName + ", field " + std::to_string(index) + " (offset " + HexOffset(field.offset) +
           ")";
}

std::string HeldName(FieldHolds holds) {
    return holds == FieldHolds::Size ? "unpacked size" : "packed length";
}

}  // namespace

// Throws at the first mismatch in manifest order. Both vectors are indexed in step with
// manifest.blocks, and fieldValues also with each block's fields.
void CheckFieldValues(const Manifest& manifest,
                      const std::vector<std::vector<std::optional<std::uint64_t>>>& fieldValues,
                      const std::vector<std::string>& blockNames) {
    for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
        const ManifestBlock& block = manifest.blocks[b];
        for (std::size_t f = 0; f < block.fields.size(); ++f) {
            const BlockField& field = block.fields[f];
            // A missing value is compared as 0, so it is refused unless the block's own figure is
            // 0.
            const std::uint64_t held = fieldValues[b][f].value_or(0);
            const std::uint32_t wanted = Held(field.holds, block.size, block.packed);
            if (held != wanted) {
                throw CommandError(FieldName(blockNames[b], f, field) + ": it holds " +
                                   std::to_string(held) + ", not the block's " +
                                   HeldName(field.holds) + " " + std::to_string(wanted) +
                                   "; rewriting it would change other data");
            }
        }
    }
}

// Returns the reason when a new figure does not fit its field, or nullopt on success.
std::optional<std::string> RewriteFields(const ManifestBlock& block, const std::string& blockName,
                                         std::uint32_t newSize, std::uint32_t newPacked,
                                         std::vector<ImagePatch>& patches,
                                         std::vector<Rewrite>& rewrites) {
    // Collected apart first, so that a field refused halfway leaves the caller's lists untouched.
    std::vector<ImagePatch> fieldPatches;
    std::vector<Rewrite> fieldRewrites;
    for (std::size_t f = 0; f < block.fields.size(); ++f) {
        const BlockField& field = block.fields[f];
        const std::uint32_t value = Held(field.holds, newSize, newPacked);
        const std::uint32_t old = Held(field.holds, block.size, block.packed);
        if (value == old) {
            continue;
        }
        // 70000 in two bytes leaves 1 after the shift and is refused; 65535 leaves 0. Widths from
        // 4 up hold any 32-bit value, and shifting one by 32 would be undefined.
        if (field.width < 4 && value >> (8 * field.width) != 0) {
            return FieldName(blockName, f, field) + ": the new " + HeldName(field.holds) + " " +
                   std::to_string(value) + " does not fit in " + ByteCount(field.width);
        }
        fieldPatches.push_back({field.offset, ValueBytes(value, field.width, field.bigEndian)});
        fieldRewrites.push_back(
            {field.holds == FieldHolds::Size ? RecordKind::SizeField : RecordKind::PackedField,
             field.offset, old, value});
    }
    patches.insert(patches.end(), std::make_move_iterator(fieldPatches.begin()),
                   std::make_move_iterator(fieldPatches.end()));
    rewrites.insert(rewrites.end(), fieldRewrites.begin(), fieldRewrites.end());
    return std::nullopt;
}

// The distance from base must be a non-negative multiple of unit, and the quotient must fit in
// width bytes. With base 0, unit 4 and width 2, 0x3FFFC is stored as 0xFFFF, but 0x40000 needs
// 0x10000 and fails.
bool PointerCanHold(const BlockPointer& pointer, std::uint64_t offset) {
    const auto counted = static_cast<std::int64_t>(offset) - pointer.base;
    if (counted < 0 || static_cast<std::uint64_t>(counted) % pointer.unit != 0) {
        return false;
    }
    return static_cast<std::uint64_t>(counted) / pointer.unit >> (8 * pointer.width) == 0;
}

// Offset 0x8000 with base 0x4000 and unit 4 gives 0x1000. Without PointerCanHold's checks, a
// remainder would be lost and a negative distance would wrap.
std::uint64_t PointerValueFor(const BlockPointer& pointer, std::uint64_t offset) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) - pointer.base) /
           pointer.unit;
}

// Width 2, unit 4 and base 0x1000 give 0xFFFF * 4 + 0x1000 = 0x40FFC. Products and sums past 64
// bits stop at the largest value instead of wrapping to a low offset.
std::uint64_t HighestOffsetFor(const BlockPointer& pointer) {
    const std::uint64_t mostValue =
        pointer.width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * pointer.width)) - 1;
    const std::uint64_t counted =
        mostValue > ~std::uint64_t{0} / pointer.unit ? ~std::uint64_t{0} : mostValue * pointer.unit;
    if (pointer.base >= 0) {
        const auto base = static_cast<std::uint64_t>(pointer.base);
        return counted > ~std::uint64_t{0} - base ? ~std::uint64_t{0} : counted + base;
    }
    // Adding 1 before negating keeps the lowest 64-bit base from overflowing; -16 becomes 15 + 1 =
    // 16.
    const std::uint64_t below = static_cast<std::uint64_t>(-(pointer.base + 1)) + 1;
    return counted < below ? 0 : counted - below;
}

}  // namespace Commands
