/*
 * Runs the scan and the pointer finder over a random layout's image and scores the resulting
 * manifest against what was laid. ExtractWithPointers makes the manifest. Score then looks up each
 * recorded pointer and field by its offset among the laid ones, and either marks the laid one
 * found or notes a false record with the fill it overlaps. Both need the same layout, since
 * records and laid places are matched by their absolute offsets in its image.
 */
#include "tests/support/LayoutScore.h"

#include "commands/extract/Extract.h"
#include "commands/image/ImageValues.h"
#include "commands/rebuild/Records.h"

#include <algorithm>
#include <map>
#include <utility>

namespace TestSupport {

Commands::Manifest ExtractWithPointers(const RandomLayout& layout, bool alignAuto,
                                       const Commands::PointerOptions& options) {
    Commands::ScanOptions scan;
    scan.orders = Commands::ScanOrders::Both;
    scan.align = alignAuto ? 1 : layout.alignment;
    scan.alignAuto = alignAuto;
    Commands::Extraction extraction = Commands::ExtractScanned(layout.bytes, "layout.img", scan);
    // Adds to the extraction that the scan has filled, so it has to come after it.
    Commands::FindAndRecordPointers(layout.bytes, options, extraction);
    // A member of a local is not moved from implicitly; without std::move the whole manifest would
    // be copied.
    return std::move(extraction.manifest);
}

namespace {

// The fill range that a record of width bytes at offset overlaps, if any.
std::optional<std::size_t> FillAt(const RandomLayout& layout, std::uint64_t offset,
                                  unsigned width) {
    // The search needs the fills in ascending order without overlap, as MakeRandomLayout lays
    // them. The range before after is the last one that starts at or before offset.
    const auto after =
        std::upper_bound(layout.fills.begin(), layout.fills.end(), offset,
                         [](std::uint64_t at, const FillRange& range) { return at < range.start; });
    if (after != layout.fills.begin() && offset < std::prev(after)->end) {
        return static_cast<std::size_t>(std::prev(after) - layout.fills.begin());
    }
    // A record may start ahead of a range and reach into it: 4 bytes at 298 overlap a fill that
    // starts at 300, since 300 < 302.
    if (after != layout.fills.end() && after->start < offset + width) {
        return static_cast<std::size_t>(after - layout.fills.begin());
    }
    return std::nullopt;
}

// What was laid at a place: its index among the layout's pointers or fields, and its block's
// offset, width and byte order.
struct LaidPlace {
    std::size_t index = 0;
    std::uint64_t blockOffset = 0;
    unsigned width = 0;
    bool bigEndian = false;
};

}  // namespace

LayoutScore Score(const RandomLayout& layout, const Commands::Manifest& manifest) {
    LayoutScore score;
    score.pointerFound.assign(layout.pointers.size(), false);
    score.fieldFound.assign(layout.fields.size(), false);
    std::map<std::uint64_t, LaidPlace> pointers;
    for (std::size_t p = 0; p < layout.pointers.size(); ++p) {
        const LaidPointer& laid = layout.pointers[p];
        pointers[laid.offset] = {p, layout.blocks[laid.block].offset, laid.width, laid.bigEndian};
    }
    std::map<std::uint64_t, LaidPlace> fields;
    for (std::size_t f = 0; f < layout.fields.size(); ++f) {
        const LaidField& laid = layout.fields[f];
        fields[laid.offset] = {f, layout.blocks[laid.block].offset, laid.width, laid.bigEndian};
    }
    const auto judge = [&](const std::map<std::uint64_t, LaidPlace>& laid, std::vector<bool>& found,
                           std::uint64_t offset, unsigned width, bool bigEndian,
                           std::uint64_t blockOffset, bool pointer) {
        const auto place = laid.find(offset);
        // All four have to agree. A laid 4-byte pointer recorded with 2 bytes counts twice against
        // the finder: as a false record, and as a laid pointer not found.
        if (place != laid.end() && place->second.blockOffset == blockOffset &&
            place->second.width == width && place->second.bigEndian == bigEndian) {
            found[place->second.index] = true;
            return;
        }
        score.falseRecords.push_back(
            {offset, width, bigEndian, pointer, blockOffset, FillAt(layout, offset, width)});
    };
    for (const Commands::ManifestBlock& block : manifest.blocks) {
        for (const Commands::BlockPointer& pointer : block.pointers) {
            judge(pointers, score.pointerFound, pointer.offset, pointer.width, pointer.bigEndian,
                  block.offset, true);
            // Checked first so that no value is read past the image's end; a pointer reaching past
            // it counts as wrong. This count is apart from judge's, so a false record can also be
            // a wrong value.
            const bool inside = pointer.offset + pointer.width <= layout.bytes.size();
            if (!inside || Commands::ValueInImage(layout.bytes, pointer.offset, pointer.width,
                                                  pointer.bigEndian) !=
                               Commands::PointerValueFor(pointer, block.offset)) {
                ++score.wrongValues;
            }
        }
        for (const Commands::BlockField& field : block.fields) {
            judge(fields, score.fieldFound, field.offset, field.width, field.bigEndian,
                  block.offset, false);
        }
    }
    return score;
}

}  // namespace TestSupport
