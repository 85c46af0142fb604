// korvane rebuild: a copy of an image with every block whose file was edited packed again and
// put back, in its old room when it fits, or moved into free space with its pointers rewritten.
//
// Rebuilding is split in two: a planner over the manifest, the image (read once, in rounds) and
// the files' bytes that decides everything and writes nothing, and one step that writes the
// planned image, copying what did not change from the image.
#pragma once

#include "codec/LZSS.h"
#include "commands/CommandError.h"
#include "commands/Manifest.h"
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Commands {

// Bytes of the image a moved block may take: from start up to, not including, end.
struct FreeRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const FreeRange&) const = default;
};

struct RebuildOptions {
    bool best = false;  // pack edited blocks with the optimal parse
    std::vector<FreeRange> free;
    // Written over the bytes of a room that its block no longer uses: after a block put back
    // smaller, and the whole old room of a block that moved. Left as they were when not given.
    std::optional<std::uint8_t> fill;
    unsigned workers = 0;  // threads packing edited blocks; 0: one per core
};

enum class Placement { Unchanged, InPlace, Moved };

// "unchanged", "in place", "moved": a placement as the reports and the bindings name it.
const char* PlacementText(Placement placement);

// What the rebuild does with one block of the manifest.
struct RebuildRow {
    std::size_t block = 0;  // its index in the manifest
    std::uint64_t offset = 0;
    std::uint32_t oldPacked = 0;
    std::uint32_t newPacked = 0;
    // The unpacked sizes. A block without size header whose size changed is read with its new
    // size from now on: whatever in the image records the size must say so too.
    std::uint32_t oldSize = 0;
    std::uint32_t newSize = 0;
    Placement placement = Placement::Unchanged;
    std::optional<std::uint64_t> movedTo;  // for Placement::Moved
    bool operator==(const RebuildRow&) const = default;
};

// Bytes that the rebuilt image holds at offset instead of the image's own.
struct ImagePatch {
    std::uint64_t offset = 0;
    LZSS::ByteArray bytes;
};

struct RebuildPlan {
    std::uint64_t imageSize = 0;
    std::vector<ImagePatch> patches;  // in offset order, none overlapping another
    std::vector<RebuildRow> rows;     // one for each block, in offset order
};

// Plans the rebuild of image, whose manifest is manifest, from files (the current bytes of each
// block's file, in the manifest's order).
//
// A block whose file has the SHA-256 the manifest recorded keeps its bytes: it is never packed
// again, so a rebuild without edits gives the image unchanged. An edited block is packed
// (PackVerified); when it fits its room (its old packed length) it goes in place. Otherwise it moves
// into a free range: blocks are taken in offset order, each into the first range, in offset
// order, with room left for it, at the range's first free byte; every pointer the manifest lists
// for it is rewritten to hold its new offset less the pointer's base.
//
// Throws CommandError when the image is not the manifest's (another size or SHA-256), or the
// manifest does not fit the image (a block not well formed there or of another length, a
// pointer outside the image or overlapping a block or another pointer); CommandError for a free
// range that is empty, reaches past the image or overlaps a block, a pointer or another range.
// When any edited block cannot be put back, throws one CommandError naming every such block: over
// its room and by how many bytes, overlapping another block, too large to pack, or with a
// pointer that does not hold its offset or cannot hold the new one.
//
// The image is read once from its start in rounds (ReadImageOnce), never held whole: its SHA-256,
// each block where it lies and each pointer's value are taken from that pass. Edited blocks are
// packed on every core (options.workers), with the same plan whatever the number of threads.
// Throws CommandError when a file changed while it was read.
RebuildPlan PlanRebuild(const Manifest& manifest, Platform::InputStream& image,
                        const std::vector<LZSS::ByteArray>& files, const RebuildOptions& options);
// The same for an image in memory.
RebuildPlan PlanRebuild(const Manifest& manifest, std::span<const std::uint8_t> image,
                        const std::vector<LZSS::ByteArray>& files, const RebuildOptions& options);

// Writes image with the plan's patches in place to out (without committing it): the patches'
// bytes, and between them the image's own, copied (OutputStream::CopyFrom: from file to file in
// the kernel, holes kept) rather than read.
void WriteRebuilt(Platform::InputStream& image, const RebuildPlan& plan,
                  Platform::OutputStream& out);
void WriteRebuilt(std::span<const std::uint8_t> image, const RebuildPlan& plan,
                  Platform::OutputStream& out);

// The reports of a plan, RebuildTable and RebuildJson, are in commands/Reports.h.

// korvane rebuild: refuses outputName first (unless dryRun) when it cannot be written or is the
// image itself, reads folder/manifest.json and the blocks' files (regular files only, each at its
// size), plans the rebuild of the image at imageName and, unless dryRun, writes the rebuilt image
// to outputName. An image that is a stream (standard input, a pipe) is held, for it cannot be
// read twice; a file or a block device is read in rounds and copied. report, when given, is shown
// the plan once the image is written and before it is committed, so that a report that cannot be
// shown (a full disk) fails the command whole. Nothing is written when anything fails.
using RebuildReport = std::function<void(const RebuildPlan&)>;
RebuildPlan RebuildFromFolder(const std::string& imageName, const std::string& folder,
                              const std::string& outputName, const RebuildOptions& options,
                              Platform::ExistingTarget existing, bool dryRun,
                              const RebuildReport& report = {});

}  // namespace Commands
