/*
 * Decides where the edited blocks of an image go and returns the result as a list of patches and
 * rows, without writing anything. A planner object is built first, and its constructor reads the
 * image and checks the manifest and the free ranges against it. Its run then packs the edited
 * blocks in parallel and places them one at a time in offset order, since each move uses up free
 * space that later blocks would otherwise get. Refusals of single blocks are collected along the
 * way and thrown together at the end, so a plan is returned only when every block could be placed.
 */
#include "commands/Rebuild.h"

#include "commands/Digest.h"
#include "commands/EachInParallel.h"
#include "commands/PackedBlock.h"
#include "commands/RebuildChecks.h"
#include "commands/RebuildRecords.h"
#include "commands/Sentences.h"

#include <algorithm>
#include <numeric>

namespace Commands {

namespace {

// The new bytes of every pointer to a block that moves from its offset to movedTo, each checked
// to hold the block's offset now and to be able to hold the new one (PointerCanHold,
// PointerValueFor: units and signed bases); every refusal is added to problems, and then nothing
// is returned.
std::optional<std::vector<ImagePatch>> RewrittenPointers(
    const ManifestBlock& block, const std::string& name,
    const std::vector<std::optional<std::uint64_t>>& values, std::uint64_t movedTo,
    std::vector<std::string>& problems) {
    std::vector<ImagePatch> patches;
    // The first refusal ends the loop, so a block adds at most one problem here, and the patches
    // gathered before it are dropped with the local vector.
    for (std::size_t p = 0; p < block.pointers.size(); ++p) {
        const BlockPointer& pointer = block.pointers[p];
        const std::string pointerName = PointerName(name, p, pointer);
        const std::uint64_t held = values[p].value_or(0);  // checked to lie in the image
        // The value is compared with what the old offset should give before anything is replaced:
        // with base 0x1000 and unit 1, a block at 0x3000 must be pointed to by 0x2000. A mismatch
        // means these bytes may not be a pointer to this block, and overwriting them would damage
        // the image.
        if (!PointerCanHold(pointer, block.offset) ||
            held != PointerValueFor(pointer, block.offset)) {
            problems.push_back(
                pointerName + ": it holds " + HexOffset(held) +
                ", which is not the block's offset less the base " + BaseText(pointer.base) +
                (pointer.unit == 1 ? "" : ", in units of " + std::to_string(pointer.unit)));
            return std::nullopt;
        }
        if (!PointerCanHold(pointer, movedTo)) {
            problems.push_back(pointerName + ": the new offset " + HexOffset(movedTo) +
                               " less the base " + BaseText(pointer.base) + " does not fit in " +
                               ByteCount(pointer.width));
            return std::nullopt;
        }
        patches.push_back({pointer.offset, ValueBytes(PointerValueFor(pointer, movedTo),
                                                      pointer.width, pointer.bigEndian)});
    }
    return patches;
}

// An edited block packed again, or why it cannot be.
struct Repacked {
    // True with both other members empty when the block overlaps another and was not packed, so
    // Place has to test for the overlap before it uses packed.
    bool edited = false;
    LZSS::ByteArray packed;
    std::string failure;
};

// One index i names the same block in the manifest, files_, rooms_, the pointer values and the
// repacked results. The manifest, files and options are held by reference and must outlive the
// planner.
class Planner {
public:
    Planner(const Manifest& manifest, Platform::InputStream& image,
            const std::vector<LZSS::ByteArray>& files, const RebuildOptions& options)
        : manifest_(manifest), files_(files), options_(options) {
        // Tested before the image is read, because files_ is later indexed by block number without
        // a further check.
        if (files.size() != manifest.blocks.size()) {
            throw std::invalid_argument("PlanRebuild: one file is needed for each block");
        }
        facts_ = LearnImage(manifest, image);
        // Comes before the rooms, pointers and fields are worked out, so that a wrong image is
        // reported as such and not as a manifest that does not fit.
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
        // The fields join the pointers only now: the index given to CheckedFields held the
        // pointers alone, while the one for the free ranges must hold both, or a moved block could
        // land on a field.
        placed.insert(placed.end(), fields.begin(), fields.end());
        free_ = CheckedFreeRanges(options.free, facts_.identity.size, *roomIndex_,
                                  OverlapIndex(placed));
        std::transform(free_.begin(), free_.end(), std::back_inserter(nextFree_),
                       [](const FreeRange& range) { return range.start; });
    }

    // May be called once only, as it moves the plan out of the planner.
    RebuildPlan Run() {
        plan_.imageSize = facts_.identity.size;
        const std::vector<Repacked> repacked = RepackEdited();
        std::vector<std::size_t> order(manifest_.blocks.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // The offset order settles which block gets the free space first. Blocks at the same
        // offset keep their manifest order, so the plan does not vary between runs.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return manifest_.blocks[a].offset < manifest_.blocks[b].offset;
        });
        for (const std::size_t i : order) {
            Place(i, repacked[i]);
        }
        if (!problems_.empty()) {
            std::string text = "Cannot rebuild the image: " + std::to_string(problems_.size()) +
                               (problems_.size() == 1 ? " block cannot" : " blocks cannot") +
                               " be put back";
            for (const std::string& problem : problems_) {
                text += "\n  " + problem;
            }
            throw CommandError(text);
        }
        // Patches were added block by block, and a moved block's bytes, pointers and fields can
        // lie anywhere in the image, so the offset order that RebuildPlan promises has to be made
        // here.
        std::sort(plan_.patches.begin(), plan_.patches.end(),
                  [](const ImagePatch& a, const ImagePatch& b) { return a.offset < b.offset; });
        return std::move(plan_);
    }

private:
    // Every edited block (whose file's SHA-256 is not the manifest's) packed on every core, each
    // on its own, so that the plan is the same whatever the number of threads.
    std::vector<Repacked> RepackEdited() const {
        std::vector<Repacked> repacked(manifest_.blocks.size());
        // Each call writes only to its own element of a vector already at full size, so the
        // threads need no lock.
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
                // Only a LimitError becomes a problem of this block, to be listed with the others;
                // any other exception leaves the lambda.
                repacked[i].packed = PackVerified(files_[i], block.Layout(), options_.best);
            } catch (const LZSS::LimitError& failure) {
                repacked[i].failure = failure.what();
            }
        });
        return repacked;
    }

    // Ends by adding either one row or a problem for the block. Patches go into the plan only once
    // nothing more can refuse the block.
    void Place(std::size_t i, const Repacked& repacked) {
        const ManifestBlock& block = manifest_.blocks[i];
        RebuildRow row{i,          block.offset, block.packed,         block.packed,
                       block.size, block.size,   Placement::Unchanged, {}};
        if (!repacked.edited) {
            plan_.rows.push_back(row);
            return;
        }
        const std::string& name = rooms_[i].name;
        // An unedited block may overlap another, since its bytes stay as they are; only an edited
        // one is refused. Passing i keeps the block's own room, which is in the index too, from
        // counting as an overlap.
        if (const Span* other = roomIndex_->Find(rooms_[i], i)) {
            problems_.push_back(name + ": edited, but its bytes overlap those of " + other->name +
                                ", which would change too");
            return;
        }
        if (!repacked.failure.empty()) {
            problems_.push_back(name + ": its file of " + ByteCount(files_[i].size()) +
                                " cannot be packed: " + repacked.failure);
            return;
        }
        LZSS::ByteArray packed = repacked.packed;
        // Taken before any fill is appended, so the row gives the true packed length and not that
        // of the padded room.
        row.newPacked = static_cast<std::uint32_t>(packed.size());
        row.newSize = static_cast<std::uint32_t>(files_[i].size());
        std::vector<ImagePatch> fieldPatches;
        // Kept in a local vector because the block can still be refused below for want of space or
        // because of a pointer.
        if (auto problem = RewriteFields(block, name, row.newSize, row.newPacked, fieldPatches)) {
            problems_.push_back(*problem);
            return;
        }
        if (packed.size() <= block.packed) {
            row.placement = Placement::InPlace;
            std::move(fieldPatches.begin(), fieldPatches.end(), std::back_inserter(plan_.patches));
            // With a room of 100 bytes and a new block of 90, the patch grows to 100 bytes, the
            // last 10 being the fill. Without a fill it stays at 90 and the image keeps its old
            // last 10 bytes.
            if (options_.fill) {
                packed.resize(block.packed, *options_.fill);
            }
            plan_.patches.push_back({block.offset, std::move(packed)});
            plan_.rows.push_back(row);
            return;
        }
        // The block is larger than its room from here on, so the unsigned difference cannot wrap:
        // 112 bytes for a room of 100 is over by 12.
        const std::string over = name + ": the new block of " + ByteCount(packed.size()) +
                                 " is over its room of " + ByteCount(block.packed) + " by " +
                                 ByteCount(packed.size() - block.packed);
        if (free_.empty()) {
            problems_.push_back(over + "; free space to move it to is needed" +
                                (options_.best ? "" : ", or --best may make it smaller"));
            return;
        }
        if (block.pointers.empty()) {
            problems_.push_back(over + ", and it cannot move: the manifest lists no pointer to it");
            return;
        }
        // The space stays taken even if a pointer is refused next; that refusal makes Run throw,
        // so no plan comes out with the gap.
        const std::optional<std::uint64_t> at = TakeFreeSpace(block, packed.size());
        if (!at) {
            problems_.push_back(over + ", and no free range has " + ByteCount(packed.size()) +
                                " left");
            return;
        }
        std::optional<std::vector<ImagePatch>> pointerPatches =
            RewrittenPointers(block, name, facts_.pointerValues[i], *at, problems_);
        if (!pointerPatches) {
            return;
        }
        row.placement = Placement::Moved;
        row.movedTo = *at;
        plan_.patches.push_back({*at, std::move(packed)});
        std::move(pointerPatches->begin(), pointerPatches->end(),
                  std::back_inserter(plan_.patches));
        std::move(fieldPatches.begin(), fieldPatches.end(), std::back_inserter(plan_.patches));
        // Nothing of the block remains in its old room, so the fill covers all of it, not just a
        // tail as for a block put back in place.
        if (options_.fill) {
            plan_.patches.push_back({block.offset, LZSS::ByteArray(block.packed, *options_.fill)});
        }
        plan_.rows.push_back(row);
    }

    // The first free range with length bytes left from its first free byte that the units of
    // the block's pointers allow: that byte, now taken (the bytes skipped to reach it stay free
    // for no one).
    std::optional<std::uint64_t> TakeFreeSpace(const ManifestBlock& block, std::size_t length) {
        // The search starts again at the first range for each block, so a small block can still
        // use what a larger one could not. With 0x1000 to 0x1100 free and unit 1, a block of 0x80
        // takes 0x1000; one of 0x90 then goes to a later range, and one of 0x40 still gets 0x1080.
        for (std::size_t r = 0; r < free_.size(); ++r) {
            const std::optional<std::uint64_t> at =
                FirstAllowedOffset(block, nextFree_[r], free_[r].end);
            if (at && free_[r].end - *at >= length) {
                nextFree_[r] = *at + length;
                return at;
            }
        }
        return std::nullopt;
    }

    const Manifest& manifest_;
    const std::vector<LZSS::ByteArray>& files_;
    const RebuildOptions& options_;
    ImageFacts facts_;
    std::vector<Span> rooms_;
    // Optional because it can be built only after the constructor has filled rooms_.
    std::optional<OverlapIndex> roomIndex_;
    std::vector<FreeRange> free_;
    // The first byte not yet taken in the range of free_ with the same index; it only moves
    // forward.
    std::vector<std::uint64_t> nextFree_;
    std::vector<std::string> problems_;
    RebuildPlan plan_;
};
}  // namespace

const char* PlacementText(Placement placement) {
    switch (placement) {
        case Placement::Unchanged:
            return "unchanged";
        case Placement::InPlace:
            return "in place";
        case Placement::Moved:
            return "moved";
    }
    // Reached only by a value that is none of the enumerators.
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
