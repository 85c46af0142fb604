// korvane rebuild: a copy of an image with every block whose file was edited packed again and
// put back, in its old room when it fits, or moved into free space with its pointers rewritten.
//
// Rebuilding is split in two: a planner over the manifest, the image (read once, in rounds) and
// the files' bytes that decides everything and writes nothing, and one step that writes the
// planned image, copying what did not change from the image.
#pragma once

#include "commands/common/CommandError.h"
#include "commands/image/ImagePass.h"
#include "commands/image/Manifest.h"
#include "korvane/LZSS.h"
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

// The least length of a free range that --free auto offers: every range the evidence shows.
inline constexpr std::uint64_t DefaultFreeMin = 1;

// The largest --align: past a 4 GiB boundary no sector or erase block lies.
inline constexpr std::uint64_t MostAlign = std::uint64_t{1} << 32;

// The most bytes of fill rebuild writes after the image's end before a block that goes there:
// growing further would hold that much in memory for nothing but padding.
inline constexpr std::uint64_t MostGrowthFill = std::uint64_t{64} << 20;

struct RebuildOptions {
    bool best = false;  // pack edited blocks with the optimal parse
    std::vector<FreeRange> free;
    // Written over the bytes of a room that its block no longer uses: after a block put back
    // smaller, and the whole old room of a block that moved. Left as they were when not given.
    std::optional<std::uint8_t> fill;
    unsigned workers = 0;  // threads packing edited blocks; 0: one per core
    // A moved block starts at a multiple of align. Above 1, a block's room also takes the run of
    // padding after it (bytes all 00, all FF or the fill byte) up to the next multiple of align,
    // when no block, pointer, field or free range lies there.
    std::uint64_t align = 1;
    // Free space is also what the image shows to be free (FindFreeSpace): its tail, padding
    // between two blocks or a block and a table, and the old rooms of the blocks that move; each
    // range of at least freeMin bytes. Runs of zeros among bytes nobody identified are not taken.
    bool freeAuto = false;
    std::uint64_t freeMin = DefaultFreeMin;
    // A block that fits in no free space goes after the image's end (at its first allowed
    // offset); without it the image keeps its size.
    bool grow = false;
};

// Throws OptionError for options out of range, the same for every face: an align ("align")
// outside 1 to MostAlign, a freeMin ("free-min") below 1. The free ranges are checked against the
// image when the rebuild is planned.
void CheckRebuildOptions(const RebuildOptions& options);

enum class Placement { Unchanged, InPlace, Moved };

// "unchanged", "in place", "moved": a placement as the reports and the bindings name it.
const char* PlacementText(Placement placement);

// What a place of the image that records something about a block holds.
enum class RecordKind { Pointer, SizeField, PackedField };

// "pointer", "size field", "packed field": a record as the reports name it.
const char* RecordKindText(RecordKind kind);

// A pointer or field of a block that the rebuild rewrites, with the value it held and the one it
// holds in the rebuilt image.
struct Rewrite {
    RecordKind kind = RecordKind::Pointer;
    std::uint64_t offset = 0;
    std::uint64_t oldValue = 0;
    std::uint64_t newValue = 0;
    bool operator==(const Rewrite&) const = default;
};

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
    std::vector<Rewrite> rewrites;         // in offset order
    bool operator==(const RebuildRow&) const = default;
};

// A stretch of free space and how much of it the moved blocks take: from start up to used.
struct FreeSpaceUse {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool found = false;    // found by --free auto rather than given
    std::string evidence;  // for a found range, what shows it free (FoundRange)
    std::uint64_t used = 0;
    bool operator==(const FreeSpaceUse&) const = default;
};

// What a warning of a plan is about: each kind is one sentence said of many blocks, which a
// report can say once for all of them.
enum class WarningKind {
    SizeNotRecorded,  // a block without size header changed size, and nothing records the new one
    OldRoomKept,      // a block moved, and its old room keeps the old data
    OldRoomFilled,    // a block moved, and its old room is filled
    OldRoomTaken,     // a block moved, and other blocks moved into its old room
};

// Something the user should know of the result, about one block.
struct RebuildWarning {
    WarningKind kind = WarningKind::OldRoomKept;
    std::size_t block = 0;  // its index in the manifest
    std::string text;       // the whole sentence, naming the block
    bool operator==(const RebuildWarning&) const = default;
};

// Bytes that the rebuilt image holds at offset instead of the image's own.
struct ImagePatch {
    std::uint64_t offset = 0;
    LZSS::ByteArray bytes;
};

struct RebuildPlan {
    std::uint64_t imageSize = 0;  // of the rebuilt image
    std::uint64_t oldImageSize = 0;
    std::vector<ImagePatch> patches;  // in offset order, none overlapping another
    std::vector<RebuildRow> rows;     // one for each block, in offset order
    std::vector<FreeSpaceUse> free;   // every free range, given or found, in offset order
    // What the user should know of the result: blocks whose new size nothing records, blocks
    // that moved away from pointers the manifest may not list; in the order of the rows.
    std::vector<RebuildWarning> warnings;
    // The manifest of the rebuilt image, in the manifest's order: each block's new offset, packed
    // length, size and file SHA-256, and the same pointers and fields. Its image's name and
    // SHA-256 are left empty: they are known once the image is written.
    Manifest manifest;
};

// Plans the rebuild of image, whose manifest is manifest, from files (the current bytes of each
// block's file, in the manifest's order).
//
// A block whose file has the SHA-256 the manifest recorded keeps its bytes: it is never packed
// again, so a rebuild without edits gives the image unchanged. An edited block is packed
// (PackVerified); when it fits its room (its old packed length, with options.align above 1 also
// the padding after it up to the next multiple of align) it goes in place. Otherwise it moves
// into free space (the given ranges, and with options.freeAuto what the image shows free:
// FindFreeSpace, the old rooms of the other moved blocks among it): the largest moved blocks
// first, each into the free range with the least space left that holds it (PlaceInFreeSpace), at
// an offset that align and its pointers' units allow; with options.grow, what fits nowhere goes
// after the image's end. Every pointer the manifest lists for a moved
// block is rewritten to hold its new offset less the pointer's base, and every field whose value
// changes is rewritten; each rewrite is listed in the block's row.
//
// Throws OptionError for options out of range (CheckRebuildOptions). Throws CommandError when the
// image is not the manifest's (another size or SHA-256), or the manifest does not fit the image (a
// block not well formed there or of another length, a pointer outside the image or overlapping a
// block or another pointer); CommandError for a free range that is empty, reaches past the image
// or overlaps a block, a pointer or another range.
// When any edited block cannot be put back, throws one CommandError naming every such block: over
// its room and by how many bytes, overlapping another block, too large to pack, with a pointer
// that does not hold its offset or cannot hold the new one, with rules (align, its pointers'
// units) that allow no common offset, or finding no free space (then, with freeAuto, how much
// was needed and found, and the runs of padding not taken, with why).
//
// The image is read once from its start in rounds (ReadImageOnce), never held whole: its SHA-256,
// each block where it lies, each pointer's and field's value and the runs of padding are taken
// from that pass. Edited blocks are packed on every core (options.workers), with the same plan
// whatever the number of threads.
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

// The reports of a plan, RebuildTable and RebuildJson, are in commands/rebuild/RebuildReport.h.

// Reads written, the image WriteRebuilt wrote for plan, once in rounds, and returns its SHA-256
// (empty when digest says not) when it is what the plan says: plan.imageSize bytes, in which every block of plan.manifest is
// well formed at its offset, of its packed length and size, and unpacks strictly to its file's
// bytes (files, in the manifest's order), and every pointer and field holds its new value.
// Throws CommandError saying what differs otherwise.
std::string CheckRebuilt(const RebuildPlan& plan, Platform::InputStream& written,
                         const std::vector<LZSS::ByteArray>& files,
                         ImageDigest digest = ImageDigest::Taken);

// Where rebuild takes its manifest from, and where it writes the manifest of the rebuilt image.
struct RebuildManifests {
    std::string in;   // empty: folder/manifest.json
    std::string out;  // empty: none is written
};

// korvane rebuild: checks the options (CheckRebuildOptions) and refuses the outputs, before any
// work: outputName when it is the image itself, manifests.out when it names a file rebuild reads or
// writes besides it (the image, outputName, the manifest it reads), and, unless dryRun, either when
// it exists already while existing is Keep (ExistingOutputError). Then it reads the manifest
// (manifests.in, or folder/manifest.json) and the blocks' files in folder (regular files only, each
// at its size), plans the rebuild of the image at imageName and, unless dryRun, writes the rebuilt
// image to outputName, reads it back (CheckRebuilt; an output that cannot be read back, such as
// standard output, is checked as the plan gives it) and writes the new manifest, named for the
// output, to manifests.out. An image that is a stream (standard input, a pipe) is held, for it
// cannot be read twice; a file or a block device is read in rounds and copied. report, when given,
// is shown the plan once the image and the new manifest are written and the image checked, and
// before anything is committed, so that it follows the last write and a report that cannot be
// shown (a full disk) fails the command whole. Nothing is written when anything fails.
using RebuildReport = std::function<void(const RebuildPlan&)>;
RebuildPlan RebuildFromFolder(const std::string& imageName, const std::string& folder,
                              const std::string& outputName, const RebuildOptions& options,
                              Platform::ExistingTarget existing, bool dryRun,
                              const RebuildReport& report = {},
                              const RebuildManifests& manifests = {});

}  // namespace Commands
