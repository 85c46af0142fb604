/*
 * Checks and computes the numbers an image holds about its blocks. CheckFieldValues confirms that
 * the fields agree with the blocks as they stand, which has to hold before RewriteFields turns a
 * block's new place into patches and matching report entries. The pointer functions share one
 * rule, value = (offset - base) / unit, and answer whether an offset can be held, which value
 * stands for it and how high an offset can go. No state is kept between calls.
 */
#include "commands/rebuild/Records.h"

#include "commands/common/Sentences.h"
#include "commands/rebuild/Checks.h"
#include "commands/rebuild/OffsetRules.h"

namespace Commands {

namespace {

// " in units of 2048 bytes" for a field counted in units, "" for one in bytes.
std::string UnitText(const BlockField& field) {
    return field.unit != 1 ? " in units of " + ByteCount(field.unit) : "";
}

RecordKind FieldRecordKind(FieldHolds holds) {
    switch (holds) {
        case FieldHolds::Size:
            return RecordKind::SizeField;
        case FieldHolds::Packed:
            return RecordKind::PackedField;
        case FieldHolds::End:
            return RecordKind::EndField;
    }
    return RecordKind::SizeField;
}

}  // namespace

// fieldValues and blockNames are indexed like manifest.blocks, and each inner vector like that
// block's fields. The first field that disagrees ends the check.
void CheckFieldValues(const Manifest& manifest,
                      const std::vector<std::vector<std::optional<std::uint64_t>>>& fieldValues,
                      const std::vector<std::string>& blockNames) {
    for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
        const ManifestBlock& block = manifest.blocks[b];
        for (std::size_t f = 0; f < block.fields.size(); ++f) {
            const BlockField& field = block.fields[f];
            const std::uint64_t held = fieldValues[b][f].value_or(0);
            const std::optional<std::uint64_t> wanted = block.Held(field);
            if (!wanted) {
                throw CommandError(FieldName(blockNames[b], f, field) +
                                   ": the block ends below the field's base " +
                                   BaseText(field.base) + ", so it cannot hold the block's end");
            }
            if (held != *wanted) {
                throw CommandError(FieldName(blockNames[b], f, field) + ": it holds " +
                                   std::to_string(held) + ", not the block's " +
                                   FieldHeldText(field.holds) + " " + std::to_string(*wanted) +
                                   UnitText(field) + "; rewriting it would change other data");
            }
        }
    }
}

// All or nothing for one block: patches and rewrites gather in local lists and are appended only
// once every field has passed, so a returned reason leaves the caller's lists untouched. They
// follow the order of block.fields; nothing is sorted by offset here.
std::optional<std::string> RewriteFields(const ManifestBlock& block, const std::string& blockName,
                                         const NewPlace& place, std::vector<ImagePatch>& patches,
                                         std::vector<Rewrite>& rewrites) {
    std::vector<ImagePatch> fieldPatches;
    std::vector<Rewrite> fieldRewrites;
    for (std::size_t f = 0; f < block.fields.size(); ++f) {
        const BlockField& field = block.fields[f];
        const std::optional<std::uint64_t> value =
            HeldValue(field.holds, field.base, field.unit, place.offset, place.size, place.packed);
        const std::uint64_t old = block.Held(field).value_or(0);
        // An empty value never equals old, so it goes on to the refusal below.
        if (value == old) {
            continue;
        }
        // With width 2, 65535 >> 16 is 0 and fits, while 70000 >> 16 is 1 and is refused. Above 32
        // bits a value is refused whatever the width.
        if (!value || (field.width < 4 && *value >> (8 * field.width) != 0) ||
            *value > 0xFFFFFFFFu) {
            std::string why = FieldName(blockName, f, field);
            why += ": the new ";
            why += FieldHeldText(field.holds);
            if (value) {
                why += ' ';
                why += std::to_string(*value);
                why += UnitText(field);
                why += " does not fit in ";
                why += ByteCount(field.width);
            } else {
                why += " lies below its base ";
                why += BaseText(field.base);
            }
            return why;
        }
        fieldPatches.push_back({field.offset, ValueBytes(*value, field.width, field.bigEndian)});
        fieldRewrites.push_back({FieldRecordKind(field.holds), field.offset, old, *value});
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
    // The width is tested first because shifting a 64-bit value by 64 is undefined. With base
    // 0x8000, unit 2048 and width 1, offset 0x10000 gives 0x8000 / 2048 = 16, which fits.
    return pointer.width >= 8 || *counted / pointer.unit >> (8 * pointer.width) == 0;
}

// Meaningful only for an offset that PointerCanHold accepts: one below the base gives 0, and a
// remainder of the division is dropped.
std::uint64_t PointerValueFor(const BlockPointer& pointer, std::uint64_t offset) {
    return OffsetLessBase(offset, pointer.base).value_or(0) / pointer.unit;
}

// Stops at the largest 64-bit number instead of wrapping, and at 0 when a negative base takes away
// more than was counted. With width 2, unit 2048 and base 0x8000 the result is 65535 * 2048 +
// 32768 = 134248448.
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
