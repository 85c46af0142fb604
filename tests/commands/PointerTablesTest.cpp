// Fails when the pointer finder records a table that the fill's own values give by chance (small
// integers counted in sectors, sector multiples among blocks close together), misses a file table
// of 2-byte sector numbers whose rows record each block's size and the sectors it spans, drops a
// table's entry that holds 0, records a column of ends as pointers to the next blocks, or when
// rebuild leaves an end or a length in sectors as it was after its block moved or changed length.
#include "commands/extract/Extract.h"
#include "commands/image/Digest.h"
#include "commands/image/ImageValues.h"
#include "commands/pointers/Pointers.h"
#include "commands/rebuild/Rebuild.h"
#include "tests/commands/MessageOf.h"
#include "tests/support/MemoryOutput.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <set>
#include <string>

namespace {

using Commands::BlockField;
using Commands::BlockPointer;
using Commands::FieldHolds;
using LZSS::ByteArray;
using TestSupport::MessageOf;

constexpr std::uint64_t Sector = 2048;

void Put(ByteArray& image, std::uint64_t at, std::uint64_t value, unsigned width, bool bigEndian) {
    for (unsigned k = 0; k < width; ++k) {
        const unsigned shift = 8 * (bigEndian ? width - 1 - k : k);
        image[at + k] = static_cast<std::uint8_t>(value >> shift);
    }
}

// A library of the machine where one is, else code-like bytes: most of the fill.
ByteArray BinaryFill(std::size_t length, std::uint32_t seed) {
    for (const char* name : {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/bin/ls"}) {
        std::ifstream in(name, std::ios::binary);
        ByteArray bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() >= length + 0x1000) {
            return ByteArray(bytes.begin() + 0x1000,
                             bytes.begin() + 0x1000 + static_cast<std::ptrdiff_t>(length));
        }
    }
    return Samples::Make(Samples::Shape::Code, length, seed);
}

// Blocks close together at sector starts after a data area, as on a disc image; before them, a
// file table of 6-byte little-endian rows in no block order (the sector number counted from the
// data area, the sectors the block spans, its unpacked size), a table of 4-byte big-endian
// offsets counted from the data area beside a flags word, and libraries: among them, arrays of
// the small integers and sector multiples that binaries hold, which meet the blocks' sectors
// again and again. The first block lies at exactly the data area: its row holds 0.
struct DiscImage {
    static constexpr std::uint64_t FileTable = 0x100;
    static constexpr std::uint64_t Stride = 6;
    static constexpr std::uint64_t OffsetTable = 0x400;
    static constexpr std::uint64_t DataArea = 0x40000;
    static constexpr std::size_t Blocks = 40;

    ByteArray bytes;
    Commands::Manifest listed;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> fileRows;  // the row of each block in the file table
    std::uint64_t fillBegin = 0x800;
    std::uint64_t fillEnd = DataArea;

    DiscImage() {
        bytes.assign(DataArea + Blocks * 3 * Sector + Sector, 0);
        const ByteArray fill = BinaryFill(fillEnd - fillBegin, 7);
        std::copy(fill.begin(), fill.end(), bytes.begin() + static_cast<std::ptrdiff_t>(fillBegin));
        std::uint64_t at = DataArea;
        std::vector<std::size_t> order(Blocks);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(3));
        for (std::size_t b = 0; b < Blocks; ++b) {
            const ByteArray data =
                Samples::Make(Samples::Shape::Text, 1500 + 700 * (b % 7), static_cast<unsigned>(b));
            const ByteArray packed = LZSS::Pack(data, {}, LZSS::Parse::Greedy);
            std::copy(packed.begin(), packed.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at));
            const std::uint64_t row = FileTable + order[b] * Stride;
            fileRows.push_back(row);
            Put(bytes, row, (at - DataArea) / Sector, 2, false);
            Put(bytes, row + 2, (packed.size() + Sector - 1) / Sector, 2, false);
            Put(bytes, row + 4, data.size(), 2, false);
            Commands::ManifestBlock entry;
            entry.offset = at;
            entry.size = Commands::NotGiven;
            entry.packed = Commands::NotGiven;
            listed.blocks.push_back(entry);
            offsets.push_back(at);
            at += (packed.size() + Sector - 1) / Sector * Sector;
        }
        for (std::size_t r = 0; r < Blocks / 2; ++r) {
            Put(bytes, OffsetTable + 8 * r, offsets[order[r]] - DataArea, 4, true);
            Put(bytes, OffsetTable + 8 * r + 4, 0x80000001u, 4, true);
        }
        // What binaries hold: counters, sector numbers and sector multiples, 7 to 11 in a row.
        std::mt19937 random(11);
        for (std::uint64_t array = fillBegin + 0x200; array + 64 < fillEnd; array += 0x700) {
            const std::uint64_t first = DataArea / Sector + random() % (Blocks * 2);
            const bool multiples = random() % 2 == 0;
            for (std::uint64_t k = 0; k < 7 + random() % 5; ++k) {
                Put(bytes, array + 4 * k, multiples ? (first + k) * Sector : first + k, 4, false);
            }
        }
    }

    bool InFill(std::uint64_t offset) const { return offset >= fillBegin && offset < fillEnd; }
};

Commands::Extraction ExtractedWithPointers(const DiscImage& disc,
                                           const Commands::PointerOptions& options,
                                           Commands::RecordedFindings* recorded = nullptr) {
    Commands::Extraction extraction = Commands::ExtractListed(disc.bytes, "disc.img", disc.listed);
    const Commands::RecordedFindings found =
        Commands::FindAndRecordPointers(disc.bytes, options, extraction);
    if (recorded != nullptr) {
        *recorded = found;
    }
    return extraction;
}

// Nothing is recorded inside the libraries, however many runs of their values meet blocks; the
// file table is, every row's sector number with its size and its length in sectors (rounded up),
// the row that holds 0 among the others.
TEST(PointerTables, NoTableOfTheFillIsRecordedAndTheFileTableIsWithItsLengthInSectors) {
    const DiscImage disc;
    Commands::RecordedFindings recorded;
    const Commands::Extraction extraction =
        ExtractedWithPointers(disc, {{DiscImage::DataArea}, {}}, &recorded);
    const auto source = Commands::MemoryImage(disc.bytes);
    const std::string report = Commands::PointersTable(
        extraction.manifest,
        Commands::FindPointers(extraction.manifest, *source, {{DiscImage::DataArea}, {}}));
    for (std::size_t b = 0; b < DiscImage::Blocks; ++b) {
        SCOPED_TRACE(b);
        const Commands::ManifestBlock& block = extraction.manifest.blocks[b];
        for (const BlockPointer& pointer : block.pointers) {
            EXPECT_FALSE(disc.InFill(pointer.offset)) << Commands::HexOffset(pointer.offset) << "\n"
                                                      << report;
        }
        for (const BlockField& field : block.fields) {
            EXPECT_FALSE(disc.InFill(field.offset)) << Commands::HexOffset(field.offset);
        }
        const std::uint64_t row = disc.fileRows[b];
        const BlockPointer entry{row, 2, false, static_cast<std::int64_t>(DiscImage::DataArea),
                                 Sector};
        EXPECT_NE(std::find(block.pointers.begin(), block.pointers.end(), entry),
                  block.pointers.end())
            << report;
        std::vector<BlockField> fields = block.fields;
        std::sort(fields.begin(), fields.end(),
                  [](const BlockField& a, const BlockField& c) { return a.offset < c.offset; });
        const std::vector<BlockField> rowFields{{row + 2, 2, false, FieldHolds::Packed, 0, Sector},
                                                {row + 4, 2, false, FieldHolds::Size, 0, 1}};
        EXPECT_EQ(fields, rowFields);
    }
}

// The tables the fill's values make are listed, each saying why nothing of it is recorded.
TEST(PointerTables, ATableChanceExplainsIsListedWithWhyItIsNotRecorded) {
    const DiscImage disc;
    const Commands::Extraction extraction =
        Commands::ExtractListed(disc.bytes, "disc.img", disc.listed);
    const auto source = Commands::MemoryImage(disc.bytes);
    const Commands::PointerFindings findings =
        Commands::FindPointers(extraction.manifest, *source, {});
    std::size_t doubted = 0;
    for (const Commands::PointerTable& table : findings.tables) {
        if (disc.InFill(table.Start())) {
            EXPECT_NE(table.doubt, "") << Commands::HexOffset(table.Start());
        }
        doubted += table.doubt.empty() ? 0 : 1;
    }
    EXPECT_GT(doubted, 0u) << Commands::PointersTable(extraction.manifest, findings);
    EXPECT_NE(Commands::PointersTable(extraction.manifest, findings)
                  .find("  not recorded: chance can explain it where it lies"),
              std::string::npos);
}

// Offsets counted in 256s, with no unit of 256 tried: read a byte before each entry, in bytes,
// the same values point at the same blocks, but such a pointer's lowest byte is the previous
// entry's highest, and rewriting it would change that entry. Nothing is recorded; given the
// unit, the aligned table is.
TEST(PointerTables, ATableReadAByteOffIsNotRecordedAndTheAlignedOneIsWithItsUnit) {
    ByteArray image = Samples::Make(Samples::Shape::Random, 0x40000, 2);
    std::fill(image.begin(), image.begin() + 0x1000, 0);
    Commands::Manifest listed;
    const auto plant = [&](std::uint64_t at, std::size_t length) {
        const ByteArray packed =
            LZSS::Pack(Samples::Make(Samples::Shape::Text, length, static_cast<std::uint32_t>(at)),
                       {}, LZSS::Parse::Greedy);
        std::copy(packed.begin(), packed.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        Commands::ManifestBlock entry;
        entry.offset = at;
        entry.size = Commands::NotGiven;
        entry.packed = Commands::NotGiven;
        listed.blocks.push_back(entry);
    };
    constexpr std::uint64_t Table = 0x40;
    constexpr std::size_t Rows = 24;
    for (std::size_t r = 0; r < Rows; ++r) {
        const std::uint64_t at = 0x2000 + r * 0x1700;
        plant(at, 800);
        Put(image, Table + 4 * r, at / 256, 4, false);
    }
    plant(0x3F010, 600);  // the blocks share no alignment of 256
    for (const std::uint64_t unit : {std::uint64_t{0}, std::uint64_t{256}}) {
        SCOPED_TRACE(unit);
        Commands::Extraction extraction = Commands::ExtractListed(image, "units.img", listed);
        Commands::PointerOptions options;
        if (unit != 0) {
            options.units.push_back(unit);
        }
        Commands::FindAndRecordPointers(image, options, extraction);
        for (std::size_t r = 0; r < Rows; ++r) {
            const std::vector<BlockPointer> expected =
                unit == 0 ? std::vector<BlockPointer>{}
                          : std::vector<BlockPointer>{{Table + 4 * r, 4, false, 0, unit}};
            EXPECT_EQ(extraction.manifest.blocks[r].pointers, expected) << r;
        }
    }
}

// Blocks one after the other and a table of (start, end) rows, each end the next block's start:
// the ends are fields, never pointers to the next block; rebuild rewrites a block's end when it
// moves and when it shrinks in place.
class StartEndRows : public ::testing::Test {
protected:
    static constexpr std::uint64_t Table = 0x40;
    static constexpr std::size_t Blocks = 12;

    void SetUp() override {
        image.assign(0x20000, 0);
        std::uint64_t at = 0x1003;
        std::vector<std::size_t> order(Blocks);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
        for (std::size_t b = 0; b < Blocks; ++b) {
            files.push_back(
                Samples::Make(Samples::Shape::Text, 900 + 300 * b, static_cast<unsigned>(b) + 40));
            const ByteArray packed = LZSS::Pack(files.back(), {}, LZSS::Parse::Greedy);
            std::copy(packed.begin(), packed.end(),
                      image.begin() + static_cast<std::ptrdiff_t>(at));
            rowOf.push_back(Table + 8 * order[b]);
            Put(image, rowOf.back(), at, 4, false);
            Put(image, rowOf.back() + 4, at + packed.size(), 4, false);
            Commands::ManifestBlock entry;
            entry.offset = at;
            entry.size = Commands::NotGiven;
            entry.packed = Commands::NotGiven;
            listed.blocks.push_back(entry);
            at += packed.size();
        }
        dataEnd = at;
        extraction = Commands::ExtractListed(image, "rows.img", listed);
        Commands::FindAndRecordPointers(image, {}, extraction);
    }

    ByteArray image;
    std::vector<ByteArray> files;
    std::vector<std::uint64_t> rowOf;
    std::uint64_t dataEnd = 0;
    Commands::Manifest listed;
    Commands::Extraction extraction;
};

TEST_F(StartEndRows, TheEndColumnIsAFieldOfEachBlockAndNoPointer) {
    for (std::size_t b = 0; b < Blocks; ++b) {
        SCOPED_TRACE(b);
        const Commands::ManifestBlock& block = extraction.manifest.blocks[b];
        EXPECT_EQ(block.pointers, (std::vector<BlockPointer>{{rowOf[b], 4, false, 0, 1}}));
        EXPECT_EQ(block.fields,
                  (std::vector<BlockField>{{rowOf[b] + 4, 4, false, FieldHolds::End, 0, 1}}));
    }
    const std::string text = Commands::WriteManifest(extraction.manifest);
    EXPECT_NE(text.find(R"("holds": "end",)"), std::string::npos);
    EXPECT_EQ(Commands::ReadManifest(text, Commands::ManifestFields::Complete),
              extraction.manifest);
}

TEST_F(StartEndRows, RebuildRewritesTheEndOfABlockThatMovedAndOfOneThatShrank) {
    std::vector<ByteArray> edited = extraction.files;
    edited[3] = Samples::Make(Samples::Shape::Random, 3000, 1);  // grows: moves
    edited[7].resize(200);                                       // shrinks in place
    Commands::RebuildOptions options;
    options.free = {{0x10000, 0x20000}};
    const Commands::RebuildPlan plan =
        Commands::PlanRebuild(extraction.manifest, image, edited, options);
    ASSERT_EQ(plan.rows[3].placement, Commands::Placement::Moved);
    ASSERT_EQ(plan.rows[7].placement, Commands::Placement::InPlace);
    TestSupport::MemoryOutput out;
    Commands::WriteRebuilt(image, plan, out);
    for (const std::size_t b : {std::size_t{3}, std::size_t{7}}) {
        SCOPED_TRACE(b);
        const Commands::RebuildRow& row = plan.rows[b];
        const std::uint64_t start = row.placement == Commands::Placement::Moved
                                        ? row.movedTo.value_or(0)
                                        : extraction.manifest.blocks[b].offset;
        EXPECT_EQ(Commands::ValueInImage(out.bytes, rowOf[b], 4, false), start);
        EXPECT_EQ(Commands::ValueInImage(out.bytes, rowOf[b] + 4, 4, false), start + row.newPacked);
    }
    // The row of the block after the moved one still points at that block.
    EXPECT_EQ(Commands::ValueInImage(out.bytes, rowOf[4], 4, false),
              extraction.manifest.blocks[4].offset);
}

// A field counted in units is written with its unit, an end with its base and unit; a field in
// bytes as manifests always had it, which read the same. An end field that does not hold its
// block's end is refused before anything is written.
TEST_F(StartEndRows, EndsAndUnitsReadBackAndAWrongEndIsRefused) {
    Commands::Manifest manifest = extraction.manifest;
    manifest.blocks[0].fields.push_back({0x10, 2, false, FieldHolds::Packed, 0, Sector});
    manifest.blocks[1].fields[0].base = -0x1000;
    const std::string text = Commands::WriteManifest(manifest);
    EXPECT_EQ(Commands::ReadManifest(text, Commands::ManifestFields::Complete), manifest);
    EXPECT_NE(text.find(R"("unit": 2048)"), std::string::npos);
    EXPECT_EQ(
        MessageOf([&] {
            Commands::ReadManifest(
                R"({"blocks": [{"offset": 8192, "size_header": true, "big_endian": true,
                "fields": [{"offset": 32, "width": 2, "big_endian": false, "holds": "size",
                            "base": 16}]}]})",
                Commands::ManifestFields::BlockList);
        }),
        "block 0 (offset 0x00002000), field 0 (offset 0x00000020): \"base\" is given only to a "
        "field that holds \"end\", not 16");
    Commands::Manifest wrongEnd = extraction.manifest;
    wrongEnd.blocks[1].fields[0].base = -0x1000;
    const std::uint64_t end =
        extraction.manifest.blocks[1].offset + extraction.manifest.blocks[1].packed;
    EXPECT_EQ(MessageOf([&] { Commands::PlanRebuild(wrongEnd, image, extraction.files, {}); }),
              "block 1 (offset " + Commands::HexOffset(extraction.manifest.blocks[1].offset) +
                  "), field 0 (offset " + Commands::HexOffset(rowOf[1] + 4) + "): it holds " +
                  std::to_string(end) + ", not the block's end " + std::to_string(end + 0x1000) +
                  "; rewriting it would change other data");
}

}  // namespace
