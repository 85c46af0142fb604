#include "commands/rebuild/Records.h"

#include "commands/common/Sentences.h"
#include "commands/rebuild/Checks.h"
#include "commands/rebuild/OffsetRules.h"

namespace Commands {

void CheckFieldValues(const Manifest& manifest,
                      const std::vector<std::vector<std::optional<std::uint64_t>>>& fieldValues,
                      const std::vector<std::string>& blockNames) {
    for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
        const ManifestBlock& block = manifest.blocks[b];
        for (std::size_t f = 0; f < block.fields.size(); ++f) {
            const BlockField& field = block.fields[f];
            const std::uint64_t held = fieldValues[b][f].value_or(0);
            const std::uint32_t wanted = block.Held(field.holds);
            if (held != wanted) {
                throw CommandError(FieldName(blockNames[b], f, field) + ": it holds " +
                                   std::to_string(held) + ", not the block's " +
                                   FieldHeldText(field.holds) + " " + std::to_string(wanted) +
                                   "; rewriting it would change other data");
            }
        }
    }
}

std::optional<std::string> RewriteFields(const ManifestBlock& block, const std::string& blockName,
                                         std::uint32_t newSize, std::uint32_t newPacked,
                                         std::vector<ImagePatch>& patches,
                                         std::vector<Rewrite>& rewrites) {
    std::vector<ImagePatch> fieldPatches;
    std::vector<Rewrite> fieldRewrites;
    for (std::size_t f = 0; f < block.fields.size(); ++f) {
        const BlockField& field = block.fields[f];
        const std::uint32_t value = HeldValue(field.holds, newSize, newPacked);
        const std::uint32_t old = block.Held(field.holds);
        if (value == old) {
            continue;
        }
        if (field.width < 4 && value >> (8 * field.width) != 0) {
            return FieldName(blockName, f, field) + ": the new " + FieldHeldText(field.holds) +
                   " " + std::to_string(value) + " does not fit in " + ByteCount(field.width);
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

bool PointerCanHold(const BlockPointer& pointer, std::uint64_t offset) {
    const std::optional<std::uint64_t> counted = OffsetLessBase(offset, pointer.base);
    if (!counted || *counted % pointer.unit != 0) {
        return false;
    }
    return pointer.width >= 8 || *counted / pointer.unit >> (8 * pointer.width) == 0;
}

std::uint64_t PointerValueFor(const BlockPointer& pointer, std::uint64_t offset) {
    return OffsetLessBase(offset, pointer.base).value_or(0) / pointer.unit;
}

std::uint64_t HighestOffsetFor(const BlockPointer& pointer) {
    const std::uint64_t mostValue =
        pointer.width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * pointer.width)) - 1;
    const std::uint64_t counted =
        mostValue > ~std::uint64_t{0} / pointer.unit ? ~std::uint64_t{0} : mostValue * pointer.unit;
    if (pointer.base >= 0) {
        const auto base = static_cast<std::uint64_t>(pointer.base);
        return counted > ~std::uint64_t{0} - base ? ~std::uint64_t{0} : counted + base;
    }
    const std::uint64_t below = BelowZero(pointer.base);
    return counted < below ? 0 : counted - below;
}

}  // namespace Commands
