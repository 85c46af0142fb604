#include "commands/Rebuild.h"

#include "commands/BlockAt.h"
#include "commands/Digest.h"
#include "commands/FileCommands.h"
#include "commands/PackedBlock.h"
#include "commands/RebuildRecords.h"
#include "commands/Sentences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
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

void CheckImage(const ManifestImage& recorded, std::span<const std::uint8_t> image) {
    CheckSameImage(recorded, image.size(), Sha256Hex(image));
}

// Each block's room as the image holds it, in the manifest's order. The block must be well
// formed there, of the length and size the manifest records.
std::vector<Span> BlockRooms(const Manifest& manifest, std::span<const std::uint8_t> image) {
    std::vector<Span> rooms;
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        const std::string name = BlockName(i, block.offset);
        LZSS::BlockReport report;
        try {
            report = InspectWellFormed(image, block.offset, block.Layout());
        } catch (const CommandError& failure) {
            throw CommandError(name + ": " + failure.what());
        }
        CheckRecordedLengths(i, block, report);
        rooms.push_back({block.offset, block.offset + block.packed, name});
    }
    return rooms;
}

// Every pointer of the manifest must lie inside the image and overlap no block and no other
// pointer (CheckPointerPlaces), and every field likewise no block, pointer or other field:
// rewriting one must change nothing else. Both go into pointers.
void CheckPointers(const Manifest& manifest, const std::vector<Span>& rooms,
                   std::uint64_t imageSize, std::vector<Span>& pointers) {
    CheckPointerPlaces(manifest, imageSize);
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        for (std::size_t p = 0; p < block.pointers.size(); ++p) {
            const BlockPointer& pointer = block.pointers[p];
            pointers.push_back({pointer.offset, pointer.offset + pointer.width,
                                PointerName(rooms[i].name, p, pointer)});
        }
    }
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        for (std::size_t f = 0; f < block.fields.size(); ++f) {
            const BlockField& field = block.fields[f];
            const Span span{field.offset, field.offset + field.width,
                            rooms[i].name + ", field " + std::to_string(f) + " (offset " +
                                HexOffset(field.offset) + ")"};
            if (field.offset > imageSize || imageSize - field.offset < field.width) {
                throw CommandError(span.name + ": the field reaches past the end of the image, " +
                                   "which has " + ByteCount(imageSize));
            }
            for (const std::vector<Span>* others :
                 {&rooms, static_cast<const std::vector<Span>*>(&pointers)}) {
                for (const Span& other : *others) {
                    if (Overlap(span, other)) {
                        throw CommandError(span.name + ": the field overlaps " + other.name);
                    }
                }
            }
            pointers.push_back(span);
        }
    }
}

// The free ranges in offset order, each inside the image and clear of every block, pointer and
// other range.
std::vector<FreeRange> CheckedFreeRanges(std::vector<FreeRange> ranges, std::uint64_t imageSize,
                                         const std::vector<Span>& rooms,
                                         const std::vector<Span>& pointers) {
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
        for (const auto* others : {&rooms, &pointers}) {
            for (const Span& other : *others) {
                if (Overlap(span, other)) {
                    throw CommandError("The " + name + " overlaps " + other.name);
                }
            }
        }
        if (r > 0 && ranges[r - 1].end > range.start) {
            throw CommandError("The " + name + " overlaps the " + RangeText(ranges[r - 1]));
        }
    }
    return ranges;
}

// ---- Placing edited blocks

class Planner {
public:
    Planner(const Manifest& manifest, std::span<const std::uint8_t> image,
            const std::vector<LZSS::ByteArray>& files, const RebuildOptions& options)
        : manifest_(manifest), image_(image), files_(files), options_(options) {
        if (files.size() != manifest.blocks.size()) {
            throw std::invalid_argument("PlanRebuild: one file is needed for each block");
        }
        CheckImage(manifest.image, image);
        rooms_ = BlockRooms(manifest, image);
        std::vector<Span> pointers;
        CheckPointers(manifest, rooms_, image.size(), pointers);
        std::vector<std::string> names;
        std::transform(rooms_.begin(), rooms_.end(), std::back_inserter(names),
                       [](const Span& room) { return room.name; });
        CheckFieldValues(manifest, image, names);
        free_ = CheckedFreeRanges(options.free, image.size(), rooms_, pointers);
        std::transform(free_.begin(), free_.end(), std::back_inserter(nextFree_),
                       [](const FreeRange& range) { return range.start; });
    }

    RebuildPlan Run() {
        plan_.imageSize = image_.size();
        std::vector<std::size_t> order(manifest_.blocks.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return manifest_.blocks[a].offset < manifest_.blocks[b].offset;
        });
        for (const std::size_t i : order) {
            Place(i);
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
    void Place(std::size_t i) {
        const ManifestBlock& block = manifest_.blocks[i];
        RebuildRow row{i,          block.offset, block.packed,         block.packed,
                       block.size, block.size,   Placement::Unchanged, {}};
        if (Sha256Hex(files_[i]) == block.sha256) {
            plan_.rows.push_back(row);
            return;
        }
        const std::string& name = rooms_[i].name;
        for (std::size_t j = 0; j < rooms_.size(); ++j) {
            if (j != i && Overlap(rooms_[i], rooms_[j])) {
                problems_.push_back(name + ": edited, but its bytes overlap those of " +
                                    rooms_[j].name + ", which would change too");
                return;
            }
        }
        LZSS::ByteArray packed;
        try {
            packed = PackVerified(files_[i], block.Layout(), options_.best);
        } catch (const LZSS::LimitError& failure) {
            problems_.push_back(name + ": its file of " + ByteCount(files_[i].size()) +
                                " cannot be packed: " + failure.what());
            return;
        }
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
        std::vector<ImagePatch> pointerPatches;
        for (std::size_t p = 0; p < block.pointers.size(); ++p) {
            const BlockPointer& pointer = block.pointers[p];
            const std::string pointerName = PointerName(name, p, pointer);
            const std::uint64_t held =
                ValueInImage(image_, pointer.offset, pointer.width, pointer.bigEndian);
            if (!PointerCanHold(pointer, block.offset) ||
                held != PointerValueFor(pointer, block.offset)) {
                problems_.push_back(
                    pointerName + ": it holds " + HexOffset(held) +
                    ", which is not the block's offset less the base " + BaseText(pointer.base) +
                    (pointer.unit == 1 ? "" : ", in units of " + std::to_string(pointer.unit)));
                return;
            }
            if (!PointerCanHold(pointer, *at)) {
                problems_.push_back(pointerName + ": the new offset " + HexOffset(*at) +
                                    " less the base " + BaseText(pointer.base) +
                                    " does not fit in " + ByteCount(pointer.width));
                return;
            }
            pointerPatches.push_back(
                {pointer.offset,
                 ValueBytes(PointerValueFor(pointer, *at), pointer.width, pointer.bigEndian)});
        }
        row.placement = Placement::Moved;
        row.movedTo = *at;
        plan_.patches.push_back({*at, std::move(packed)});
        std::move(pointerPatches.begin(), pointerPatches.end(), std::back_inserter(plan_.patches));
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
    std::span<const std::uint8_t> image_;
    const std::vector<LZSS::ByteArray>& files_;
    const RebuildOptions& options_;
    std::vector<Span> rooms_;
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

RebuildPlan PlanRebuild(const Manifest& manifest, std::span<const std::uint8_t> image,
                        const std::vector<LZSS::ByteArray>& files, const RebuildOptions& options) {
    return Planner(manifest, image, files, options).Run();
}

void WriteRebuilt(std::span<const std::uint8_t> image, const RebuildPlan& plan,
                  Platform::OutputStream& out) {
    std::size_t done = 0;
    for (const ImagePatch& patch : plan.patches) {
        const auto at = static_cast<std::size_t>(patch.offset);
        out.WriteExactly(image.subspan(done, at - done));
        out.WriteExactly(patch.bytes);
        done = at + patch.bytes.size();
    }
    out.WriteExactly(image.subspan(done));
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

RebuildPlan RebuildFromFolder(const std::string& imageName, const std::string& folder,
                              const std::string& outputName, const RebuildOptions& options,
                              Platform::ExistingTarget existing, bool dryRun,
                              const RebuildReport& report) {
    if (outputName != Platform::StandardStreamName && Platform::SameFile(imageName, outputName)) {
        throw CommandError(OutputIsTheImageText(outputName) +
                           "; rebuild writes the new image to another file");
    }
    const Manifest manifest = ReadManifestFile(
        (std::filesystem::path(folder) / "manifest.json").string(), ManifestFields::Complete);
    std::vector<LZSS::ByteArray> files;
    for (const ManifestBlock& block : manifest.blocks) {
        files.push_back(ReadPackInput((std::filesystem::path(folder) / block.file).string()));
    }
    const LZSS::ByteArray image = Platform::ReadWholeInput(imageName).bytes;
    RebuildPlan plan = PlanRebuild(manifest, image, files, options);
    if (dryRun) {
        if (report) {
            report(plan);
        }
        return plan;
    }
    const auto out = Platform::CreateOutput(outputName, existing);
    WriteRebuilt(image, plan, *out);
    if (report) {
        report(plan);
    }
    out->Commit();
    return plan;
}

}  // namespace Commands
