// What rebuild does with the places of an image that record something about a block: its
// pointers, which hold (offset - base) / unit, and its fields, which hold its unpacked size or
// packed length. The planner checks each before it changes anything and rewrites it when its
// block moves or changes size.
#pragma once

#include "commands/image/ImageValues.h"
#include "commands/image/Manifest.h"
#include "commands/rebuild/Rebuild.h"
#include "korvane/LZSS.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Commands {

// Throws CommandError naming the first field of the manifest that does not hold its block's
// value (blockNames gives each block's name): rebuilding would write over something else.
// fieldValues gives, for each block, what each of its fields holds in the image, read in the
// planner's one pass; every field lies inside the image.
void CheckFieldValues(const Manifest& manifest,
                      const std::vector<std::vector<std::optional<std::uint64_t>>>& fieldValues,
                      const std::vector<std::string>& blockNames);

// Where a block goes and what it is there: what its fields record after rebuild.
struct NewPlace {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t packed = 0;
};

// Adds to patches the rewrite of each of block's fields whose value changes at its new place, and
// to rewrites what it held and will hold; or, when a new value does not fit its field's width,
// adds nothing and returns why.
std::optional<std::string> RewriteFields(const ManifestBlock& block, const std::string& blockName,
                                         const NewPlace& place, std::vector<ImagePatch>& patches,
                                         std::vector<Rewrite>& rewrites);

// Whether pointer may point at offset: the unit divides offset less base, and the value fits.
bool PointerCanHold(const BlockPointer& pointer, std::uint64_t offset);

// The value pointer holds for offset: (offset - base) / unit.
std::uint64_t PointerValueFor(const BlockPointer& pointer, std::uint64_t offset);

// The highest offset pointer can hold.
std::uint64_t HighestOffsetFor(const BlockPointer& pointer);

}  // namespace Commands
