#include "commands/rebuild/Rebuild.h"

#include "commands/common/PackedBlock.h"
#include "commands/common/Sentences.h"
#include "commands/image/Digest.h"
#include "commands/image/EachInParallel.h"
#include "commands/rebuild/Checks.h"
#include "commands/rebuild/FreeEvidence.h"
#include "commands/rebuild/OffsetRules.h"
#include "commands/rebuild/Placement.h"
#include "commands/rebuild/Records.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace Commands {

namespace {

// Whether every pointer of a block that is to move holds the block's offset now (PointerCanHold,
// PointerValueFor: units and signed bases); when one does not, problem says why.
bool PointersHoldOffset(const ManifestBlock& block, const std::string& name,
                        const std::vector<std::optional<std::uint64_t>>& values,
                        std::string& problem) {
    for (std::size_t p = 0; p < block.pointers.size(); ++p) {
        const BlockPointer& pointer = block.pointers[p];
        const std::uint64_t held = values[p].value_or(0);  // checked to lie in the image
        if (!PointerCanHold(pointer, block.offset) ||
            held != PointerValueFor(pointer, block.offset)) {
            problem = PointerName(name, p, pointer) + ": it holds " + HexOffset(held) +
                      ", which is not the block's offset less the base " + BaseText(pointer.base) +
                      (pointer.unit == 1 ? "" : ", in units of " + std::to_string(pointer.unit));
            return false;
        }
    }
    return true;
}

// The new bytes of every pointer to a block that moves to movedTo, and what each held and will
// hold; or, when a pointer cannot hold the new offset, nothing and why.
std::optional<std::vector<ImagePatch>> RewrittenPointers(
    const ManifestBlock& block, const std::string& name,
    const std::vector<std::optional<std::uint64_t>>& values, std::uint64_t movedTo,
    std::vector<Rewrite>& rewrites, std::string& problem) {
    std::vector<ImagePatch> patches;
    for (std::size_t p = 0; p < block.pointers.size(); ++p) {
        const BlockPointer& pointer = block.pointers[p];
        if (!PointerCanHold(pointer, movedTo)) {
            const bool belowBase =
                pointer.base > 0 && movedTo < static_cast<std::uint64_t>(pointer.base);
            problem = PointerName(name, p, pointer) + ": the new offset " + HexOffset(movedTo) +
                      (belowBase ? " lies below the base " + BaseText(pointer.base) +
                                       ", and the pointer holds no offset below it"
                                 : " less the base " + BaseText(pointer.base) +
                                       " does not fit in " + ByteCount(pointer.width));
            return std::nullopt;
        }
        const std::uint64_t value = PointerValueFor(pointer, movedTo);
        patches.push_back({pointer.offset, ValueBytes(value, pointer.width, pointer.bigEndian)});
        rewrites.push_back({RecordKind::Pointer, pointer.offset, values[p].value_or(0), value});
    }
    return patches;
}

// The offsets a block may move to, and how messages name each rule of them: multiples of align,
// and those its pointers' units allow relative to their bases, up to what the narrowest pointer
// holds.
struct NamedRequest {
    SpaceRequest request;
    std::vector<std::string> ruleNames;
};

NamedRequest RequestFor(const ManifestBlock& block, const std::string& name, std::uint64_t length,
                        std::uint64_t align) {
    NamedRequest named;
    SpaceRequest& request = named.request;
    request.length = length;
    if (align > 1) {
        request.rules.push_back({0, align});
        named.ruleNames.push_back(AlignRuleText(align));
    }
    for (std::size_t p = 0; p < block.pointers.size(); ++p) {
        const BlockPointer& pointer = block.pointers[p];
        if (pointer.unit > 1) {
            request.rules.push_back({pointer.base, pointer.unit});
            named.ruleNames.push_back(PointerRuleText(PointerName(name, p, pointer),
                                                      BaseText(pointer.base), pointer.unit));
        }
        request.highestStart = std::min(request.highestStart, HighestOffsetFor(pointer));
        if (pointer.base > 0) {
            request.lowestStart =
                std::max(request.lowestStart, static_cast<std::uint64_t>(pointer.base));
        }
    }
    return named;
}

// An edited block packed again, or why it cannot be.
struct Repacked {
    bool edited = false;
    LZSS::ByteArray packed;
    std::string failure;
};

// A block that no longer fits its room, waiting for free space.
struct ToMove {
    std::size_t block = 0;
    RebuildRow row;
    LZSS::ByteArray packed;
    std::vector<ImagePatch> fieldPatches;
    std::string over;  // "block …: the new block of … is over its room of … by …"
};

class Planner {
public:
    Planner(const Manifest& manifest, Platform::InputStream& image,
            const std::vector<LZSS::ByteArray>& files, const RebuildOptions& options)
        : manifest_(manifest), files_(files), options_(options) {
        if (files.size() != manifest.blocks.size()) {
            throw std::invalid_argument("PlanRebuild: one file is needed for each block");
        }
        CheckRebuildOptions(options);
        const PaddingSearch padding{options.align > 1, options.fill, options.freeAuto};
        facts_ = LearnImage(manifest, image, padding);
        CheckSameImage(manifest.image, facts_.identity.size, facts_.identity.sha256);
        rooms_ = BlockRooms(manifest, facts_.blocks);
        roomIndex_.emplace(rooms_);
        std::vector<Span> placed = CheckedPointers(manifest, rooms_, facts_.identity.size);
        const std::vector<Span> fields = CheckedFields(manifest, rooms_, *roomIndex_,
                                                       OverlapIndex(placed), facts_.identity.size);
        std::vector<std::string> names;
        std::transform(rooms_.begin(), rooms_.end(), std::back_inserter(names),
                       [](const Span& room) { return room.name; });
        CheckFieldValues(manifest, facts_.fieldValues, names);
        placed.insert(placed.end(), fields.begin(), fields.end());
        given_ = CheckedFreeRanges(options.free, facts_.identity.size, *roomIndex_,
                                   OverlapIndex(placed));
        for (const FreeRange& range : given_) {
            placed.push_back({range.start, range.end, RangeText(range)});
        }
        roomEnds_ = PaddedRoomEnds(placed);
    }

    RebuildPlan Run() {
        plan_.imageSize = facts_.identity.size;
        plan_.oldImageSize = facts_.identity.size;
        problems_.resize(manifest_.blocks.size());
        const std::vector<Repacked> repacked = RepackEdited();
        std::vector<std::size_t> order(manifest_.blocks.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return manifest_.blocks[a].offset < manifest_.blocks[b].offset;
        });
        std::vector<std::optional<RebuildRow>> rows(manifest_.blocks.size());
        std::vector<ToMove> toMove;
        for (const std::size_t i : order) {
            rows[i] = PlaceInRoom(i, repacked[i], toMove);
        }
        FindFreeSpace(toMove, rows);
        Move(toMove, rows);
        std::string text;
        std::size_t count = 0;
        for (const std::size_t i : order) {
            if (!problems_[i].empty()) {
                text += "\n  " + problems_[i];
                ++count;
            }
        }
        text += ShortOfSpace();
        if (count > 0) {
            throw CommandError("Cannot rebuild the image: " + std::to_string(count) +
                               (count == 1 ? " block cannot" : " blocks cannot") + " be put back" +
                               text);
        }
        for (const std::size_t i : order) {
            std::sort(rows[i]->rewrites.begin(), rows[i]->rewrites.end(),
                      [](const Rewrite& a, const Rewrite& b) { return a.offset < b.offset; });
            Warn(i, *rows[i]);
            plan_.rows.push_back(std::move(*rows[i]));
        }
        std::sort(plan_.patches.begin(), plan_.patches.end(),
                  [](const ImagePatch& a, const ImagePatch& b) { return a.offset < b.offset; });
        plan_.manifest = NewManifest();
        return std::move(plan_);
    }

private:
    // Each block's room's end: its packed length, and with align above 1 the run of padding after
    // it up to the next multiple of align, when that run reaches it inside the image and no
    // block, pointer, field or free range (placed) lies there.
    std::vector<std::uint64_t> PaddedRoomEnds(const std::vector<Span>& placed) const {
        std::vector<std::uint64_t> ends;
        const OverlapIndex placedIndex(placed);
        const std::uint64_t size = facts_.identity.size;
        for (std::size_t i = 0; i < rooms_.size(); ++i) {
            const std::uint64_t end = rooms_[i].end;
            ends.push_back(end);
            if (options_.align <= 1 || end >= size) {
                continue;
            }
            const std::optional<std::uint64_t> next =
                FirstAllowed({{0, options_.align}}, end, size + 1);
            if (!next || *next == end) {
                continue;
            }
            const Span padding{end, *next, {}};
            if (facts_.paddingEnds[i] >= *next && roomIndex_->Find(padding, i) == nullptr &&
                placedIndex.Find(padding) == nullptr) {
                ends.back() = *next;
            }
        }
        return ends;
    }

    // The free space: the given ranges and, with freeAuto, what the image shows free
    // (FindFreeSpace in FreeEvidence.h) less the padding that blocks put back in place take, with
    // the old rooms of the blocks that move (toMove).
    void FindFreeSpace(const std::vector<ToMove>& toMove,
                       const std::vector<std::optional<RebuildRow>>& rows) {
        for (const FreeRange& range : given_) {
            plan_.free.push_back({range.start, range.end, false, {}, 0});
        }
        if (options_.freeAuto) {
            std::vector<FreeRange> taken = given_;
            for (const std::optional<RebuildRow>& row : rows) {
                if (row && row->newPacked > row->oldPacked) {
                    taken.push_back({row->offset + row->oldPacked, row->offset + row->newPacked});
                }
            }
            std::vector<OldRoom> oldRooms;
            for (const ToMove& move : toMove) {
                oldRooms.push_back({move.block, rooms_[move.block].begin, roomEnds_[move.block]});
            }
            FoundFreeSpace found = Commands::FindFreeSpace(facts_.padding, manifest_, oldRooms,
                                                           std::move(taken), options_.freeMin);
            for (FoundRange& range : found.ranges) {
                plan_.free.push_back(
                    {range.range.start, range.range.end, true, std::move(range.evidence), 0});
            }
            notTaken_ = std::move(found.notTaken);
        }
        std::sort(plan_.free.begin(), plan_.free.end(),
                  [](const FreeSpaceUse& a, const FreeSpaceUse& b) { return a.start < b.start; });
        std::transform(plan_.free.begin(), plan_.free.end(), std::back_inserter(free_),
                       [](const FreeSpaceUse& use) {
                           return FreeRange{use.start, use.end};
                       });
    }

    // Every edited block (whose file's SHA-256 is not the manifest's) packed on every core, each
    // on its own, so that the plan is the same whatever the number of threads.
    std::vector<Repacked> RepackEdited() const {
        std::vector<Repacked> repacked(manifest_.blocks.size());
        EachInParallel(repacked.size(), options_.workers, [&](std::size_t i) {
            const ManifestBlock& block = manifest_.blocks[i];
            if (Sha256Hex(files_[i]) == block.sha256) {
                return;
            }
            repacked[i].edited = true;
            // Overlapping another block, it is not put back: no need to pack it.
            if (roomIndex_->Find(rooms_[i], i) != nullptr) {
                return;
            }
            try {
                repacked[i].packed = PackVerified(files_[i], block.Layout(), options_.best);
            } catch (const LZSS::LimitError& failure) {
                repacked[i].failure = failure.what();
            }
        });
        return repacked;
    }

    // The row of block i when it stays where it is; nothing when it has to move (added to
    // toMove) or cannot be put back (its problem noted).
    std::optional<RebuildRow> PlaceInRoom(std::size_t i, const Repacked& repacked,
                                          std::vector<ToMove>& toMove) {
        const ManifestBlock& block = manifest_.blocks[i];
        RebuildRow row{i,          block.offset, block.packed,         block.packed,
                       block.size, block.size,   Placement::Unchanged, {},
                       {}};
        if (!repacked.edited) {
            return row;
        }
        const std::string& name = rooms_[i].name;
        if (const Span* other = roomIndex_->Find(rooms_[i], i)) {
            problems_[i] = name + ": edited, but its bytes overlap those of " + other->name +
                           ", which would change too";
            return std::nullopt;
        }
        if (!repacked.failure.empty()) {
            problems_[i] = name + ": its file of " + ByteCount(files_[i].size()) +
                           " cannot be packed: " + repacked.failure;
            return std::nullopt;
        }
        LZSS::ByteArray packed = repacked.packed;
        row.newPacked = static_cast<std::uint32_t>(packed.size());
        row.newSize = static_cast<std::uint32_t>(files_[i].size());
        std::vector<ImagePatch> fieldPatches;
        if (auto problem = RewriteFields(block, name, row.newSize, row.newPacked, fieldPatches,
                                         row.rewrites)) {
            problems_[i] = *problem;
            return std::nullopt;
        }
        const std::uint64_t room = roomEnds_[i] - block.offset;
        if (packed.size() <= room) {
            row.placement = Placement::InPlace;
            std::move(fieldPatches.begin(), fieldPatches.end(), std::back_inserter(plan_.patches));
            if (options_.fill && packed.size() < block.packed) {
                packed.resize(block.packed, *options_.fill);
            }
            plan_.patches.push_back({block.offset, std::move(packed)});
            return row;
        }
        std::string over = name + ": the new block of " + ByteCount(packed.size()) +
                           " is over its room of " + ByteCount(room) + " by " +
                           ByteCount(packed.size() - room);
        if (given_.empty() && !options_.freeAuto && !options_.grow) {
            problems_[i] = over + "; free space to move it to is needed" +
                           (options_.best ? "" : ", or --best may make it smaller");
            return std::nullopt;
        }
        if (block.pointers.empty()) {
            problems_[i] = over + ", and it cannot move: the manifest lists no pointer to it";
            return std::nullopt;
        }
        if (!PointersHoldOffset(block, name, facts_.pointerValues[i], problems_[i])) {
            return std::nullopt;
        }
        toMove.push_back(
            {i, std::move(row), std::move(packed), std::move(fieldPatches), std::move(over)});
        return std::nullopt;
    }

    // Places the blocks that must move (PlaceInFreeSpace), with grow what fits nowhere after the
    // image's end, and rewrites their pointers.
    void Move(std::vector<ToMove>& toMove, std::vector<std::optional<RebuildRow>>& rows) {
        const std::vector<SpaceRequest> requests = RequestsFor(toMove);
        std::vector<std::optional<std::uint64_t>> places = PlaceInFreeSpace(requests, free_);
        std::vector<FreeRange> placedSpans;
        for (std::size_t k = 0; k < toMove.size(); ++k) {
            std::string& problem = problems_[toMove[k].block];
            if (places[k]) {
                NoteUse(*places[k], *places[k] + requests[k].length);
                placedSpans.push_back({*places[k], *places[k] + requests[k].length});
            } else if (options_.grow && problem.empty()) {
                places[k] = AfterTheEnd(requests[k], toMove[k].over, problem);
            }
        }
        ExplainUnplaced(toMove, requests, places);
        std::sort(placedSpans.begin(), placedSpans.end(),
                  [](const FreeRange& a, const FreeRange& b) { return a.start < b.start; });
        oldRoomTaken_.assign(manifest_.blocks.size(), false);
        for (std::size_t k = 0; k < toMove.size(); ++k) {
            if (places[k]) {
                MoveTo(toMove[k], *places[k], placedSpans, rows);
            }
        }
    }

    // The request for free space of each block that must move; for one whose rules allow no
    // common offset, the problem names the two that disagree.
    std::vector<SpaceRequest> RequestsFor(const std::vector<ToMove>& toMove) {
        std::vector<SpaceRequest> requests;
        for (const ToMove& move : toMove) {
            const std::size_t i = move.block;
            NamedRequest named =
                RequestFor(manifest_.blocks[i], rooms_[i].name, move.packed.size(), options_.align);
            const CombinedRules combined = Combine(named.request.rules);
            if (!combined.allowed) {
                problems_[i] = move.over + ", and " +
                               RulesConflictText(named.ruleNames[combined.first],
                                                 named.ruleNames[combined.second]);
            }
            requests.push_back(std::move(named.request));
        }
        return requests;
    }

    // Moves a block to at, rewriting its pointers; its old room is filled, with fill, around the
    // blocks that moved into it (placedSpans, sorted).
    void MoveTo(ToMove& move, std::uint64_t at, const std::vector<FreeRange>& placedSpans,
                std::vector<std::optional<RebuildRow>>& rows) {
        const std::size_t i = move.block;
        const ManifestBlock& block = manifest_.blocks[i];
        std::optional<std::vector<ImagePatch>> pointerPatches = RewrittenPointers(
            block, rooms_[i].name, facts_.pointerValues[i], at, move.row.rewrites, problems_[i]);
        if (!pointerPatches) {
            return;
        }
        move.row.placement = Placement::Moved;
        move.row.movedTo = at;
        plan_.patches.push_back({at, std::move(move.packed)});
        std::move(pointerPatches->begin(), pointerPatches->end(),
                  std::back_inserter(plan_.patches));
        std::move(move.fieldPatches.begin(), move.fieldPatches.end(),
                  std::back_inserter(plan_.patches));
        oldRoomTaken_[i] = OverlapsAny({block.offset, roomEnds_[i]}, placedSpans);
        if (options_.fill) {
            for (const FreeRange& piece :
                 PiecesClearOf({block.offset, block.offset + block.packed}, placedSpans)) {
                plan_.patches.push_back(
                    {piece.start, LZSS::ByteArray(piece.end - piece.start, *options_.fill)});
            }
        }
        rows[i] = std::move(move.row);
    }

    // Why each block that must move and has no place yet has none, when no problem is noted for
    // it: a pointer that cannot hold where free space or growth would put it, or too little free
    // space (ShortOfSpace sums those up).
    void ExplainUnplaced(const std::vector<ToMove>& toMove,
                         const std::vector<SpaceRequest>& requests,
                         const std::vector<std::optional<std::uint64_t>>& places) {
        std::vector<std::size_t> unplaced;
        std::vector<SpaceRequest> unlimited;
        for (std::size_t k = 0; k < toMove.size(); ++k) {
            if (!places[k] && problems_[toMove[k].block].empty()) {
                unplaced.push_back(k);
                unlimited.push_back(requests[k]);
                unlimited.back().lowestStart = 0;
                unlimited.back().highestStart = std::numeric_limits<std::uint64_t>::max();
            }
        }
        const std::vector<std::optional<std::uint64_t>> alone =
            WhereEachFitsAlone(unlimited, free_);
        for (std::size_t u = 0; u < unplaced.size(); ++u) {
            const ToMove& move = toMove[unplaced[u]];
            const std::size_t i = move.block;
            std::optional<std::uint64_t> wouldGo = alone[u];
            if (options_.grow) {
                wouldGo = FirstAllowed(unlimited[u].rules, plan_.imageSize,
                                       std::numeric_limits<std::uint64_t>::max());
            }
            std::vector<Rewrite> unused;
            if (wouldGo &&
                !RewrittenPointers(manifest_.blocks[i], rooms_[i].name, facts_.pointerValues[i],
                                   *wouldGo, unused, problems_[i])) {
                continue;  // the pointer says why
            }
            problems_[i] =
                move.over + ", and no free range has " + ByteCount(move.packed.size()) + " left";
            shortBlocks_ += 1;
            shortNeeded_ += move.packed.size();
            shortLargest_ = std::max<std::uint64_t>(shortLargest_, move.packed.size());
        }
    }

    // What the message of a rebuild short of the free space --free auto found adds after its
    // blocks: how much was needed, how much is left, and the runs of padding a user could give.
    std::string ShortOfSpace() const {
        if (shortBlocks_ == 0 || !options_.freeAuto) {
            return {};
        }
        std::uint64_t left = 0;
        std::uint64_t largestLeft = 0;
        for (const FreeSpaceUse& use : plan_.free) {
            const std::uint64_t rangeLeft = use.end - use.start - use.used;
            left += rangeLeft;
            largestLeft = std::max(largestLeft, rangeLeft);
        }
        std::string text = "\n  " + FreeSpaceShortText(shortBlocks_, shortNeeded_, shortLargest_,
                                                       left, plan_.free.size(), largestLeft);
        if (!notTaken_.empty()) {
            std::vector<std::string> runs;
            for (const NotTaken& run : notTaken_) {
                runs.push_back(NotTakenRunText(run.range.start, run.range.end, run.why));
            }
            text += "\n  " + NotTakenRunsText(runs, "    ");
        }
        return text;
    }

    // A free range's use grows to end.
    void NoteUse(std::uint64_t start, std::uint64_t end) {
        const auto range = std::upper_bound(
            plan_.free.begin(), plan_.free.end(), start,
            [](std::uint64_t at, const FreeSpaceUse& use) { return at < use.start; });
        FreeSpaceUse& use = *std::prev(range);
        use.used = std::max(use.used, end - use.start);
    }

    // The first offset after the image's end so far that request allows: the image grows to hold
    // it, the bytes before it written as the fill byte (00 when none is given). Nothing when its
    // pointers cannot hold that offset, or when more than MostGrowthFill bytes would come before
    // it (problem says so, after over).
    std::optional<std::uint64_t> AfterTheEnd(const SpaceRequest& request, const std::string& over,
                                             std::string& problem) {
        const std::uint64_t from = std::max(plan_.imageSize, request.lowestStart);
        const std::optional<std::uint64_t> at =
            FirstAllowed(request.rules, from, std::numeric_limits<std::uint64_t>::max());
        if (!at || *at > request.highestStart || !CheckedAdd(*at, request.length)) {
            return std::nullopt;
        }
        if (*at - plan_.imageSize > MostGrowthFill) {
            problem = over + ", and after the image's end it would start at " + HexOffset(*at) +
                      ", " + ByteCount(*at - plan_.imageSize) + " past the end, more than the " +
                      ByteCount(MostGrowthFill) + " of fill rebuild writes before a block";
            return std::nullopt;
        }
        if (*at > plan_.imageSize) {
            plan_.patches.push_back(
                {plan_.imageSize, LZSS::ByteArray(static_cast<std::size_t>(*at - plan_.imageSize),
                                                  options_.fill.value_or(0))});
        }
        plan_.imageSize = *at + request.length;
        return at;
    }

    // What the user should know of a block's row: a new size that nothing records, a move away
    // from pointers the manifest may not list.
    void Warn(std::size_t i, const RebuildRow& row) {
        const ManifestBlock& block = manifest_.blocks[i];
        const std::string& name = rooms_[i].name;
        const bool sizeRecorded =
            std::any_of(block.fields.begin(), block.fields.end(),
                        [](const BlockField& field) { return field.holds == FieldHolds::Size; });
        if (!block.sizeHeader && row.newSize != row.oldSize && !sizeRecorded) {
            plan_.warnings.push_back({WarningKind::SizeNotRecorded, i,
                                      name + ": its unpacked size changed from " +
                                          std::to_string(row.oldSize) + " to " +
                                          std::to_string(row.newSize) +
                                          ", and neither a size header nor a field of the "
                                          "manifest records it: whatever reads the block must "
                                          "be told"});
        }
        if (row.placement == Placement::Moved) {
            const bool taken = oldRoomTaken_[i];
            plan_.warnings.push_back(
                {taken           ? WarningKind::OldRoomTaken
                 : options_.fill ? WarningKind::OldRoomFilled
                                 : WarningKind::OldRoomKept,
                 i,
                 name + ": moved to " + HexOffset(*row.movedTo) +
                     (taken ? "; other blocks moved into its old room, so a pointer the manifest "
                              "does not list finds other data there"
                      : options_.fill ? "; its old room is filled, so a pointer the manifest "
                                        "does not list finds no block there"
                                      : "; its old room is kept as it was, so a pointer the "
                                        "manifest does not list still finds the old data")});
        }
    }

    // The manifest of the rebuilt image: each block where it is now, of its new lengths, with
    // its file's SHA-256.
    Manifest NewManifest() const {
        Manifest rebuilt = manifest_;
        rebuilt.image = {"", plan_.imageSize, ""};
        for (const RebuildRow& row : plan_.rows) {
            ManifestBlock& block = rebuilt.blocks[row.block];
            if (row.placement == Placement::Unchanged) {
                continue;
            }
            block.offset = row.movedTo.value_or(row.offset);
            block.packed = row.newPacked;
            block.size = row.newSize;
            block.sha256 = Sha256Hex(files_[row.block]);
        }
        return rebuilt;
    }

    const Manifest& manifest_;
    const std::vector<LZSS::ByteArray>& files_;
    const RebuildOptions& options_;
    ImageFacts facts_;
    std::vector<Span> rooms_;
    std::optional<OverlapIndex> roomIndex_;
    std::vector<std::uint64_t> roomEnds_;
    std::vector<FreeRange> given_;
    std::vector<FreeRange> free_;
    std::vector<NotTaken> notTaken_;  // runs of padding --free auto does not take, for messages
    std::vector<bool> oldRoomTaken_;  // for each block that moved, whether others took its room
    // The blocks that found no free space: how many, their bytes, the largest.
    std::size_t shortBlocks_ = 0;
    std::uint64_t shortNeeded_ = 0;
    std::uint64_t shortLargest_ = 0;
    std::vector<std::string> problems_;  // for each block, why it cannot be put back
    RebuildPlan plan_;
};

}  // namespace

const char* RecordKindText(RecordKind kind) {
    switch (kind) {
        case RecordKind::Pointer:
            return "pointer";
        case RecordKind::SizeField:
            return "size field";
        case RecordKind::PackedField:
            return "packed field";
    }
    return "";
}

const char* PlacementText(Placement placement) {
    switch (placement) {
        case Placement::Unchanged:
            return "unchanged";
        case Placement::InPlace:
            return "in place";
        case Placement::Moved:
            return "moved";
    }
    return "";
}

RebuildPlan PlanRebuild(const Manifest& manifest, Platform::InputStream& image,
                        const std::vector<LZSS::ByteArray>& files, const RebuildOptions& options) {
    return Planner(manifest, image, files, options).Run();
}

RebuildPlan PlanRebuild(const Manifest& manifest, std::span<const std::uint8_t> image,
                        const std::vector<LZSS::ByteArray>& files, const RebuildOptions& options) {
    const auto input = Platform::ReadMemory(manifest.image.name, image);
    return PlanRebuild(manifest, *input, files, options);
}

}  // namespace Commands
