// What extract --pointers makes of a random layout, scored against what was laid: which laid
// pointers and fields the manifest records, and which records are no laid pointer or field (and
// whether they lie inside the fill). Shared by the finder's recall benchmark and its test.
#pragma once

#include "commands/image/Manifest.h"
#include "commands/pointers/Pointers.h"
#include "commands/scan/Scan.h"
#include "tests/support/RandomLayout.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace TestSupport {

// extract --order both --pointers over the layout's image, in memory as the command does it over
// a file: the scan at the layout's own alignment, or with alignAuto at the one --align auto
// chooses; the finder with options.
Commands::Manifest ExtractWithPointers(const RandomLayout& layout, bool alignAuto = false,
                                       const Commands::PointerOptions& options = {});

// A place the manifest records that nothing laid there.
struct FalseRecord {
    std::uint64_t offset = 0;
    unsigned width = 4;
    bool bigEndian = false;
    bool pointer = true;  // else a field
    std::uint64_t blockOffset = 0;
    std::optional<std::size_t> fill;  // the fill range it lies in, if any
    bool FromFile(const RandomLayout& layout) const { return fill && layout.fills[*fill].fromFile; }
};

struct LayoutScore {
    std::vector<bool> pointerFound;  // by the layout's pointers
    std::vector<bool> fieldFound;    // by the layout's fields
    std::vector<FalseRecord> falseRecords;
    // Recorded pointers whose bytes do not hold their block's offset as the pointer counts it.
    std::size_t wrongValues = 0;
};

// A laid pointer is found when the manifest's block at its block's offset has a pointer at its
// place of its width and byte order; a laid field likewise.
LayoutScore Score(const RandomLayout& layout, const Commands::Manifest& manifest);

}  // namespace TestSupport
