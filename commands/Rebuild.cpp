#include "commands/Rebuild.h"

#include "commands/BlockAt.h"
#include "commands/Digest.h"
#include "commands/EachInParallel.h"
#include "commands/ImagePass.h"
#include "commands/PackedBlock.h"
#include "commands/RebuildRecords.h"
#include "commands/Sentences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <numeric>

namespace Commands {

namespace {

// ---- The image's bytes as the manifest and the options divide them

// A stretch of the image, [begin, end), and what it belongs to, for messages.
struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::string name;
};

bool Overlap(const Span& a, const Span& b) { return a.begin < b.end && b.begin < a.end; }

// Spans sorted by where they begin, to find one that overlaps a stretch in logarithmic time
// instead of comparing every pair: among the spans beginning before the stretch ends, the one
// ending last overlaps it if any does. The spans must outlive the index.
class OverlapIndex {
public:
    static constexpr std::size_t None = static_cast<std::size_t>(-1);

    explicit OverlapIndex(const std::vector<Span>& spans) : spans_(spans), order_(spans.size()) {
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return spans[a].begin < spans[b].begin;
        });
        // For each first k spans in that order, the two that end last: the second stands in
        // when the first is the span a stretch is not to be compared with.
        std::array<std::size_t, 2> last{None, None};
        for (const std::size_t i : order_) {
            if (last[0] == None || spans[i].end > spans[last[0]].end) {
                last = {i, last[0]};
            } else if (last[1] == None || spans[i].end > spans[last[1]].end) {
                last[1] = i;
            }
            endingLast_.push_back(last);
        }
    }

    // A span other than spans[except] that overlaps probe, or nullptr.
    const Span* Find(const Span& probe, std::size_t except = None) const {
        const auto firstAfter =
            std::partition_point(order_.begin(), order_.end(),
                                 [&](std::size_t i) { return spans_[i].begin < probe.end; });
        if (firstAfter == order_.begin()) {
            return nullptr;
        }
        for (const std::size_t i :
             endingLast_[static_cast<std::size_t>(firstAfter - order_.begin()) - 1]) {
            if (i != None && i != except) {
                return Overlap(spans_[i], probe) ? &spans_[i] : nullptr;
            }
        }
        return nullptr;
    }

private:
    const std::vector<Span>& spans_;
    std::vector<std::size_t> order_;
    std::vector<std::array<std::size_t, 2>> endingLast_;
};

std::string RangeText(const FreeRange& range) {
    return "free range " + HexOffset(range.start) + ":" + HexOffset(range.end);
}

std::string PointerName(const std::string& blockName, std::size_t index,
                        const BlockPointer& pointer) {
    return blockName + ", pointer " + std::to_string(index) + " (offset " +
           HexOffset(pointer.offset) + ")";
}

// A pointer's base as messages show it: "0x00001000", "-0x00001000".
std::string BaseText(std::int64_t base) {
    if (base >= 0) {
        return HexOffset(static_cast<std::uint64_t>(base));
    }
    // Appending, rather than operator+ on a literal, keeps GCC 12 from a false -Wrestrict
    // warning.
    std::string text(1, '-');
    text += HexOffset(static_cast<std::uint64_t>(-(base + 1)) + 1);
    return text;
}

// ---- What one pass over the image tells of it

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
};

// The round reading for rebuild: no scan to keep busy, so rounds small enough that two of them
// cost little memory, large enough that a round's overhead is nothing next to reading it.
constexpr std::size_t PlanRoundLength = std::size_t{8} << 20;

ImageFacts LearnImage(const Manifest& manifest, Platform::InputStream& image) {
    ImageFacts facts;
    facts.blocks.resize(manifest.blocks.size());
    facts.pointerValues.resize(manifest.blocks.size());
    facts.fieldValues.resize(manifest.blocks.size());
    // Every pointer and field: where its value lies and where it goes.
    struct ValueAt {
        std::uint64_t offset;
        unsigned width;
        bool bigEndian;
        std::optional<std::uint64_t>* value;
    };
    std::vector<ValueAt> values;
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        facts.pointerValues[i].resize(block.pointers.size());
        facts.fieldValues[i].resize(block.fields.size());
        for (std::size_t p = 0; p < block.pointers.size(); ++p) {
            const BlockPointer& pointer = block.pointers[p];
            values.push_back(
                {pointer.offset, pointer.width, pointer.bigEndian, &facts.pointerValues[i][p]});
        }
        for (std::size_t f = 0; f < block.fields.size(); ++f) {
            const BlockField& field = block.fields[f];
            values.push_back(
                {field.offset, field.width, field.bigEndian, &facts.fieldValues[i][f]});
        }
    }
    std::vector<std::size_t> blocks(manifest.blocks.size());
    std::iota(blocks.begin(), blocks.end(), std::size_t{0});
    std::stable_sort(blocks.begin(), blocks.end(), [&](std::size_t a, std::size_t b) {
        return manifest.blocks[a].offset < manifest.blocks[b].offset;
    });
    std::stable_sort(values.begin(), values.end(),
                     [](const ValueAt& a, const ValueAt& b) { return a.offset < b.offset; });
    std::size_t nextBlock = 0;
    std::size_t nextValue = 0;
    facts.identity = ReadImageOnce(image, PlanRoundLength, [&](const Platform::Round& round) {
        const std::uint64_t startsEnd = round.base + round.starts;
        const std::size_t first = nextBlock;
        while (nextBlock < blocks.size() && manifest.blocks[blocks[nextBlock]].offset < startsEnd) {
            ++nextBlock;
        }
        // Inspecting costs little next to reading: not worth a thread of its own.
        for (std::size_t k = first; k < nextBlock; ++k) {
            const ManifestBlock& block = manifest.blocks[blocks[k]];
            try {
                facts.blocks[blocks[k]].report =
                    InspectWellFormed(round.window, block.offset - round.base, block.Layout());
            } catch (const CommandError& failure) {
                facts.blocks[blocks[k]].failure = failure.what();
            }
        }
        for (; nextValue < values.size() && values[nextValue].offset < startsEnd; ++nextValue) {
            const ValueAt& value = values[nextValue];
            const auto at = static_cast<std::size_t>(value.offset - round.base);
            if (round.window.size() - at >= value.width) {
                *value.value = ValueInImage(round.window, at, value.width, value.bigEndian);
            }
        }
    });
    // The blocks no round reached lie past the image's end.
    for (; nextBlock < blocks.size(); ++nextBlock) {
        BlockInImage& block = facts.blocks[blocks[nextBlock]];
        try {
            CheckInImage(manifest.blocks[blocks[nextBlock]].offset, facts.identity.size);
        } catch (const CommandError& failure) {
            block.failure = failure.what();
        }
    }
    return facts;
}

// Each block's room as the image holds it, in the manifest's order. The block must be well
// formed there, of the length and size the manifest records.
std::vector<Span> BlockRooms(const Manifest& manifest, const std::vector<BlockInImage>& inImage) {
    std::vector<Span> rooms;
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        const std::string name = BlockName(i, block.offset);
        if (!inImage[i].report) {
            throw CommandError(name + ": " + inImage[i].failure);
        }
        CheckRecordedLengths(i, block, *inImage[i].report);
        rooms.push_back({block.offset, block.offset + block.packed, name});
    }
    return rooms;
}

// Every pointer of the manifest, in the manifest's order, once each lies inside the image and
// overlaps no block and no other pointer (CheckPointerPlaces): rewriting it must change nothing
// else.
std::vector<Span> CheckedPointers(const Manifest& manifest, const std::vector<Span>& rooms,
                                  std::uint64_t imageSize) {
    CheckPointerPlaces(manifest, imageSize);
    std::vector<Span> pointers;
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        for (std::size_t p = 0; p < block.pointers.size(); ++p) {
            const BlockPointer& pointer = block.pointers[p];
            pointers.push_back({pointer.offset, pointer.offset + pointer.width,
                                PointerName(rooms[i].name, p, pointer)});
        }
    }
    return pointers;
}

// Every field of the manifest, in the manifest's order, once each lies inside the image and
// overlaps no block, no pointer and no other field: rewriting it must change nothing else.
std::vector<Span> CheckedFields(const Manifest& manifest, const std::vector<Span>& rooms,
                                const OverlapIndex& roomIndex, const OverlapIndex& pointers,
                                std::uint64_t imageSize) {
    std::vector<Span> fields;
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        for (std::size_t f = 0; f < block.fields.size(); ++f) {
            const BlockField& field = block.fields[f];
            fields.push_back({field.offset, field.offset + field.width,
                              rooms[i].name + ", field " + std::to_string(f) + " (offset " +
                                  HexOffset(field.offset) + ")"});
            const Span& span = fields.back();
            if (field.offset > imageSize || imageSize - field.offset < field.width) {
                throw CommandError(span.name + ": the field reaches past the end of the image, " +
                                   "which has " + ByteCount(imageSize));
            }
            for (const OverlapIndex* others : {&roomIndex, &pointers}) {
                if (const Span* other = others->Find(span)) {
                    throw CommandError(span.name + ": the field overlaps " + other->name);
                }
            }
        }
    }
    const OverlapIndex fieldIndex(fields);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (const Span* other = fieldIndex.Find(fields[f], f)) {
            // Named as a comparison of each field with those before it names them.
            const Span& self = fields[f];
            const bool otherFirst = other < &self;
            throw CommandError((otherFirst ? self : *other).name + ": the field overlaps " +
                               (otherFirst ? *other : self).name);
        }
    }
    return fields;
}

// The free ranges in offset order, each inside the image and clear of every block, pointer and
// other range.
std::vector<FreeRange> CheckedFreeRanges(std::vector<FreeRange> ranges, std::uint64_t imageSize,
                                         const OverlapIndex& rooms, const OverlapIndex& pointers) {
    std::sort(ranges.begin(), ranges.end(),
              [](const FreeRange& a, const FreeRange& b) { return a.start < b.start; });
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        const FreeRange& range = ranges[r];
        const std::string name = RangeText(range);
        if (range.start >= range.end) {
            throw CommandError("The " + name + " is empty: its end must lie after its start");
        }
        if (range.end > imageSize) {
            throw CommandError("The " + name + " reaches past the end of the image, which has " +
                               ByteCount(imageSize));
        }
        const Span span{range.start, range.end, name};
        for (const OverlapIndex* others : {&rooms, &pointers}) {
            if (const Span* other = others->Find(span)) {
                throw CommandError("The " + name + " overlaps " + other->name);
            }
        }
        if (r > 0 && ranges[r - 1].end > range.start) {
            throw CommandError("The " + name + " overlaps the " + RangeText(ranges[r - 1]));
        }
    }
    return ranges;
}

// ---- Placing edited blocks

// The new bytes of every pointer to a block that moves from its offset to movedTo, each checked
// to hold the block's offset now and to be able to hold the new one (PointerCanHold,
// PointerValueFor: units and signed bases); every refusal is added to problems, and then nothing
// is returned.
std::optional<std::vector<ImagePatch>> RewrittenPointers(
    const ManifestBlock& block, const std::string& name,
    const std::vector<std::optional<std::uint64_t>>& values, std::uint64_t movedTo,
    std::vector<std::string>& problems) {
    std::vector<ImagePatch> patches;
    for (std::size_t p = 0; p < block.pointers.size(); ++p) {
        const BlockPointer& pointer = block.pointers[p];
        const std::string pointerName = PointerName(name, p, pointer);
        const std::uint64_t held = values[p].value_or(0);  // checked to lie in the image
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
    bool edited = false;
    LZSS::ByteArray packed;
    std::string failure;
};

class Planner {
public:
    Planner(const Manifest& manifest, Platform::InputStream& image,
            const std::vector<LZSS::ByteArray>& files, const RebuildOptions& options)
        : manifest_(manifest), files_(files), options_(options) {
        if (files.size() != manifest.blocks.size()) {
            throw std::invalid_argument("PlanRebuild: one file is needed for each block");
        }
        facts_ = LearnImage(manifest, image);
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
        free_ = CheckedFreeRanges(options.free, facts_.identity.size, *roomIndex_,
                                  OverlapIndex(placed));
        std::transform(free_.begin(), free_.end(), std::back_inserter(nextFree_),
                       [](const FreeRange& range) { return range.start; });
    }

    RebuildPlan Run() {
        plan_.imageSize = facts_.identity.size;
        const std::vector<Repacked> repacked = RepackEdited();
        std::vector<std::size_t> order(manifest_.blocks.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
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
        std::sort(plan_.patches.begin(), plan_.patches.end(),
                  [](const ImagePatch& a, const ImagePatch& b) { return a.offset < b.offset; });
        return std::move(plan_);
    }

private:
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

    void Place(std::size_t i, const Repacked& repacked) {
        const ManifestBlock& block = manifest_.blocks[i];
        RebuildRow row{i,          block.offset, block.packed,         block.packed,
                       block.size, block.size,   Placement::Unchanged, {}};
        if (!repacked.edited) {
            plan_.rows.push_back(row);
            return;
        }
        const std::string& name = rooms_[i].name;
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
        row.newPacked = static_cast<std::uint32_t>(packed.size());
        row.newSize = static_cast<std::uint32_t>(files_[i].size());
        std::vector<ImagePatch> fieldPatches;
        if (auto problem = RewriteFields(block, name, row.newSize, row.newPacked, fieldPatches)) {
            problems_.push_back(*problem);
            return;
        }
        if (packed.size() <= block.packed) {
            row.placement = Placement::InPlace;
            std::move(fieldPatches.begin(), fieldPatches.end(), std::back_inserter(plan_.patches));
            if (options_.fill) {
                packed.resize(block.packed, *options_.fill);
            }
            plan_.patches.push_back({block.offset, std::move(packed)});
            plan_.rows.push_back(row);
            return;
        }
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
        if (options_.fill) {
            plan_.patches.push_back({block.offset, LZSS::ByteArray(block.packed, *options_.fill)});
        }
        plan_.rows.push_back(row);
    }

    // The first free range with length bytes left from its first free byte that the units of
    // the block's pointers allow: that byte, now taken (the bytes skipped to reach it stay free
    // for no one).
    std::optional<std::uint64_t> TakeFreeSpace(const ManifestBlock& block, std::size_t length) {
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
    std::optional<OverlapIndex> roomIndex_;
    std::vector<FreeRange> free_;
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

void WriteRebuilt(Platform::InputStream& image, const RebuildPlan& plan,
                  Platform::OutputStream& out) {
    std::uint64_t done = 0;
    for (const ImagePatch& patch : plan.patches) {
        if (patch.offset > done) {
            out.CopyFrom(image, done, patch.offset - done);
        }
        out.WriteExactly(patch.bytes);
        done = patch.offset + patch.bytes.size();
    }
    if (plan.imageSize > done) {
        out.CopyFrom(image, done, plan.imageSize - done);
    }
}

void WriteRebuilt(std::span<const std::uint8_t> image, const RebuildPlan& plan,
                  Platform::OutputStream& out) {
    const auto input = Platform::ReadMemory("image", image);
    WriteRebuilt(*input, plan, out);
}

std::string RebuildTable(const RebuildPlan& plan) {
    // The offset column is as wide as its widest offset: ten characters up to 4 GiB, more past.
    int offsetWidth = 10;
    for (const RebuildRow& row : plan.rows) {
        offsetWidth = std::max(offsetWidth, static_cast<int>(HexOffset(row.offset).size()));
    }
    std::string table;
    char line[192];
    std::snprintf(line, sizeof line,
                  "block  %-*s  old size  new size  old packed  new packed  done\n", offsetWidth,
                  "offset");
    table += line;
    for (const RebuildRow& row : plan.rows) {
        const std::string movedTo = row.movedTo ? " to " + HexOffset(*row.movedTo) : "";
        std::snprintf(line, sizeof line, "%5zu  %-*s  %8u  %8u  %10u  %10u  %s%s\n", row.block,
                      offsetWidth, HexOffset(row.offset).c_str(), row.oldSize, row.newSize,
                      row.oldPacked, row.newPacked, PlacementText(row.placement), movedTo.c_str());
        table += line;
    }
    return table;
}

std::string RebuildJson(const RebuildPlan& plan) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const RebuildRow& row : plan.rows) {
        nlohmann::ordered_json item = {{"block", row.block},
                                       {"offset", row.offset},
                                       {"old_packed", row.oldPacked},
                                       {"new_packed", row.newPacked},
                                       {"old_size", row.oldSize},
                                       {"new_size", row.newSize},
                                       {"placement", PlacementText(row.placement)}};
        if (row.movedTo) {
            item["moved_to"] = *row.movedTo;
        }
        rows.push_back(std::move(item));
    }
    return rows.dump() + "\n";
}

namespace {

// The bytes of a block's file, which must be a regular file (a FIFO would keep rebuild waiting),
// held at their own size.
LZSS::ByteArray ReadBlockFile(const std::string& path) {
    const auto input = Platform::OpenRegularFile(path);
    LZSS::ByteArray bytes(static_cast<std::size_t>(input->Size().value_or(0)));
    input->ReadExactly(bytes);
    return bytes;
}

}  // namespace

RebuildPlan RebuildFromFolder(const std::string& imageName, const std::string& folder,
                              const std::string& outputName, const RebuildOptions& options,
                              Platform::ExistingTarget existing, bool dryRun,
                              const RebuildReport& report) {
    if (outputName != Platform::StandardStreamName && Platform::SameFile(imageName, outputName)) {
        throw CommandError(OutputIsTheImageText(outputName) +
                           "; rebuild writes the new image to another file");
    }
    // The output is refused, when it must be, before any work is done; a file stays unnamed
    // until it is committed. The plan is made before the first byte is written, so standard
    // output or a FIFO takes the image as it is written instead of holding it.
    std::unique_ptr<Platform::OutputStream> out;
    if (!dryRun) {
        out = Platform::CreateOutput(outputName, existing, Platform::InPlaceWriting::AsWritten);
    }
    const Manifest manifest = ReadManifestFile(
        (std::filesystem::path(folder) / "manifest.json").string(), ManifestFields::Complete);
    // Opening a file costs more than reading a block's bytes: the files are read on every core,
    // and a failure is that of the first file in the manifest's order, whatever the threads.
    std::vector<LZSS::ByteArray> files(manifest.blocks.size());
    std::vector<std::exception_ptr> failures(files.size());
    EachInParallel(files.size(), options.workers, [&](std::size_t i) {
        try {
            files[i] =
                ReadBlockFile((std::filesystem::path(folder) / manifest.blocks[i].file).string());
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    std::unique_ptr<Platform::InputStream> image =
        Platform::OpenInput(imageName, Platform::InputLock::Shared);
    // A stream (standard input, a pipe) cannot be read a second time for the copy: it is held.
    LZSS::ByteArray held;
    if (!image->Size()) {
        held = Platform::ReadToEnd(*image);
        image = Platform::ReadMemory(image->Name(), held);
    }
    RebuildPlan plan = PlanRebuild(manifest, *image, files, options);
    if (out) {
        WriteRebuilt(*image, plan, *out);
    }
    if (report) {
        report(plan);
    }
    if (out) {
        out->Commit();
    }
    return plan;
}

}  // namespace Commands
