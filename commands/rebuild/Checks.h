// What rebuild checks before it plans anything: the image is the manifest's, each block is well
// formed where it lies, and every pointer, field and free range lies inside the image clear of
// every block and of each other, so that rewriting one changes nothing else. The image is read
// once, in rounds, for all of it.
#pragma once

#include "commands/image/ImagePass.h"
#include "commands/image/Manifest.h"
#include "commands/rebuild/FreeEvidence.h"
#include "commands/rebuild/Rebuild.h"
#include "korvane/LZSS.h"
#include "platform/Streams.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Commands {

// A stretch of the image, [begin, end), and what it belongs to, for messages.
struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::string name;
};

inline bool Overlap(const Span& a, const Span& b) { return a.begin < b.end && b.begin < a.end; }

// Spans sorted by where they begin, to find one that overlaps a stretch in logarithmic time
// instead of comparing every pair: among the spans beginning before the stretch ends, the one
// ending last overlaps it if any does. The spans must outlive the index.
class OverlapIndex {
public:
    static constexpr std::size_t None = static_cast<std::size_t>(-1);

    explicit OverlapIndex(const std::vector<Span>& spans);

    // A span other than spans[except] that overlaps probe, or nullptr.
    const Span* Find(const Span& probe, std::size_t except = None) const;

private:
    const std::vector<Span>& spans_;
    std::vector<std::size_t> order_;
    std::vector<std::array<std::size_t, 2>> endingLast_;
};

// "free range 0x00060000:0x00070000", as messages name a free range.
std::string RangeText(const FreeRange& range);

// "block 3 (offset 0x0001A2B0), pointer 0 (offset 0x00000040)", as messages name a pointer.
std::string PointerName(const std::string& blockName, std::size_t index,
                        const BlockPointer& pointer);

// "block 3 (offset 0x0001A2B0), field 0 (offset 0x00000044)", as messages name a field.
std::string FieldName(const std::string& blockName, std::size_t index, const BlockField& field);

// A pointer's base as messages show it: "0x00001000", "-0x00001000".
std::string BaseText(std::int64_t base);

// For each block of the manifest: how it reads where it lies, or why it cannot be read there.
struct BlockInImage {
    std::optional<LZSS::BlockReport> report;
    std::string failure;  // when it is not well formed there
};

// What the planner needs of the image, learnt in one pass (ReadImageOnce) without holding it:
// its size and SHA-256, each block read where it lies, and the value each pointer and each field
// holds.
struct ImageFacts {
    ImageIdentity identity;
    std::vector<BlockInImage> blocks;
    // For each block, the value each of its pointers holds; nullopt for one reaching past the end.
    std::vector<std::vector<std::optional<std::uint64_t>>> pointerValues;
    // For each block, the value each of its fields holds, likewise.
    std::vector<std::vector<std::optional<std::uint64_t>>> fieldValues;
    // With PaddingSearch::rooms, for each block: where the run of one padding byte that goes on
    // at its end stops (its end when none does).
    std::vector<std::uint64_t> paddingEnds;
    // With PaddingSearch::evidence, what the image shows of its free space.
    PaddingSeen padding;
};

// Shown each block's bytes as the pass reads them: the image from the block's offset on, as far
// as the round's window reaches (at least the block's packed length when it lies in the image).
using BlockBytes = std::function<void(std::size_t block, std::span<const std::uint8_t> bytes)>;

// Reads image once from its start in rounds and learns what ImageFacts holds of it for manifest
// (its SHA-256 unless digest says not).
ImageFacts LearnImage(const Manifest& manifest, Platform::InputStream& image,
                      const PaddingSearch& padding = {}, const BlockBytes& eachBlock = {},
                      ImageDigest digest = ImageDigest::Taken);

// Each block's room as the image holds it, in the manifest's order. The block must be well
// formed there, of the length and size the manifest records.
std::vector<Span> BlockRooms(const Manifest& manifest, const std::vector<BlockInImage>& inImage);

// Every pointer of the manifest, in the manifest's order, once each lies inside the image and
// overlaps no block and no other pointer (CheckPointerPlaces): rewriting it must change nothing
// else.
std::vector<Span> CheckedPointers(const Manifest& manifest, const std::vector<Span>& rooms,
                                  std::uint64_t imageSize);

// Every field of the manifest, in the manifest's order, once each lies inside the image and
// overlaps no block, no pointer and no other field: rewriting it must change nothing else.
std::vector<Span> CheckedFields(const Manifest& manifest, const std::vector<Span>& rooms,
                                const OverlapIndex& roomIndex, const OverlapIndex& pointers,
                                std::uint64_t imageSize);

// The free ranges in offset order, each inside the image and clear of every block, pointer and
// other range.
std::vector<FreeRange> CheckedFreeRanges(std::vector<FreeRange> ranges, std::uint64_t imageSize,
                                         const OverlapIndex& rooms, const OverlapIndex& pointers);

}  // namespace Commands
