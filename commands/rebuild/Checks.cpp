/*
 * Learns from one pass over the image what rebuild must know of it, then checks the manifest's
 * places against that. LearnImage stores a block's failure instead of throwing it; BlockRooms
 * later throws the first one in manifest order and otherwise yields the blocks' spans. The names
 * in those spans begin the names of the pointers and fields checked next, so the rooms must come
 * first and keep the manifest's order. OverlapIndex, built over finished span lists, answers the
 * overlap questions for fields and free ranges. A check that fails throws CommandError, so a
 * returned list has passed in full.
 */
#include "commands/rebuild/Checks.h"

#include "commands/common/Refusals.h"
#include "commands/common/Sentences.h"
#include "commands/image/BlockAt.h"
#include "commands/rebuild/Records.h"

#include <algorithm>
#include <numeric>

namespace Commands {

// The index stores positions in spans, not copies, so the vector must stay unchanged while the
// index is in use. endingLast_[k] covers the first k + 1 entries of order_. With A [0, 100), B
// [10, 20) and C [30, 50) it becomes {A, None}, {A, B}, {A, C}: C ends later than B and takes
// second place.
OverlapIndex::OverlapIndex(const std::vector<Span>& spans) : spans_(spans), order_(spans.size()) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return spans[a].begin < spans[b].begin; });
    // For each first k spans in that order, the two that end last: the second stands in
    // when the first is the span a stretch is not to be compared with.
    std::array<std::size_t, 2> last{None, None};
    for (const std::size_t i : order_) {
        if (last[0] == None || spans[i].end > spans[last[0]].end) {
            // The former first ends no earlier than the former second, so it becomes the second
            // and the other can be dropped.
            last = {i, last[0]};
        } else if (last[1] == None || spans[i].end > spans[last[1]].end) {
            last[1] = i;
        }
        endingLast_.push_back(last);
    }
}

const Span* OverlapIndex::Find(const Span& probe, std::size_t except) const {
    // A span beginning at or after the probe's end cannot overlap it. Sorting by begin puts those
    // last, which is what lets partition_point search here.
    const auto firstAfter = std::partition_point(
        order_.begin(), order_.end(), [&](std::size_t i) { return spans_[i].begin < probe.end; });
    // No span begins early enough, and the subtraction of 1 below would wrap.
    if (firstAfter == order_.begin()) {
        return nullptr;
    }
    for (const std::size_t i :
         endingLast_[static_cast<std::size_t>(firstAfter - order_.begin()) - 1]) {
        if (i != None && i != except) {
            // The first usable candidate decides. It ends last among the spans allowed, so if it
            // stops at or before the probe's begin, the others do too. For A, B and C above, probe
            // [40, 60) with A excepted skips A and returns C.
            return Overlap(spans_[i], probe) ? &spans_[i] : nullptr;
        }
    }
    return nullptr;
}

std::string RangeText(const FreeRange& range) {
    return "free range " + HexOffset(range.start) + ":" + HexOffset(range.end);
}

std::string PointerName(const std::string& blockName, std::size_t index,
                        const BlockPointer& pointer) {
    return blockName + ", pointer " + std::to_string(index) + " (offset " +
           HexOffset(pointer.offset) + ")";
}

std::string FieldName(const std::string& blockName, std::size_t index, const BlockField& field) {
    return blockName + ", field " + std::to_string(index) + " (offset " + HexOffset(field.offset) +
           ")";
}

std::string BaseText(std::int64_t base) {
    if (base >= 0) {
        return HexOffset(static_cast<std::uint64_t>(base));
    }
    // Appending, rather than operator+ on a literal, keeps GCC 12 from a false -Wrestrict
    // warning.
    std::string text(1, '-');
    // Negating the lowest std::int64_t would overflow, so 1 is added before negating and again
    // after the cast. For -4096 this gives 4095, then 4096, shown as "-0x00001000".
    text += HexOffset(static_cast<std::uint64_t>(-(base + 1)) + 1);
    return text;
}

namespace {

// The round reading for rebuild: no scan to keep busy, so rounds small enough that two of them
// cost little memory, large enough that a round's overhead is nothing next to reading it.
constexpr std::size_t PlanRoundLength = std::size_t{8} << 20;

}  // namespace

// Blocks and values are visited through two cursors that only move forward over lists sorted by
// offset, so learn depends on rounds arriving in ascending order. Results still land at the
// manifest's own indices.
ImageFacts LearnImage(const Manifest& manifest, Platform::InputStream& image,
                      const PaddingSearch& padding, const BlockBytes& eachBlock,
                      ImageDigest digest) {
    ImageFacts facts;
    PaddingRuns runs(manifest, padding);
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
        // Sized before the addresses of its elements are taken below. Resizing it, or the outer
        // vectors, after that would leave the pointers in values dangling.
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
    const auto learn = [&](const Platform::Round& round) {
        // A round owns what starts in [base, base + starts), though its window may reach further
        // so that an item begun near the end can be read whole. With base 0x1000 and starts
        // 0x1000, a block at 0x1FF0 is handled now and one at 0x2000 waits for a later round.
        const std::uint64_t startsEnd = round.base + round.starts;
        const std::size_t first = nextBlock;
        while (nextBlock < blocks.size() && manifest.blocks[blocks[nextBlock]].offset < startsEnd) {
            ++nextBlock;
        }
        // Inspecting costs little next to reading: not worth a thread of its own.
        for (std::size_t k = first; k < nextBlock; ++k) {
            const ManifestBlock& block = manifest.blocks[blocks[k]];
            // One malformed block must not end the pass, since the other facts are still wanted.
            // Its message is kept and report stays empty.
            try {
                facts.blocks[blocks[k]].report =
                    InspectWellFormed(round.window, block.offset - round.base, block.Layout());
            } catch (const CommandError& failure) {
                facts.blocks[blocks[k]].failure = failure.what();
            }
            // The callback sees well-formed blocks alone, in offset order rather than manifest
            // order, and gets a view into the window, not a copy.
            if (eachBlock && facts.blocks[blocks[k]].report) {
                eachBlock(blocks[k], round.window.subspan(
                                         static_cast<std::size_t>(block.offset - round.base)));
            }
        }
        if (runs.Wanted()) {
            // PaddingRuns carries an open run from one call to the next, so it must get each byte
            // once and in order. The window's bytes past starts are therefore held back.
            runs.Take(round.window.first(round.starts), round.base);
        }
        for (; nextValue < values.size() && values[nextValue].offset < startsEnd; ++nextValue) {
            const ValueAt& value = values[nextValue];
            const auto at = static_cast<std::size_t>(value.offset - round.base);
            // Comparing what is left avoids a sum that could overflow. A 4-byte value with 2 bytes
            // left in the window keeps its nullopt.
            if (round.window.size() - at >= value.width) {
                *value.value = ValueInImage(round.window, at, value.width, value.bigEndian);
            }
        }
    };
    // A digest and a search for padding runs both need the bytes in between, so either one leads
    // to the full read, as does a Size() that tests false. Both branches feed the same learn.
    if (digest == ImageDigest::Skipped && !runs.Wanted() && image.Size()) {
        // Nothing needs the bytes between the blocks, pointers and fields: only theirs are read.
        std::vector<ImagePlace> places;
        for (const ManifestBlock& block : manifest.blocks) {
            places.push_back({block.offset, block.packed});
        }
        for (const ValueAt& value : values) {
            places.push_back({value.offset, value.width});
        }
        facts.identity = ReadImagePlaces(image, std::move(places), learn);
    } else {
        facts.identity = ReadImageOnce(image, PlanRoundLength, learn, digest);
    }
    // Must follow the read, which supplies the size, and precede the two Take calls: a run still
    // open at the image's last byte is closed and recorded only here.
    runs.Finish(facts.identity.size);
    facts.paddingEnds = runs.TakeRoomEnds();
    facts.padding = runs.TakeSeen();
    // The blocks no round reached lie past the image's end.
    for (; nextBlock < blocks.size(); ++nextBlock) {
        BlockInImage& block = facts.blocks[blocks[nextBlock]];
        try {
            // Called for the wording of its error. Whether or not it throws, report stays empty,
            // and that is what makes BlockRooms refuse the block.
            CheckInImage(manifest.blocks[blocks[nextBlock]].offset, facts.identity.size);
        } catch (const CommandError& failure) {
            block.failure = failure.what();
        }
    }
    return facts;
}

std::vector<Span> BlockRooms(const Manifest& manifest, const std::vector<BlockInImage>& inImage) {
    std::vector<Span> rooms;
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        const std::string name = BlockName(i, block.offset);
        if (!inImage[i].report) {
            throw CommandError(name + ": " + inImage[i].failure);
        }
        // The room's end comes from the manifest's packed length, so that length is compared with
        // the block as read before the span is made.
        CheckRecordedLengths(i, block, *inImage[i].report);
        rooms.push_back({block.offset, block.offset + block.packed, name});
    }
    return rooms;
}

std::vector<Span> CheckedPointers(const Manifest& manifest, const std::vector<Span>& rooms,
                                  std::uint64_t imageSize) {
    // Runs before any end is computed, so offset + width is taken just for pointers that passed.
    // The rooms serve only to name them here.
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

std::vector<Span> CheckedFields(const Manifest& manifest, const std::vector<Span>& rooms,
                                const OverlapIndex& roomIndex, const OverlapIndex& pointers,
                                std::uint64_t imageSize) {
    std::vector<Span> fields;
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const ManifestBlock& block = manifest.blocks[i];
        for (std::size_t f = 0; f < block.fields.size(); ++f) {
            const BlockField& field = block.fields[f];
            fields.push_back(
                {field.offset, field.offset + field.width, FieldName(rooms[i].name, f, field)});
            const Span& span = fields.back();
            // The first test keeps the subtraction from wrapping. In an image of 100 bytes, a
            // 4-byte field at 98 has 2 bytes left and is refused, while one at 96 fits exactly.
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
    // Built once the list is complete, because the index refers to the vector and would not know
    // of fields added later.
    const OverlapIndex fieldIndex(fields);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        // Passing f leaves the field itself out, which would otherwise be found as its own
        // overlap.
        if (const Span* other = fieldIndex.Find(fields[f], f)) {
            // Named as a comparison of each field with those before it names them.
            const Span& self = fields[f];
            // Both spans are elements of one vector, so their addresses give manifest order. If
            // the third and sixth fields overlap, the message names the sixth first, whichever of
            // them the search started from.
            const bool otherFirst = other < &self;
            throw CommandError((otherFirst ? self : *other).name + ": the field overlaps " +
                               (otherFirst ? *other : self).name);
        }
    }
    return fields;
}

std::vector<FreeRange> CheckedFreeRanges(std::vector<FreeRange> ranges, std::uint64_t imageSize,
                                         const OverlapIndex& rooms, const OverlapIndex& pointers) {
    std::sort(ranges.begin(), ranges.end(),
              [](const FreeRange& a, const FreeRange& b) { return a.start < b.start; });
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        const FreeRange& range = ranges[r];
        const std::string name = RangeText(range);
        // Comes first because the overlap tests below rely on a range that holds at least one
        // byte.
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
        // Looking one range back is enough: the earlier ranges are already known to be disjoint
        // and sorted, so the previous one ends last. Ranges that merely touch, such as [0x10,
        // 0x20) and [0x20, 0x30), pass, while two with the same start do not.
        if (r > 0 && ranges[r - 1].end > range.start) {
            throw CommandError("The " + name + " overlaps the " + RangeText(ranges[r - 1]));
        }
    }
    return ranges;
}

void CheckRebuildOptions(const RebuildOptions& options) {
    // Zero lies below the range of both options; align also has an upper bound, while free-min is
    // given none here.
    CheckOptionRange("align", options.align, 1, MostAlign);
    CheckOptionRange("free-min", options.freeMin, 1);
}

}  // namespace Commands
