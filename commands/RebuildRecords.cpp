#include "commands/RebuildRecords.h"

#include "commands/Sentences.h"

#include <numeric>

namespace Commands {

std::uint64_t ValueInImage(std::span<const std::uint8_t> image, std::uint64_t offset,
                           unsigned width, bool bigEndian) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned at = bigEndian ? i : width - 1 - i;
        value = value << 8 | image[static_cast<std::size_t>(offset) + at];
    }
    return value;
}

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

void CheckFieldValues(const Manifest& manifest,
                      const std::vector<std::vector<std::optional<std::uint64_t>>>& fieldValues,
                      const std::vector<std::string>& blockNames) {
    for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
        const ManifestBlock& block = manifest.blocks[b];
        for (std::size_t f = 0; f < block.fields.size(); ++f) {
            const BlockField& field = block.fields[f];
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

std::optional<std::string> RewriteFields(const ManifestBlock& block, const std::string& blockName,
                                         std::uint32_t newSize, std::uint32_t newPacked,
                                         std::vector<ImagePatch>& patches) {
    std::vector<ImagePatch> rewrites;
    for (std::size_t f = 0; f < block.fields.size(); ++f) {
        const BlockField& field = block.fields[f];
        const std::uint32_t value = Held(field.holds, newSize, newPacked);
        if (value == Held(field.holds, block.size, block.packed)) {
            continue;
        }
        if (field.width < 4 && value >> (8 * field.width) != 0) {
            return FieldName(blockName, f, field) + ": the new " + HeldName(field.holds) + " " +
                   std::to_string(value) + " does not fit in " + ByteCount(field.width);
        }
        rewrites.push_back({field.offset, ValueBytes(value, field.width, field.bigEndian)});
    }
    patches.insert(patches.end(), std::make_move_iterator(rewrites.begin()),
                   std::make_move_iterator(rewrites.end()));
    return std::nullopt;
}

bool PointerCanHold(const BlockPointer& pointer, std::uint64_t offset) {
    const auto counted = static_cast<std::int64_t>(offset) - pointer.base;
    if (counted < 0 || static_cast<std::uint64_t>(counted) % pointer.unit != 0) {
        return false;
    }
    return static_cast<std::uint64_t>(counted) / pointer.unit >> (8 * pointer.width) == 0;
}

std::uint64_t PointerValueFor(const BlockPointer& pointer, std::uint64_t offset) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) - pointer.base) /
           pointer.unit;
}

std::optional<std::uint64_t> FirstAllowedOffset(const ManifestBlock& block, std::uint64_t at,
                                                std::uint64_t end) {
    // Each pointer's unit steps the offset up to its next allowed one; when no step moves it,
    // every pointer allows it. The units' least common multiple bounds the steps.
    for (std::uint64_t candidate = at; candidate < end;) {
        std::uint64_t next = candidate;
        for (const BlockPointer& pointer : block.pointers) {
            const auto from = static_cast<std::int64_t>(next) - pointer.base;
            const auto unit = static_cast<std::int64_t>(pointer.unit);
            const std::int64_t remainder = ((from % unit) + unit) % unit;
            if (remainder != 0) {
                next += static_cast<std::uint64_t>(unit - remainder);
            }
        }
        if (next == candidate) {
            return candidate;
        }
        candidate = next;
    }
    return std::nullopt;
}

}  // namespace Commands
