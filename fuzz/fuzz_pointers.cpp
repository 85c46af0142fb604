// fuzz_pointers: the pointer finder over a small image laid out from the input (FuzzInput.h):
// blocks packed at chosen offsets in a background, and one or two tables pointing at them (width
// 2, 3 or 4 bytes, either byte order, a base and a unit, a stride, rows with size and packed
// fields before or after the pointer, rows of noise among them), some blocks listed in the
// manifest and the others left for the finder to find through the tables. FindPointers and
// RecordFindings must not fail, and the extraction they leave must
// - keep every block it had, with its file, and add only blocks without size header that are
//   well formed where they lie, of the size and packed length recorded, unpacking to their files;
// - hold only pointers that point at their block (the image's value there, read in the pointer's
//   width, byte order, base and unit, is the block's offset) and fields that hold their block's
//   size or packed length as they say;
// - record nothing that overlaps a block or another record, and no block overlapping another;
// - read back the same from its JSON text and, when extract made it, be taken by rebuild, which
//   without edits writes nothing.
#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"
#include "commands/image/BlockAt.h"
#include "commands/image/Digest.h"
#include "commands/image/Extraction.h"
#include "commands/image/ImageValues.h"
#include "commands/image/Manifest.h"
#include "commands/pointers/Pointers.h"
#include "commands/rebuild/Rebuild.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/PlantedImage.h"
#include "korvane/LZSS.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Commands::BlockField;
using Commands::BlockPointer;
using Commands::Extraction;
using Commands::Manifest;
using Commands::ManifestBlock;
using Fuzz::Require;
using LZSS::ByteArray;

// The tables' bases and units: from 0 in bytes most often, sectors, addresses above the offset.
constexpr std::int64_t BaseChoices[16] = {0,     0,  0,          0,      0x10,    0x100,
                                          0x800, 2,  -0x10,      -0x100, -0x8000, -0x80000000LL,
                                          0x20,  -2, -0x1000000, 1};
constexpr std::uint64_t UnitChoices[16] = {1, 1, 1, 1, 2, 4, 8, 16, 32, 512, 2048, 3, 6, 1, 1, 1};

struct Planted {
    Fuzz::PointersBlock choice;
    std::uint64_t offset = 0;
    ByteArray data;
    ByteArray packed;

    std::uint64_t End() const { return offset + packed.size(); }
};

// A table as laid out: where it starts, its rows' stride, and where in a row its pointer and
// fields lie.
struct Table {
    Fuzz::PlantedTable choice;
    std::int64_t base = 0;
    std::uint64_t unit = 1;
    unsigned width = 4;
    std::uint64_t start = 0;
    std::uint64_t pointerAt = 0;
    std::uint64_t sizeAt = 0;
    std::uint64_t packedAt = 0;
    std::uint64_t stride = 0;

    std::uint64_t Length() const { return stride * choice.rows; }
};

Table TableFor(const Fuzz::PlantedTable& choice, bool ofUnitOne) {
    Table table;
    table.choice = choice;
    table.base = BaseChoices[choice.baseIndex];
    table.unit = ofUnitOne ? 1 : UnitChoices[choice.unitIndex];
    table.width = Fuzz::NarrowestWidth(choice.width, table.base, table.unit);
    std::uint64_t at = 0;
    const auto place = [&](bool present, unsigned width) {
        const std::uint64_t placed = at;
        at += present ? width : 0;
        return placed;
    };
    if (choice.fieldsFirst) {
        table.sizeAt = place(choice.sizeField, choice.fieldWidth);
        table.packedAt = place(choice.packedField, choice.fieldWidth);
        table.pointerAt = place(true, table.width);
    } else {
        table.pointerAt = place(true, table.width);
        table.sizeAt = place(choice.sizeField, choice.fieldWidth);
        table.packedAt = place(choice.packedField, choice.fieldWidth);
    }
    table.stride = at + choice.strideExtra;
    return table;
}

struct PlantedImage {
    ByteArray bytes;
    std::vector<Table> tables;
    std::vector<Planted> blocks;
};

// The block row r of table points at, or nothing for a row of noise.
std::optional<std::size_t> RowBlock(const Table& table, std::size_t r, std::size_t blocks,
                                    Fuzz::ByteSource& source) {
    if (blocks == 0 || (table.choice.garbageRows && r % 4 == 3)) {
        return std::nullopt;
    }
    switch (table.choice.order) {
        case Fuzz::RowOrder::InOrder:
            return r % blocks;
        case Fuzz::RowOrder::Reversed:
            return blocks - 1 - r % blocks;
        case Fuzz::RowOrder::EachTwice:
            return r / 2 % blocks;
        case Fuzz::RowOrder::Shuffled:
            return source.Byte() % blocks;
    }
    return std::nullopt;
}

void WriteTable(const Table& table, const std::vector<Planted>& blocks, ByteArray& image,
                Fuzz::ByteSource& source) {
    const Fuzz::PlantedTable& choice = table.choice;
    for (std::size_t r = 0; r < choice.rows; ++r) {
        const std::uint64_t row = table.start + r * table.stride;
        const std::optional<std::size_t> b = RowBlock(table, r, blocks.size(), source);
        if (!b) {
            for (std::uint64_t at = row; at < row + table.stride; ++at) {
                image[at] = source.Byte();
            }
            continue;
        }
        const Planted& block = blocks[*b];
        const std::optional<std::uint64_t> value =
            Fuzz::PointerValue(block.offset, table.base, table.unit, table.width);
        Require(value.has_value(), "a planted pointer cannot hold its block's offset");
        Fuzz::PutValue(image, row + table.pointerAt, *value, table.width, table.choice.bigEndian);
        if (choice.sizeField) {
            Fuzz::PutValue(image, row + table.sizeAt, block.data.size(), choice.fieldWidth,
                           choice.fieldsBigEndian);
        }
        if (choice.packedField) {
            Fuzz::PutValue(image, row + table.packedAt, block.packed.size(), choice.fieldWidth,
                           choice.fieldsBigEndian);
        }
    }
}

// The tables first, then the blocks at offsets every table can point at, or the other way round;
// then the tail.
PlantedImage LayOut(const Fuzz::PointersInput& input, Fuzz::ByteSource& source) {
    PlantedImage image;
    image.tables.push_back(TableFor(input.tables[0], false));
    if (input.secondTable) {
        image.tables.push_back(TableFor(input.tables[1], true));
    }
    for (const Fuzz::PointersBlock& choice : input.blocks) {
        Planted block;
        block.choice = choice;
        block.data = Fuzz::BlockData(source, choice.planted.length, choice.planted.shape);
        block.packed = Fuzz::PackBlock(block.data, choice.planted);
        image.blocks.push_back(std::move(block));
    }
    std::uint64_t at = 0;
    const auto placeTables = [&] {
        for (Table& table : image.tables) {
            table.start = at;
            at += table.Length();
        }
    };
    if (!input.tablesAfter) {
        placeTables();
    }
    for (Planted& block : image.blocks) {
        at += block.choice.planted.gap;
        for (const Table& table : image.tables) {
            at = Fuzz::FirstOffsetFor(at, table.base, table.unit);
        }
        block.offset = at;
        at = block.End();
    }
    if (input.tablesAfter) {
        placeTables();
    }
    const std::uint64_t size = at + std::uint64_t{16} * input.tail;
    Require(size < Fuzz::ImageBound, "the planted image is larger than its bound");
    image.bytes = Fuzz::BackgroundImage(size, input.background, 0x00, source);
    for (const Planted& block : image.blocks) {
        std::copy(block.packed.begin(), block.packed.end(),
                  image.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset));
    }
    for (const Table& table : image.tables) {
        WriteTable(table, image.blocks, image.bytes, source);
    }
    return image;
}

// The planted blocks the manifest lists.
std::vector<Fuzz::ListedBlock> Listed(const PlantedImage& image) {
    std::vector<Fuzz::ListedBlock> listed;
    for (const Planted& planted : image.blocks) {
        if (planted.choice.listed) {
            listed.push_back(Fuzz::ListedFor(planted.offset, planted.choice.planted, planted.data,
                                             planted.packed.size()));
        }
    }
    return listed;
}

Commands::PointerOptions OptionsFor(const Fuzz::PointersInput& input, const PlantedImage& image) {
    Commands::PointerOptions options;
    if (input.giveBase) {
        options.bases.push_back(image.tables.front().base);
    }
    if (input.giveUnit) {
        options.units.push_back(image.tables.front().unit);
    }
    if (input.giveExtra) {
        options.bases.push_back(BaseChoices[input.extraBaseIndex]);
        options.units.push_back(input.extraUnit);
    }
    return options;
}

// The extraction with what the finder is sure of recorded in it. Neither step may fail.
Extraction FoundAndRecorded(Extraction extraction, const ByteArray& image,
                            const Commands::PointerOptions& options) {
    try {
        const std::unique_ptr<Commands::ImageSource> source = Commands::MemoryImage(image);
        const Commands::PointerFindings findings =
            Commands::FindPointers(extraction.manifest, *source, options);
        Commands::RecordFindings(findings, *source, extraction);
        return extraction;
    } catch (const std::exception& failure) {
        Fuzz::Fail(std::string("finding or recording the pointers failed: ") + failure.what());
    }
}

const ManifestBlock* BlockAtOffset(const Manifest& manifest, std::uint64_t offset) {
    for (const ManifestBlock& block : manifest.blocks) {
        if (block.offset == offset) {
            return &block;
        }
    }
    return nullptr;
}

// Blocks in offset order, one file each; those listed kept as they were, the others without size
// header, well formed where they lie and unpacking to their files.
void CheckBlocks(const Extraction& before, const Extraction& after, const ByteArray& image) {
    const Manifest& manifest = after.manifest;
    Require(after.files.size() == manifest.blocks.size(), "not one file for each block");
    for (std::size_t k = 1; k < manifest.blocks.size(); ++k) {
        Require(manifest.blocks[k - 1].offset < manifest.blocks[k].offset,
                "the blocks are not in offset order");
    }
    for (std::size_t k = 0; k < before.manifest.blocks.size(); ++k) {
        const ManifestBlock& listed = before.manifest.blocks[k];
        const ManifestBlock* kept = BlockAtOffset(manifest, listed.offset);
        Require(kept != nullptr, "a listed block is lost");
        Require(kept->sizeHeader == listed.sizeHeader && kept->bigEndian == listed.bigEndian &&
                    kept->size == listed.size && kept->packed == listed.packed &&
                    kept->file == listed.file && kept->sha256 == listed.sha256,
                "a listed block changed");
        Require(
            after.files[static_cast<std::size_t>(kept - manifest.blocks.data())] == before.files[k],
            "a listed block's file changed");
    }
    for (std::size_t k = 0; k < manifest.blocks.size(); ++k) {
        const ManifestBlock& block = manifest.blocks[k];
        if (BlockAtOffset(before.manifest, block.offset) != nullptr) {
            continue;
        }
        Require(!block.sizeHeader, "a block with size header was added");
        Commands::UnpackedBlock unpacked;
        try {
            unpacked = Commands::UnpackWellFormed(image, block.offset, block.Layout());
        } catch (const Commands::CommandError& failure) {
            Fuzz::Fail(std::string("an added block is not well formed: ") + failure.what());
        }
        Require(unpacked.report.packedLength == block.packed &&
                    unpacked.report.unpackedSize == block.size,
                "an added block is not of its recorded size and packed length");
        Require(unpacked.data == after.files[k] &&
                    Commands::Sha256Hex(after.files[k]) == block.sha256 &&
                    block.file == Commands::BlockFileName(block.offset),
                "an added block's file is not what it unpacks to");
    }
}

std::string PlaceText(const char* what, std::uint64_t offset, unsigned width, bool bigEndian) {
    return std::string(what) + " at " + Commands::HexOffset(offset) + " (" + std::to_string(width) +
           " bytes, " + (bigEndian ? "big" : "little") + "-endian)";
}

// Every pointer points at its block, every field holds what it says.
void CheckRecordedValues(const Manifest& manifest, const ByteArray& image) {
    for (const ManifestBlock& block : manifest.blocks) {
        const std::string of = " of the block at " + Commands::HexOffset(block.offset);
        for (const BlockPointer& pointer : block.pointers) {
            if (!Fuzz::PointsAt(image, pointer.offset, pointer.width, pointer.bigEndian,
                                pointer.base, pointer.unit, block.offset)) {
                Fuzz::Fail(
                    "a recorded pointer does not hold its block's offset in its base and "
                    "unit: " +
                    PlaceText("the pointer", pointer.offset, pointer.width, pointer.bigEndian) +
                    ", base " + std::to_string(pointer.base) + ", unit " +
                    std::to_string(pointer.unit) + of);
            }
        }
        for (const BlockField& field : block.fields) {
            Require(field.offset <= image.size() && image.size() - field.offset >= field.width,
                    "a recorded field reaches past the image's end");
            const std::uint64_t held =
                Commands::ValueInImage(image, field.offset, field.width, field.bigEndian);
            if (held != block.Held(field).value_or(0)) {
                Fuzz::Fail("a recorded field does not hold its block's size or packed length: " +
                           PlaceText(field.holds == Commands::FieldHolds::Size ? "the size field"
                                                                               : "the packed field",
                                     field.offset, field.width, field.bigEndian) +
                           of + " holds " + std::to_string(held) + ", not " +
                           std::to_string(block.Held(field).value_or(0)));
            }
        }
    }
}

// A stretch of the manifest: a block it had before the finder, a block the finder added, or a
// pointer or field.
struct Place {
    enum Kind { ListedBlock, AddedBlock, Record };
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    Kind kind = Record;
};

std::vector<Place> PlacesOf(const Manifest& before, const Manifest& after) {
    std::vector<Place> places;
    for (const ManifestBlock& block : after.blocks) {
        const bool listed = BlockAtOffset(before, block.offset) != nullptr;
        places.push_back({block.offset, block.offset + block.packed,
                          listed ? Place::ListedBlock : Place::AddedBlock});
        for (const BlockPointer& pointer : block.pointers) {
            places.push_back({pointer.offset, pointer.offset + pointer.width, Place::Record});
        }
        for (const BlockField& field : block.fields) {
            places.push_back({field.offset, field.offset + field.width, Place::Record});
        }
    }
    std::sort(places.begin(), places.end(),
              [](const Place& a, const Place& b) { return a.begin < b.begin; });
    return places;
}

const char* OverlapText(Place::Kind kind) {
    switch (kind) {
        case Place::ListedBlock:
            return "a listed block overlaps an added block or a record";
        case Place::AddedBlock:
            return "an added block overlaps a block or a record";
        case Place::Record:
            return "a recorded pointer or field overlaps a block or another record";
    }
    return "";
}

// No record overlaps a block or another record, and no block the finder added overlaps another
// block. The blocks a scan lists may overlap one another.
void CheckNoOverlaps(const Manifest& before, const Manifest& after) {
    std::uint64_t reached = 0;       // by everything so far
    std::uint64_t addedReached = 0;  // by the records and the added blocks so far
    for (const Place& place : PlacesOf(before, after)) {
        const bool overlaps =
            place.begin < (place.kind == Place::ListedBlock ? addedReached : reached);
        if (overlaps) {
            Fuzz::Fail(std::string(OverlapText(place.kind)) + ": at " +
                       Commands::HexOffset(place.begin));
        }
        reached = std::max(reached, place.end);
        if (place.kind != Place::ListedBlock) {
            addedReached = std::max(addedReached, place.end);
        }
    }
}

void CheckReadsBack(const Manifest& manifest) {
    try {
        Require(Commands::ReadManifest(Commands::WriteManifest(manifest),
                                       Commands::ManifestFields::Complete) == manifest,
                "the recorded manifest does not read back the same from its JSON text");
    } catch (const Commands::CommandError& failure) {
        Fuzz::Fail(std::string("the recorded manifest's JSON text is refused: ") + failure.what());
    }
}

void CheckRebuildTakesIt(const Extraction& extraction, const ByteArray& image) {
    Commands::RebuildOptions options;
    options.workers = 1;
    try {
        const Commands::RebuildPlan plan =
            Commands::PlanRebuild(extraction.manifest, image, extraction.files, options);
        Require(plan.patches.empty() && plan.imageSize == image.size(),
                "rebuild without edits writes something over the recorded manifest");
    } catch (const std::exception& failure) {
        Fuzz::Fail(std::string("rebuild refuses the recorded manifest: ") + failure.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::PointersInput input = Fuzz::ReadPointersInput(Fuzz::Bytes(data, size));
    Fuzz::ByteSource source(input.payload);
    const PlantedImage image = LayOut(input, source);
    const Commands::PointerOptions options = OptionsFor(input, image);
    const Extraction listed = Fuzz::ExtractionOf(input.extraction, image.bytes, Listed(image));
    const Extraction recorded = FoundAndRecorded(listed, image.bytes, options);
    CheckBlocks(listed, recorded, image.bytes);
    CheckRecordedValues(recorded.manifest, image.bytes);
    CheckNoOverlaps(listed.manifest, recorded.manifest);
    CheckReadsBack(recorded.manifest);
    // The whole way of extract --pointers then rebuild for the inputs that take the commands'
    // own extraction, whose passes over the image cost the most already.
    if (input.extraction != Fuzz::ExtractionKind::ByHand) {
        CheckRebuildTakesIt(recorded, image.bytes);
    }
    return 0;
}
