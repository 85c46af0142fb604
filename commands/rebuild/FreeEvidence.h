// Free space by evidence: the bytes of an image that --free auto lets a moved block take, because
// the image itself shows that nothing uses them. A run of zeros among bytes nobody identified may
// be a file's data, however long: it is never taken, only named to the user, who may give it with
// --free START:END once they know.
//
// What counts as evidence:
// - the image's tail: the run of one padding byte (00, FF or the fill byte) from the last byte of
//   anything else to the image's end; after bytes nobody identified, from the next multiple of
//   the alignment of the image's files (that of its blocks, at least 16) on, for the last file
//   may end with zeros of its own (an ELF file ends with 15);
// - padding between two known places (the blocks of the manifest, and the pointers and fields it
//   records), filling the whole stretch between them, so that it touches nothing unidentified on
//   either side. Beside a pointer or field a row of its table is kept clear (the row after a
//   table may mark its end, the row before it may be its head), and between two pointers or
//   fields nothing is taken: the stretch may lie inside a table;
// - the old rooms of the blocks that move.
#pragma once

#include "commands/image/Manifest.h"
#include "commands/rebuild/Rebuild.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Commands {

// What lies on one side of a stretch of the image.
enum class Neighbour : std::uint8_t { ImageStart, ImageEnd, Block, Record, Unidentified };

// A stretch between two known places, and whether the pass found it all one padding byte.
struct Gap {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    Neighbour before = Neighbour::ImageStart;
    Neighbour after = Neighbour::ImageEnd;
    std::size_t blockBefore = 0;  // the block, when before is Block
    std::size_t blockAfter = 0;   // the block, when after is Block
    bool padding = false;
};

// A run of padding that does not fill its gap, and what it touches.
struct PaddingPiece {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    Neighbour before = Neighbour::Unidentified;
    Neighbour after = Neighbour::Unidentified;
};

// What the pass over the image shows of its free space.
struct PaddingSeen {
    std::vector<Gap> gaps;  // in offset order
    // The run of padding that reaches the image's end, from where it starts inside the last gap.
    std::optional<std::uint64_t> tailStart;
    // The longest runs of padding that fill no gap (at most MostPiecesKept), longest first.
    std::vector<PaddingPiece> pieces;
    static constexpr std::size_t MostPiecesKept = 8;
};

// What the pass looks for besides the blocks, pointers and fields: runs of one padding byte (00,
// FF or fill), after each block (rooms) and between the known places (evidence).
struct PaddingSearch {
    bool rooms = false;
    std::optional<std::uint8_t> fill;
    bool evidence = false;
};

// Follows the runs of one padding byte through the image's bytes, given in order: where the run
// going on at each block's end stops (for rooms), and which gaps between the known places of the
// manifest are all padding, where the tail starts and which long runs fill no gap (for evidence).
class PaddingRuns {
public:
    PaddingRuns(const Manifest& manifest, const PaddingSearch& search);

    bool Wanted() const { return search_.rooms || search_.evidence; }

    // The image's bytes from base on, following those given before.
    void Take(std::span<const std::uint8_t> bytes, std::uint64_t base);
    // The image ends at imageSize.
    void Finish(std::uint64_t imageSize);

    // For each block of the manifest: where the run of padding that goes on at its end stops (its
    // end when none does). With rooms only.
    std::vector<std::uint64_t> TakeRoomEnds() { return std::move(roomEnds_); }
    // With evidence only.
    PaddingSeen TakeSeen() { return std::move(seen_); }

private:
    bool IsPadding(std::uint8_t byte) const;
    void Close(std::uint64_t end);
    void NoteGaps(std::uint64_t end);
    void Keep(const PaddingPiece& piece);

    PaddingSearch search_;
    std::vector<std::uint64_t> roomEnds_;
    std::vector<std::pair<std::uint64_t, std::size_t>> ends_;  // each block's end, sorted
    std::size_t nextEnd_ = 0;
    PaddingSeen seen_;
    std::size_t nextGap_ = 0;
    std::uint64_t imageEnd_ = 0;  // once known
    bool inRun_ = false;
    std::uint8_t byte_ = 0;
    std::uint64_t start_ = 0;
};

// A free range that --free auto found, and the evidence for it.
struct FoundRange {
    FreeRange range;
    std::string evidence;  // "the image's tail", "between block 0 (offset …) and block 1 (…)"
};

// A run of padding that --free auto does not take, and why.
struct NotTaken {
    FreeRange range;
    std::string why;  // "among bytes nobody identified"
};

struct FoundFreeSpace {
    std::vector<FoundRange> ranges;  // in offset order
    std::vector<NotTaken> notTaken;  // the longest (at most MostNotTakenNamed), longest first
    static constexpr std::size_t MostNotTakenNamed = 5;
};

// A block that moves: its old room, from its offset up to where its room (with the padding it
// takes) ends.
struct OldRoom {
    std::size_t block = 0;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// range less every stretch of taken (sorted by start, none overlapping another), the pieces in
// order; and whether any stretch of taken overlaps range.
std::vector<FreeRange> PiecesClearOf(const FreeRange& range, const std::vector<FreeRange>& taken);
bool OverlapsAny(const FreeRange& range, const std::vector<FreeRange>& taken);

// The free space the evidence gives (seen, over manifest's blocks, pointers and fields): the old
// rooms of the moving blocks, and the tail and the gaps all padding between known places less the
// stretches in taken (given ranges, padding that blocks put back take) and the old rooms; each
// range at least least bytes. And the longest runs of padding not taken, with why.
FoundFreeSpace FindFreeSpace(const PaddingSeen& seen, const Manifest& manifest,
                             const std::vector<OldRoom>& oldRooms, std::vector<FreeRange> taken,
                             std::uint64_t least);

}  // namespace Commands
