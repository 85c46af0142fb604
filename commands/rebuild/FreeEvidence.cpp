#include "commands/rebuild/FreeEvidence.h"

#include "commands/common/Sentences.h"
#include "commands/rebuild/OffsetRules.h"

#include <algorithm>
#include <limits>

namespace Commands {

namespace {

constexpr std::uint64_t Most = std::numeric_limits<std::uint64_t>::max();

std::uint64_t EndOf(std::uint64_t offset, std::uint64_t length) {
    return CheckedAdd(offset, length).value_or(Most);
}

// A known place of the image: a block's room, a pointer or a field.
struct Known {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    Neighbour kind = Neighbour::Block;
    std::size_t block = 0;
};

// The stretches between the known places of the manifest, up to the image's recorded size.
std::vector<Gap> GapsOf(const Manifest& manifest) {
    std::vector<Known> known;
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        known.push_back({block.offset, EndOf(block.offset, block.packed), Neighbour::Block, i});
        for (const BlockPointer& pointer : block.pointers) {
            known.push_back(
                {pointer.offset, EndOf(pointer.offset, pointer.width), Neighbour::Record, i});
        }
        for (const BlockField& field : block.fields) {
            known.push_back({field.offset, EndOf(field.offset, field.width), Neighbour::Record, i});
        }
    }
    std::sort(known.begin(), known.end(), [](const Known& a, const Known& b) {
        return std::tie(a.begin, a.end) < std::tie(b.begin, b.end);
    });
    std::vector<Gap> gaps;
    std::uint64_t reached = 0;
    Neighbour last = Neighbour::ImageStart;
    std::size_t lastBlock = 0;
    for (const Known& place : known) {
        if (place.begin > reached) {
            gaps.push_back({reached, place.begin, last, place.kind, lastBlock, place.block, false});
        }
        if (place.end >= reached) {
            reached = place.end;
            last = place.kind;
            lastBlock = place.block;
        }
    }
    if (manifest.image.size > reached) {
        gaps.push_back(
            {reached, manifest.image.size, last, Neighbour::ImageEnd, lastBlock, 0, false});
    }
    return gaps;
}

}  // namespace

PaddingRuns::PaddingRuns(const Manifest& manifest, const PaddingSearch& search) : search_(search) {
    if (search.rooms) {
        for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
            const ManifestBlock& block = manifest.blocks[i];
            ends_.push_back({EndOf(block.offset, block.packed), i});
            roomEnds_.push_back(ends_.back().first);
        }
        std::sort(ends_.begin(), ends_.end());
    }
    if (search.evidence) {
        seen_.gaps = GapsOf(manifest);
    }
}

bool PaddingRuns::IsPadding(std::uint8_t byte) const {
    return byte == 0x00 || byte == 0xFF || search_.fill == byte;
}

void PaddingRuns::Take(std::span<const std::uint8_t> bytes, std::uint64_t base) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (inRun_) {
            while (i < bytes.size() && bytes[i] == byte_) {
                ++i;
            }
            if (i == bytes.size()) {
                return;
            }
            Close(base + i);
        }
        while (i < bytes.size() && !IsPadding(bytes[i])) {
            ++i;
        }
        if (i < bytes.size()) {
            inRun_ = true;
            byte_ = bytes[i];
            start_ = base + i;
        }
    }
}

void PaddingRuns::Finish(std::uint64_t imageSize) {
    imageEnd_ = imageSize;
    if (inRun_) {
        Close(imageSize);
    }
}

// The run from start_ ends at end.
void PaddingRuns::Close(std::uint64_t end) {
    inRun_ = false;
    while (nextEnd_ < ends_.size() && ends_[nextEnd_].first < end) {
        if (ends_[nextEnd_].first >= start_) {
            roomEnds_[ends_[nextEnd_].second] = end;
        }
        ++nextEnd_;
    }
    if (search_.evidence) {
        NoteGaps(end);
    }
}

// What the run from start_ to end shows of the gaps it touches: it fills a gap, or it is a piece
// of one, the tail among them.
void PaddingRuns::NoteGaps(std::uint64_t end) {
    std::vector<Gap>& gaps = seen_.gaps;
    while (nextGap_ < gaps.size() && gaps[nextGap_].end <= start_) {
        ++nextGap_;
    }
    for (std::size_t g = nextGap_; g < gaps.size() && gaps[g].begin < end; ++g) {
        Gap& gap = gaps[g];
        const PaddingPiece piece{std::max(gap.begin, start_), std::min(gap.end, end),
                                 start_ <= gap.begin ? gap.before : Neighbour::Unidentified,
                                 end >= gap.end ? gap.after : Neighbour::Unidentified};
        if (piece.begin == gap.begin && piece.end == gap.end) {
            gap.padding = true;
        } else if (piece.after == Neighbour::ImageEnd) {
            seen_.tailStart = piece.begin;
        } else {
            Keep(piece);
        }
    }
    while (nextGap_ < gaps.size() && gaps[nextGap_].end <= end) {
        ++nextGap_;
    }
}

// Keeps piece among the longest.
void PaddingRuns::Keep(const PaddingPiece& piece) {
    std::vector<PaddingPiece>& pieces = seen_.pieces;
    const std::uint64_t length = piece.end - piece.begin;
    if (pieces.size() == PaddingSeen::MostPiecesKept &&
        length <= pieces.back().end - pieces.back().begin) {
        return;
    }
    const auto at = std::find_if(pieces.begin(), pieces.end(), [&](const PaddingPiece& kept) {
        return kept.end - kept.begin < length;
    });
    pieces.insert(at, piece);
    if (pieces.size() > PaddingSeen::MostPiecesKept) {
        pieces.pop_back();
    }
}

namespace {

// Why a run of padding with these neighbours is not free.
NotFreeReason ReasonFor(Neighbour before, Neighbour after) {
    const bool unknownBefore = before == Neighbour::Unidentified;
    const bool unknownAfter = after == Neighbour::Unidentified;
    if (unknownBefore && unknownAfter) {
        return NotFreeReason::AmongUnidentified;
    }
    if (unknownBefore) {
        return NotFreeReason::AfterUnidentified;
    }
    if (unknownAfter) {
        return NotFreeReason::BeforeUnidentified;
    }
    if (before == Neighbour::ImageStart) {
        return NotFreeReason::ImageStart;
    }
    return NotFreeReason::BetweenRecords;
}

// The rows of the tables the manifest's pointers lie in, to keep one of them clear beside a
// table: a pointer's row is as long as the distance to the pointer before it (after it, for the
// first).
class TableRows {
public:
    explicit TableRows(const Manifest& manifest) {
        for (const ManifestBlock& block : manifest.blocks) {
            for (const BlockPointer& pointer : block.pointers) {
                offsets_.push_back(pointer.offset);
            }
        }
        std::sort(offsets_.begin(), offsets_.end());
    }

    // Where free space may start after a table whose last pointer or field ends at end: past
    // the row after the last row. Nothing when the rows' length is not known.
    std::optional<std::uint64_t> ClearAfter(std::uint64_t end) const {
        const auto next = std::lower_bound(offsets_.begin(), offsets_.end(), end);
        const auto count = next - offsets_.begin();
        if (count < 2) {
            return std::nullopt;
        }
        const std::uint64_t last = *(next - 1);
        const std::uint64_t row = last - *(next - 2);
        return EndOf(last, row > Most / 2 ? Most : 2 * row);
    }

    // Where free space must end before a table whose first pointer or field starts at start:
    // before the row before its first. Nothing when the rows' length is not known.
    std::optional<std::uint64_t> ClearBefore(std::uint64_t start) const {
        const auto first = std::lower_bound(offsets_.begin(), offsets_.end(), start);
        if (first == offsets_.end() || first + 1 == offsets_.end()) {
            return std::nullopt;
        }
        const std::uint64_t row = *(first + 1) - *first;
        return start > row ? start - row : 0;
    }

private:
    std::vector<std::uint64_t> offsets_;
};

// The alignment of the image's files, as its blocks show it: the largest power of two that
// divides every block's offset, from 16 up to 64 KiB. Zeros that end a file (an ELF file ends
// with 15) end by the next multiple of it.
std::uint64_t FileAlignment(const Manifest& manifest) {
    constexpr std::uint64_t Least = 16;
    std::uint64_t alignment = std::uint64_t{1} << 16;
    for (const ManifestBlock& block : manifest.blocks) {
        while (alignment > Least && block.offset % alignment != 0) {
            alignment /= 2;
        }
    }
    return alignment;
}

// Builds the found ranges and the runs not taken.
class FreeSpaceFinder {
public:
    FreeSpaceFinder(const Manifest& manifest, std::vector<FreeRange> taken, std::uint64_t least)
        : manifest_(manifest), rows_(manifest), taken_(std::move(taken)), least_(least) {
        std::sort(taken_.begin(), taken_.end(),
                  [](const FreeRange& a, const FreeRange& b) { return a.start < b.start; });
    }

    void FromGap(const Gap& gap) {
        if (!gap.padding) {
            return;
        }
        const FreeRange whole{gap.begin, gap.end};
        if (gap.before == Neighbour::ImageStart ||
            (gap.before == Neighbour::Record && gap.after == Neighbour::Record)) {
            NotFree(whole, ReasonFor(gap.before, gap.after));
            return;
        }
        FreeRange range = whole;
        if (gap.before == Neighbour::Record) {
            const std::optional<std::uint64_t> clear = rows_.ClearAfter(gap.begin);
            if (!clear) {
                NotFree(whole, NotFreeReason::RowsUnknown);
                return;
            }
            range.start = std::max(range.start, *clear);
        }
        if (gap.after == Neighbour::Record) {
            const std::optional<std::uint64_t> clear = rows_.ClearBefore(gap.end);
            if (!clear) {
                NotFree(whole, NotFreeReason::RowsUnknown);
                return;
            }
            range.end = std::min(range.end, *clear);
        }
        if (range.start >= range.end) {
            return;  // a row of a table or less
        }
        const std::string evidence = gap.after == Neighbour::ImageEnd
                                         ? FreeTailText()
                                         : FreeBetweenText(NameBefore(gap), NameAfter(gap));
        Found(range, evidence);
    }

    void FromTail(std::uint64_t start, std::uint64_t end) { Found({start, end}, FreeTailText()); }

    // An old room is among the stretches taken, so that no gap's range overlaps it.
    void FromOldRoom(const OldRoom& room) {
        const std::string name = BlockName(room.block, manifest_.blocks[room.block].offset);
        if (room.end - room.begin >= least_) {
            found_.ranges.push_back({{room.begin, room.end}, OldRoomText(name)});
        }
    }

    void FromPiece(const PaddingPiece& piece) {
        NotFree({piece.begin, piece.end}, ReasonFor(piece.before, piece.after));
    }

    FoundFreeSpace Result() {
        std::sort(
            found_.ranges.begin(), found_.ranges.end(),
            [](const FoundRange& a, const FoundRange& b) { return a.range.start < b.range.start; });
        std::stable_sort(found_.notTaken.begin(), found_.notTaken.end(),
                         [](const NotTaken& a, const NotTaken& b) {
                             return a.range.end - a.range.start > b.range.end - b.range.start;
                         });
        if (found_.notTaken.size() > FoundFreeSpace::MostNotTakenNamed) {
            found_.notTaken.resize(FoundFreeSpace::MostNotTakenNamed);
        }
        return std::move(found_);
    }

private:
    std::string NameBefore(const Gap& gap) const {
        return gap.before == Neighbour::Block
                   ? BlockName(gap.blockBefore, manifest_.blocks[gap.blockBefore].offset)
                   : TableEndingText(gap.begin);
    }
    std::string NameAfter(const Gap& gap) const {
        return gap.after == Neighbour::Block
                   ? BlockName(gap.blockAfter, manifest_.blocks[gap.blockAfter].offset)
                   : TableStartingText(gap.end);
    }

    void Found(const FreeRange& range, const std::string& evidence) {
        for (const FreeRange& piece : PiecesClearOf(range, taken_)) {
            if (piece.end - piece.start >= least_) {
                found_.ranges.push_back({piece, evidence});
            } else {
                NotFree(piece, NotFreeReason::BelowLeast);
            }
        }
    }

    // A run a user named already is not one to tell them of.
    void NotFree(const FreeRange& range, NotFreeReason reason) {
        if (!OverlapsAny(range, taken_)) {
            found_.notTaken.push_back({range, NotFreeText(reason)});
        }
    }

    const Manifest& manifest_;
    TableRows rows_;
    std::vector<FreeRange> taken_;
    std::uint64_t least_;
    FoundFreeSpace found_;
};

}  // namespace

std::vector<FreeRange> PiecesClearOf(const FreeRange& range, const std::vector<FreeRange>& taken) {
    std::vector<FreeRange> pieces;
    std::uint64_t from = range.start;
    auto t = std::lower_bound(taken.begin(), taken.end(), range.start,
                              [](const FreeRange& a, std::uint64_t at) { return a.end <= at; });
    for (; t != taken.end() && t->start < range.end; ++t) {
        if (t->start > from) {
            pieces.push_back({from, t->start});
        }
        from = std::max(from, t->end);
    }
    if (from < range.end) {
        pieces.push_back({from, range.end});
    }
    return pieces;
}

bool OverlapsAny(const FreeRange& range, const std::vector<FreeRange>& taken) {
    const auto t =
        std::lower_bound(taken.begin(), taken.end(), range.start,
                         [](const FreeRange& a, std::uint64_t at) { return a.end <= at; });
    return t != taken.end() && t->start < range.end;
}

FoundFreeSpace FindFreeSpace(const PaddingSeen& seen, const Manifest& manifest,
                             const std::vector<OldRoom>& oldRooms, std::vector<FreeRange> taken,
                             std::uint64_t least) {
    for (const OldRoom& room : oldRooms) {
        taken.push_back({room.begin, room.end});
    }
    FreeSpaceFinder finder(manifest, std::move(taken), least);
    for (const Gap& gap : seen.gaps) {
        finder.FromGap(gap);
    }
    if (seen.tailStart && !seen.gaps.empty()) {
        const std::optional<std::uint64_t> start =
            FirstAllowed({{0, FileAlignment(manifest)}}, *seen.tailStart, seen.gaps.back().end);
        if (start) {
            finder.FromTail(*start, seen.gaps.back().end);
        }
    }
    for (const OldRoom& room : oldRooms) {
        finder.FromOldRoom(room);
    }
    for (const PaddingPiece& piece : seen.pieces) {
        finder.FromPiece(piece);
    }
    return finder.Result();
}

}  // namespace Commands
