// Fails when the pointer finder misses a table's pointer or its size and length fields, records
// a pointer that stands alone or lies inside a block, leaves out a block without size header
// that a table points at or adds one at a wrong size, loses what a manifest had, or after
// recording names a row's block by another numbering than the manifest it wrote; when a base or
// unit at its limit overflows; when the manifest's unit, negative base or fields do not read back;
// or when rebuild lets a field that holds something else through, does not rewrite the fields of
// a block that shrank, changes bytes outside the rooms and fields, or moves a block to an offset
// its pointer's unit does not divide.
#include "codec/CpuFeatures.h"
#include "commands/common/Sentences.h"
#include "commands/extract/Extract.h"
#include "commands/image/BlockAt.h"
#include "commands/image/Digest.h"
#include "commands/image/ImageValues.h"
#include "commands/pointers/FinderSteps.h"
#include "commands/pointers/Pointers.h"
#include "commands/rebuild/Rebuild.h"
#include "commands/rebuild/Records.h"
#include "tests/commands/MessageOf.h"
#include "tests/support/GameImage.h"
#include "tests/support/MemoryOutput.h"
#include "tests/support/SampleData.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>

namespace {

using Commands::BlockField;
using Commands::BlockPointer;
using Commands::FieldHolds;
using LZSS::ByteArray;
using TestSupport::GameSector;

using TestSupport::MessageOf;

using TestSupport::HeaderBlocks;

class GamePointers : public ::testing::Test {
protected:
    // extract --order both --align 2048 --pointers: the blocks a scan of both byte orders finds
    // at sector starts, with what the finder records.
    Commands::Extraction Extracted(Commands::RecordedFindings* recorded = nullptr) const {
        Commands::ScanOptions scan;
        scan.orders = Commands::ScanOrders::Both;
        scan.align = GameSector;
        Commands::Extraction extraction = Commands::ExtractScanned(Game().bytes, "game.img", scan);
        const Commands::RecordedFindings found =
            Commands::FindAndRecordPointers(Game().bytes, {}, extraction);
        if (recorded != nullptr) {
            *recorded = found;
        }
        return extraction;
    }

    // Made once for all the tests.
    static const TestSupport::GameImage& Game() {
        static const TestSupport::GameImage game = TestSupport::MakeGameImage();
        return game;
    }

    // The pointers and fields the tables hold for each block. The table of 8 sector numbers,
    // among blocks at half the sectors where it points, is what arrays of small integers give by
    // chance: it is listed, and nothing of it is recorded.
    static std::vector<BlockPointer> TablePointers(std::size_t b) {
        std::vector<BlockPointer> pointers;
        for (const TestSupport::GameTable* table : {&Game().files}) {
            for (std::size_t r = 0; r < table->blocks.size(); ++r) {
                if (table->blocks[r] == b) {
                    pointers.push_back({table->start + r * table->stride, table->width,
                                        table->bigEndian, 0, table->unit});
                }
            }
        }
        return pointers;
    }
    static std::vector<BlockField> TableFields(std::size_t b) {
        const std::uint64_t row = Game().files.start + b * Game().files.stride;
        return {{row + TestSupport::GameTable::SizeDistance, 2, false, FieldHolds::Size},
                {row + TestSupport::GameTable::PackedDistance, 2, false, FieldHolds::Packed}};
    }
};

TEST_F(GamePointers, ExtractWithPointersGivesEveryBlockEveryTablePointerAndFieldAndNothingElse) {
    Commands::RecordedFindings recorded;
    const Commands::Extraction extraction = Extracted(&recorded);
    const Commands::Manifest& manifest = extraction.manifest;
    ASSERT_EQ(manifest.blocks.size(), Game().blocks.size());
    ASSERT_EQ(extraction.files.size(), Game().blocks.size());
    EXPECT_EQ(recorded.addedBlocks.size(), 10u);
    for (std::size_t b = 0; b < Game().blocks.size(); ++b) {
        SCOPED_TRACE(b);
        const TestSupport::GameBlock& truth = Game().blocks[b];
        const Commands::ManifestBlock& block = manifest.blocks[b];
        EXPECT_EQ(block.offset, truth.offset);
        EXPECT_EQ(block.sizeHeader, truth.sizeHeader);
        EXPECT_EQ(block.bigEndian, truth.bigEndian);
        EXPECT_EQ(block.size, truth.size);
        EXPECT_EQ(block.packed, truth.packed);
        EXPECT_EQ(extraction.files[b], truth.data);
        EXPECT_EQ(block.sha256, Commands::Sha256Hex(truth.data));
        std::vector<BlockPointer> pointers = block.pointers;
        std::vector<BlockField> fields = block.fields;
        const auto byOffset = [](const auto& a, const auto& c) {
            return a.offset < c.offset;
        };
        std::sort(pointers.begin(), pointers.end(), byOffset);
        std::sort(fields.begin(), fields.end(), byOffset);
        EXPECT_EQ(pointers, TablePointers(b));
        EXPECT_EQ(fields, TableFields(b));
    }
    // The decoys are found, and left out as standing alone.
    EXPECT_GE(recorded.standingAlone, Game().decoys.size() / 2);
}

TEST_F(GamePointers, TheFindingsNameBothTablesTheirFieldsAndTheUnlistedBlocks) {
    const Commands::Extraction extraction =
        Commands::ExtractListed(Game().bytes, "game.img", HeaderBlocks(Game()));
    const auto image = Commands::MemoryImage(Game().bytes);
    const Commands::PointerFindings findings =
        Commands::FindPointers(extraction.manifest, *image, {});
    ASSERT_EQ(findings.tables.size(), 2u) << Commands::PointersTable(extraction.manifest, findings);
    const Commands::PointerTable& files = findings.tables[0];
    EXPECT_EQ(files.Start(), Game().files.start);
    EXPECT_EQ(files.stride, 8u);
    EXPECT_EQ(files.entries.size(), Game().blocks.size());
    ASSERT_EQ(files.fields.size(), 2u);
    EXPECT_EQ(files.fields[0].distance, 4);
    EXPECT_EQ(files.fields[0].holds, FieldHolds::Size);
    EXPECT_EQ(files.fields[1].distance, 6);
    EXPECT_EQ(files.fields[1].holds, FieldHolds::Packed);
    EXPECT_EQ(files.doubt, "");
    const Commands::PointerTable& sectors = findings.tables[1];
    EXPECT_NE(sectors.doubt, "");
    EXPECT_EQ(sectors.Start(), Game().sectors.start);
    EXPECT_EQ(sectors.unit, GameSector);
    EXPECT_EQ(sectors.width, 2u);
    EXPECT_TRUE(sectors.bigEndian);
    std::set<std::uint64_t> unlisted;
    for (const Commands::UnlistedTarget& target : findings.unlisted) {
        if (target.table == 0) {
            EXPECT_EQ(target.verdict, "");
            unlisted.insert(target.offset);
        }
    }
    EXPECT_EQ(unlisted.size(), 10u);
    for (const Commands::PointerHit& hit : findings.hits) {
        EXPECT_TRUE(hit.table.has_value()) << "a hit in no table among the tables' entries";
        if (hit.Sure()) {
            EXPECT_LT(hit.pointer.offset, GameSector) << "a sure pointer outside the tables";
        }
    }
    // The tables' entries come by block, the surest first (outside every block), then by offset:
    // what a script that takes each block's first hit relies on.
    const auto order = [](const Commands::PointerHit& hit) {
        return std::tuple(hit.block, hit.insideBlock, hit.pointer.offset);
    };
    EXPECT_TRUE(std::is_sorted(findings.hits.begin(), findings.hits.end(),
                               [&](const auto& a, const auto& b) { return order(a) < order(b); }));
    // The text lists the tables' rows and counts the hits in no table, without listing them.
    const std::string table = Commands::PointersTable(extraction.manifest, findings);
    EXPECT_NE(table.find("Table 1: 8 entries from"), std::string::npos) << table;
    const Commands::ManifestBlock& second = extraction.manifest.blocks[1];
    const std::string row = "  " + Commands::HexOffset(files.entries[1].offset) + " -> " +
                            Commands::HexOffset(second.offset) + ": " +
                            Commands::BlockName(1, second.offset) + "; size " +
                            std::to_string(second.size) + " at " +
                            Commands::HexOffset(files.entries[1].offset + 4) + ", packed " +
                            std::to_string(second.packed) + " at " +
                            Commands::HexOffset(files.entries[1].offset + 6) + "\n";
    EXPECT_NE(table.find(row), std::string::npos) << row << table;
    const std::size_t alone = findings.StrayHitCount();
    ASSERT_GT(alone, 0u);
    EXPECT_NE(
        table.find("Hits in no table: " + std::to_string(alone) + " (--json --hits lists them)\n"),
        std::string::npos)
        << table;
    std::size_t counted = 0;
    for (const char* reason : {"outside every block, aligned", "outside every block, not aligned",
                               "inside a block, aligned", "inside a block, not aligned"}) {
        const std::size_t at = table.find(std::string(" ") + reason + "\n");
        if (at != std::string::npos) {
            const std::size_t line = table.rfind("\n  ", at) + 3;
            counted += std::stoul(table.substr(line, at - line));
        }
    }
    EXPECT_EQ(counted, alone) << table;
    // And by kind of value, the most common first.
    const auto most =
        std::max_element(findings.strays.begin(), findings.strays.end(),
                         [](const auto& a, const auto& b) { return a.count < b.count; });
    std::size_t mostOfItsKind = 0;
    for (const Commands::StrayCount& kind : findings.strays) {
        const bool same = std::tie(kind.width, kind.bigEndian, kind.base, kind.unit) ==
                          std::tie(most->width, most->bigEndian, most->base, most->unit);
        mostOfItsKind += same ? kind.count : 0;
    }
    EXPECT_NE(
        table.find("  " + std::to_string(mostOfItsKind) + " of " +
                   Commands::ValueKindText(most->width, most->bigEndian, most->base, most->unit) +
                   "\n"),
        std::string::npos)
        << table;
    EXPECT_LT(std::count(table.begin(), table.end(), '\n'), 200) << "a line for each hit";
}

// Tables that count from elsewhere than the image's start, written into the free end of the game
// image's first sector, among the game's libraries and pictures where the same values occur by
// chance: found without --base, each with its own base, width and unit.
TEST_F(GamePointers, TablesWithABaseNobodyGaveAreFoundWithTheirBase) {
    const struct {
        std::uint64_t start;
        std::uint64_t stride;
        unsigned width;
        bool bigEndian;
        std::int64_t base;
        std::uint64_t unit;
    } tables[] = {
        // addresses of an image loaded at 0x80000000
        {1024, 4, 4, true, 0x800 - 0x80000000ll, 1},
        {1280, 8, 4, false, 0x800, 1},  // offsets counted from the second sector
        // sectors counted from 7 before the image's start, as on a disc after its lead-in
        {1536, 2, 2, true, -7 * static_cast<std::int64_t>(GameSector), GameSector},
        {1664, 3, 3, false, -0x300000, 1},  // 3-byte addresses of an image loaded at 0x300000
    };
    ByteArray bytes = Game().bytes;
    const Commands::Manifest listed = HeaderBlocks(Game());
    constexpr std::size_t Rows = 24;
    for (const auto& table : tables) {
        for (std::size_t r = 0; r < Rows; ++r) {
            const std::int64_t counted =
                static_cast<std::int64_t>(listed.blocks[r * 3].offset) - table.base;
            const auto value = static_cast<std::uint64_t>(counted) / table.unit;
            const ByteArray entry = Commands::ValueBytes(value, table.width, table.bigEndian);
            std::copy(entry.begin(), entry.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(table.start + r * table.stride));
        }
    }
    const Commands::Extraction extraction = Commands::ExtractListed(bytes, "game.img", listed);
    const auto image = Commands::MemoryImage(bytes);
    const Commands::PointerFindings findings =
        Commands::FindPointers(extraction.manifest, *image, {});
    const std::string report = Commands::PointersTable(extraction.manifest, findings);
    ASSERT_EQ(findings.tables.size(), 2 + std::size(tables)) << report;
    for (const auto& table : tables) {
        SCOPED_TRACE(table.start);
        const auto found =
            std::find_if(findings.tables.begin(), findings.tables.end(),
                         [&](const Commands::PointerTable& t) { return t.Start() == table.start; });
        ASSERT_NE(found, findings.tables.end()) << report;
        EXPECT_EQ(found->base, table.base);
        EXPECT_EQ(found->unit, table.unit);
        EXPECT_EQ(found->width, table.width);
        EXPECT_EQ(found->bigEndian, table.bigEndian);
        EXPECT_EQ(found->stride, table.stride) << report;
        ASSERT_EQ(found->entries.size(), Rows);
        for (std::size_t r = 0; r < Rows; ++r) {
            EXPECT_EQ(found->entries[r].target, listed.blocks[r * 3].offset);
        }
    }
}

// Packs length bytes of text (of seed) into image at offset and lists the block, its size and
// packed length left for the extraction to read.
void PlantText(ByteArray& image, Commands::Manifest& listed, std::uint64_t offset,
               std::size_t length, std::uint32_t seed) {
    const ByteArray block =
        LZSS::Pack(Samples::Make(Samples::Shape::Text, length, seed), {}, LZSS::Parse::Greedy);
    std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    Commands::ManifestBlock entry;
    entry.offset = offset;
    entry.size = Commands::NotGiven;
    entry.packed = Commands::NotGiven;
    listed.blocks.push_back(entry);
}

// Blocks at sector starts in noise, and no table: chance forms none of any kind, whatever the
// number of blocks (the more there are, the denser their differences and the longer the runs
// of clues that chance cannot explain). A manifest without blocks has nothing to point at.
TEST(InferredBase, NoTableIsFoundInNoise) {
    for (const std::size_t blocks : {0u, 8u, 40u, 160u}) {
        SCOPED_TRACE(blocks);
        ByteArray image = Samples::Make(Samples::Shape::Random, 4 << 20, 5);
        Commands::Manifest listed;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint64_t offset =
                (1 + b * (image.size() / GameSector - 1) / blocks) * GameSector;
            PlantText(image, listed, offset, 400, static_cast<std::uint32_t>(b));
        }
        const Commands::Extraction extraction = Commands::ExtractListed(image, "noise.img", listed);
        const auto source = Commands::MemoryImage(image);
        const Commands::PointerFindings findings =
            Commands::FindPointers(extraction.manifest, *source, {});
        EXPECT_TRUE(findings.tables.empty())
            << Commands::PointersTable(extraction.manifest, findings);
    }
}

// A kind of value met at every other position, as a sector number in a fill of 00 01 is, means
// nothing: it keeps none of its hits, whatever the pieces the pass cut the image into, and is
// named as too common with all of them counted.
TEST(PointerHits, AKindTooCommonKeepsNoneAndIsNamedWithItsCount) {
    ByteArray image(3 << 19);
    for (std::size_t p = 0; p + 1 < image.size(); p += 2) {
        image[p + 1] = 1;
    }
    Commands::Manifest listed;
    for (const std::uint64_t offset : {GameSector, 3 * GameSector}) {
        PlantText(image, listed, offset, 400, 3);
    }
    std::size_t sectorOnes = 0;  // 2-byte big-endian 1s: the first block's sector number
    for (std::size_t p = 0; p + 2 <= image.size(); ++p) {
        sectorOnes += Commands::ValueInImage(image, p, 2, true) == 1;
    }
    ASSERT_GT(sectorOnes, std::size_t{1} << 18);
    const Commands::Extraction extraction = Commands::ExtractListed(image, "fill.img", listed);
    const auto source = Commands::MemoryImage(image);
    const Commands::PointerFindings findings =
        Commands::FindPointers(extraction.manifest, *source, {});
    const std::string named = Commands::ValueKindText(2, true, 0, GameSector) + ": " +
                              std::to_string(sectorOnes) + " hits";
    EXPECT_NE(std::find(findings.tooCommon.begin(), findings.tooCommon.end(), named),
              findings.tooCommon.end())
        << named;
    for (const Commands::PointerHit& hit : findings.hits) {
        EXPECT_FALSE(hit.pointer.width == 2 && hit.pointer.bigEndian &&
                     hit.pointer.unit == GameSector)
            << "a hit of the kind too common, at " << hit.pointer.offset;
    }
}

// Values stepping evenly by whole sectors in a binary among 150 blocks at random sector starts,
// as in code that adds a constant: their differences are differences of blocks (nearly every
// multiple of 2048 up to the span is), and a base makes three of them point at blocks (put
// there). Three blocks out of a few rows is what chance gives with so many bases and so dense
// blocks: no table. Fails when the chance of an inferred base's run leaves out the density of
// the blocks or the bases tried.
TEST(InferredBase, ValuesSteppingEvenlyAmongBlocksAtSectorStartsAreNoTable) {
    constexpr std::uint64_t Sectors = 4096;
    constexpr std::uint64_t Step = 0x180000;  // 768 sectors
    constexpr std::uint64_t Planted = 100;    // the sector the first of the values points at
    std::mt19937 random(3);
    std::set<std::uint64_t> sectors = {Planted, Planted + Step / GameSector,
                                       Planted + 2 * Step / GameSector};
    while (sectors.size() < 150) {
        const std::uint64_t sector = 1 + random() % (Sectors - 1);
        if ((sector + Sectors - Planted) % (Step / GameSector) != 0) {
            sectors.insert(sector);
        }
    }
    ByteArray image(Sectors * GameSector, 0);
    Commands::Manifest listed;
    for (const std::uint64_t sector : sectors) {
        PlantText(image, listed, sector * GameSector, 400, static_cast<std::uint32_t>(sector));
    }
    // Rows of three 4-byte big-endian words, the first stepping by Step, the others odd, and a
    // last value that differs from the one before as two blocks do, but by another step.
    const std::uint64_t at = (Planted + 1) * GameSector + 1024;
    const auto put = [&](std::uint64_t offset, std::uint32_t value) {
        const ByteArray word = Commands::ValueBytes(value, 4, true);
        std::copy(word.begin(), word.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    };
    constexpr std::uint32_t First = 0x69180000;
    constexpr std::size_t Rows = 6;
    for (std::size_t r = 0; r < Rows; ++r) {
        put(at + 12 * r, static_cast<std::uint32_t>(First + r * Step));
        put(at + 12 * r + 4, static_cast<std::uint32_t>(0x24020001 + 2 * r));
        put(at + 12 * r + 8, static_cast<std::uint32_t>(0x8FBF0013 + 4 * r));
    }
    put(at + 12 * Rows,
        static_cast<std::uint32_t>(First + (Rows - 1) * Step +
                                   (listed.blocks[9].offset - listed.blocks[2].offset)));
    const Commands::Extraction extraction = Commands::ExtractListed(image, "code.img", listed);
    const auto source = Commands::MemoryImage(image);
    const Commands::PointerFindings findings =
        Commands::FindPointers(extraction.manifest, *source, {});
    EXPECT_TRUE(findings.tables.empty()) << Commands::PointersTable(extraction.manifest, findings);
}

// The clues to bases nobody gave, from the AVX2 way of pairing aligned 4-byte values by their low
// bits and from the portable way, on bytes where such pairs are many: values at sector starts
// plus one of a few low-bit patterns, in both byte orders, with zeros between, at the bytes'
// start and end too. Fails when the ways differ in a single clue.
TEST(InferredBase, TheProcessorsWayAndThePortableWayGiveTheSameClues) {
    if (!LZSS::Cpu::Avx2Available()) {
        GTEST_SKIP() << "the processor has no AVX2: both ways are the portable one";
    }
    Commands::Manifest manifest;
    std::mt19937 random(11);
    for (std::uint64_t sector = 1; sector < 512; sector += 1 + random() % 12) {
        Commands::ManifestBlock block;
        block.offset = sector * GameSector;
        manifest.blocks.push_back(block);
    }
    manifest.image.size = 512 * GameSector;
    ByteArray bytes(1 << 20, 0);
    for (std::size_t p = 0; p + 4 <= bytes.size(); p += 4) {
        if (random() % 4 == 0) {
            continue;  // a zero
        }
        const std::uint32_t value = static_cast<std::uint32_t>(
            manifest.blocks[random() % manifest.blocks.size()].offset + 0x123 * (p / 4096 % 3));
        const bool bigEndian = p / 256 % 2 == 1;
        const ByteArray word = Commands::ValueBytes(value, 4, bigEndian);
        std::copy(word.begin(), word.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p));
    }
    const Commands::PointerFinding::OffsetDifferences differences(manifest, {4, 1});
    ASSERT_TRUE(differences.SharedBits());
    const auto cluesOf = [&](std::size_t at, std::size_t positions) {
        Commands::PointerFinding::ClueCollector clues(differences);
        clues.Round(bytes, at, positions);
        std::vector<std::tuple<std::uint64_t, std::uint32_t, bool>> found;
        for (const Commands::PointerFinding::BaseClue& clue : clues.Clues()) {
            found.emplace_back(clue.offset, clue.stride, clue.bigEndian);
        }
        return found;
    };
    for (const auto& [at, positions] : {std::pair<std::size_t, std::size_t>{0, bytes.size()},
                                        {2, bytes.size() - 100},  // unaligned, with lookahead
                                        {0, 37}}) {
        SCOPED_TRACE(at);
        SCOPED_TRACE(positions);
        const auto fast = cluesOf(at, positions);
        const LZSS::Cpu::PortablePaths portable;
        const auto plain = cluesOf(at, positions);
        EXPECT_EQ(fast, plain);
        if (positions == bytes.size()) {
            EXPECT_GT(plain.size(), 1000u);
        }
    }
}

// Blocks at offsets with no common alignment: a table with a base of its own is still found,
// each stride of its entries looked at.
TEST(InferredBase, ATableOfBlocksAtUnalignedOffsetsIsFoundWithItsBase) {
    ByteArray image(0x20000, 0);
    Commands::Manifest listed;
    for (std::size_t b = 0; b < 8; ++b) {
        const std::uint64_t offset = 0x1003 + b * 0x2345;
        PlantText(image, listed, offset, 300, static_cast<std::uint32_t>(b));
    }
    constexpr std::int64_t Base = -0x7FFF0000;
    for (std::size_t b = 0; b < listed.blocks.size(); ++b) {
        const auto value =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(listed.blocks[b].offset) - Base);
        const ByteArray entry = Commands::ValueBytes(value, 4, false);
        std::copy(entry.begin(), entry.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(0x100 + b * 12));
    }
    const Commands::Extraction extraction = Commands::ExtractListed(image, "small.img", listed);
    const auto source = Commands::MemoryImage(image);
    const Commands::PointerFindings findings =
        Commands::FindPointers(extraction.manifest, *source, {});
    ASSERT_EQ(findings.tables.size(), 1u) << Commands::PointersTable(extraction.manifest, findings);
    EXPECT_EQ(findings.tables[0].Start(), 0x100u);
    EXPECT_EQ(findings.tables[0].stride, 12u);
    EXPECT_EQ(findings.tables[0].base, Base);
    EXPECT_EQ(findings.tables[0].entries.size(), listed.blocks.size());
}

// Tables of the layouts a new user meets, each found with no --base or --unit: the base and
// the unit follow from the table itself. Blocks at random places of their alignment among noise;
// one table whose rows point at blocks in no order, with its own base, unit and stride.
struct LaidTable {
    const char* name;
    std::uint64_t align;  // of the blocks
    std::size_t blocks;
    std::size_t rows;
    unsigned width;
    bool bigEndian;
    std::uint64_t stride;
    std::int64_t base;  // a value of FromTheTable counts from the table's start
    std::uint64_t unit;
};
constexpr std::int64_t FromTheTable = std::numeric_limits<std::int64_t>::min();

void PrintTo(const LaidTable& laid, std::ostream* os) { *os << laid.name; }

class LaidTables : public ::testing::TestWithParam<LaidTable> {};

TEST_P(LaidTables, AreFoundWithTheirBaseAndUnitUnasked) {
    const LaidTable& laid = GetParam();
    ByteArray image = Samples::Make(Samples::Shape::Random, 8 << 20, 11);
    constexpr std::uint64_t TableAt = 0x1000;
    std::mt19937 random(3);
    std::set<std::uint64_t> offsets;
    const std::uint64_t first = (0x40000 + laid.align - 1) / laid.align * laid.align;
    while (offsets.size() < laid.blocks) {
        std::uniform_int_distribution<std::uint64_t> slot(
            0, (image.size() - first - 0x4000) / laid.align);
        const std::uint64_t offset = first + slot(random) * laid.align;
        const bool apart = offsets.lower_bound(offset > 0x800 ? offset - 0x800 : 0) ==
                           offsets.lower_bound(offset + 0x800);
        if (apart) {
            offsets.insert(offset);
        }
    }
    Commands::Manifest listed;
    for (const std::uint64_t offset : offsets) {
        PlantText(image, listed, offset, 600, static_cast<std::uint32_t>(offset));
    }
    std::vector<std::size_t> order(listed.blocks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), random);
    const std::int64_t base = laid.base == FromTheTable ? std::int64_t{TableAt} : laid.base;
    for (std::size_t row = 0; row < laid.rows; ++row) {
        const std::uint64_t offset = listed.blocks[order[row]].offset;
        const std::uint64_t value =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) - base) / laid.unit;
        const ByteArray entry = Commands::ValueBytes(value, laid.width, laid.bigEndian);
        std::copy(entry.begin(), entry.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(TableAt + row * laid.stride));
    }
    const Commands::Extraction extraction = Commands::ExtractListed(image, "laid.img", listed);
    const auto source = Commands::MemoryImage(image);
    const Commands::PointerFindings findings =
        Commands::FindPointers(extraction.manifest, *source, {});
    const auto table =
        std::find_if(findings.tables.begin(), findings.tables.end(),
                     [&](const Commands::PointerTable& t) { return t.Start() == TableAt; });
    ASSERT_NE(table, findings.tables.end())
        << Commands::PointersTable(extraction.manifest, findings);
    EXPECT_EQ(table->entries.size(), laid.rows);
    EXPECT_EQ(table->stride, laid.stride);
    EXPECT_EQ(table->width, laid.width);
    EXPECT_EQ(table->bigEndian, laid.bigEndian);
    EXPECT_EQ(table->base, base);
    EXPECT_EQ(table->unit, laid.unit);
    EXPECT_EQ(findings.tables.size(), 1u) << Commands::PointersTable(extraction.manifest, findings);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LaidTables,
    ::testing::Values(
        LaidTable{"AddressesAboveTheOffsets", 2048, 120, 16, 4, false, 4, -0x08000000, 1},
        LaidTable{"WordsFromTheStart", 16, 120, 48, 4, false, 4, 0, 4},
        LaidTable{"BigEndianRowsFromADataArea", 16, 120, 120, 4, true, 16, 0x20000, 1},
        LaidTable{"FromTheTablesStart", 16, 120, 40, 4, false, 8, FromTheTable, 1},
        LaidTable{"PackedSectorNumbers", 2048, 120, 40, 3, false, 3, 0, 2048},
        LaidTable{"HalfKilobyteSectors", 2048, 120, 40, 2, true, 6, 0, 512},
        LaidTable{"RawDiscSectors", 4704, 120, 40, 4, false, 4, 0, 2352}),
    [](const ::testing::TestParamInfo<LaidTable>& row) { return std::string(row.param.name); });

// Among thousands of blocks their pairs are too many to list, and every difference within their
// span is taken as one of theirs: a table with a base of its own is still found among them, with
// its base, and no other in the noise around it.
TEST(InferredBase, AmongThousandsOfBlocksATableWithABaseOfItsOwnIsFound) {
    ByteArray image = Samples::Make(Samples::Shape::Random, 1 << 20, 9);
    Commands::Manifest listed;
    std::mt19937 random(5);
    std::uniform_int_distribution<std::uint64_t> gap(1, 60);
    for (std::uint64_t offset = 0x10000; listed.blocks.size() < 4000;) {
        PlantText(image, listed, offset, 60, static_cast<std::uint32_t>(offset));
        offset += 128 + gap(random);
    }
    ASSERT_GT(listed.blocks.size() * (listed.blocks.size() - 1),
              Commands::PointerFinding::OffsetDifferences::MostDifferencePairs);
    constexpr std::int64_t Base = -0x08000000;
    constexpr std::uint64_t TableAt = 0x100;
    for (std::size_t row = 0; row < 24; ++row) {
        const std::uint64_t offset = listed.blocks[(row * 577) % listed.blocks.size()].offset;
        const ByteArray entry = Commands::ValueBytes(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) - Base), 4, false);
        std::copy(entry.begin(), entry.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(TableAt + row * 4));
    }
    const Commands::Extraction extraction = Commands::ExtractListed(image, "many.img", listed);
    const auto source = Commands::MemoryImage(image);
    const Commands::PointerFindings findings =
        Commands::FindPointers(extraction.manifest, *source, {});
    ASSERT_EQ(findings.tables.size(), 1u) << Commands::PointersTable(extraction.manifest, findings);
    EXPECT_EQ(findings.tables[0].Start(), TableAt);
    EXPECT_EQ(findings.tables[0].base, Base);
    EXPECT_EQ(findings.tables[0].entries.size(), 24u);
}

// Bases at the ends of what a base may be, and the widest unit, make (offset - base) and
// value * unit + base pass what 64 bits hold: the finder and rebuild's pointer arithmetic take
// them as pointing at nothing, without a signed overflow (which the sanitizers' build stops).
TEST_F(GamePointers, BasesAndUnitsAtTheirLimitsPointAtNothingAndOverflowNothing) {
    constexpr std::int64_t Most = std::numeric_limits<std::int64_t>::max();
    const Commands::Extraction extraction =
        Commands::ExtractListed(Game().bytes, "game.img", HeaderBlocks(Game()));
    const auto image = Commands::MemoryImage(Game().bytes);
    const Commands::PointerFindings plain = Commands::FindPointers(extraction.manifest, *image, {});
    const Commands::PointerFindings extreme = Commands::FindPointers(
        extraction.manifest, *image, {{Most, -Most, Most - 1, -Most + 1}, {0xFFFFFFFF}});
    EXPECT_EQ(extreme.tables.size(), plain.tables.size());
    for (const Commands::PointerHit& hit : extreme.hits) {
        EXPECT_LT(hit.pointer.base < 0 ? Commands::BelowZero(hit.pointer.base)
                                       : static_cast<std::uint64_t>(hit.pointer.base),
                  std::uint64_t{1} << 62)
            << hit.pointer.offset;
    }

    const struct {
        std::int64_t base;
        std::uint64_t unit;
        std::uint64_t offset;
        bool canHold;
        std::uint64_t value;
    } rows[] = {
        {-Most, 1, 0x1000, false, 0},
        {std::numeric_limits<std::int64_t>::min(), 1, 0x1000, false, 0},
        {Most, 1, 0x1000, false, 0},
        {-0x80000000LL, 1, 0x10000, true, 0x80010000},
        {-0x80000000LL, 0x800, 0x10000, true, 0x100020},
        {0x8000, 1, 0x7FFF, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.base);
        const BlockPointer pointer{0, 4, false, row.base, row.unit};
        EXPECT_EQ(Commands::PointerCanHold(pointer, row.offset), row.canHold);
        if (row.canHold) {
            EXPECT_EQ(Commands::PointerValueFor(pointer, row.offset), row.value);
        }
    }
}

// pointers --write adds the blocks without size header that the tables point at, among the others
// in offset order. The findings it reports then name each row's block and each hit's by its index
// in the manifest it wrote, in the text and in the JSON alike: a row points at the block it names.
TEST_F(GamePointers, AfterWriteEveryRowAndHitNamesItsBlockAsTheWrittenManifestNumbersIt) {
    const TestSupport::TemporaryFolder folder;
    const std::string image = folder.Write("game.img", Game().bytes);
    Commands::WriteExtraction(
        Commands::ExtractListed(Game().bytes, "game.img", HeaderBlocks(Game())),
        folder.Path("blocks"), Platform::ExistingTarget::Keep);
    const Commands::PointersResult result =
        Commands::FindPointersInFolder({image, folder.Path("blocks"), {}, true});
    ASSERT_EQ(result.recorded->addedBlocks.size(), 10u);
    const Commands::Manifest& manifest = result.manifest;
    EXPECT_EQ(manifest, Commands::ReadManifestFile(folder.Path("blocks/manifest.json"),
                                                   Commands::ManifestFields::Complete));
    const std::string text = Commands::PointersTable(manifest, result.findings);
    const nlohmann::json json =
        nlohmann::json::parse(Commands::PointersJson(manifest, result.findings, result.recorded));
    std::size_t rows = 0;
    for (std::size_t t = 0; t < result.findings.tables.size(); ++t) {
        const Commands::PointerTable& table = result.findings.tables[t];
        for (std::size_t e = 0; e < table.entries.size(); ++e) {
            const Commands::TableEntry& entry = table.entries[e];
            SCOPED_TRACE(Commands::HexOffset(entry.offset));
            const auto block = std::find_if(
                manifest.blocks.begin(), manifest.blocks.end(),
                [&](const Commands::ManifestBlock& b) { return b.offset == entry.target; });
            ASSERT_NE(block, manifest.blocks.end()) << "every row points at a block of the game";
            const auto index = static_cast<std::size_t>(block - manifest.blocks.begin());
            EXPECT_EQ(entry.block, index);
            EXPECT_EQ(json["tables"][t]["entries"][e]["block"], index);
            EXPECT_NE(text.find("  " + Commands::HexOffset(entry.offset) + " -> " +
                                Commands::HexOffset(entry.target) + ": " +
                                Commands::BlockName(index, entry.target) +
                                (table.fields.empty() ? "\n" : ";")),
                      std::string::npos);
            ++rows;
        }
    }
    EXPECT_GE(rows, Game().blocks.size());
    EXPECT_TRUE(result.findings.unlisted.empty());
    EXPECT_EQ(text.find("no block of the manifest"), std::string::npos) << text;
    for (std::size_t h = 0; h < result.findings.hits.size(); ++h) {
        const Commands::PointerHit& hit = result.findings.hits[h];
        const BlockPointer& pointer = hit.pointer;
        const std::uint64_t value =
            Commands::ValueInImage(Game().bytes, pointer.offset, pointer.width, pointer.bigEndian);
        EXPECT_EQ(Commands::OffsetHeldBy(value, pointer.unit, pointer.base),
                  manifest.blocks[hit.block].offset)
            << Commands::HexOffset(pointer.offset);
        EXPECT_EQ(json["hits"][h]["block"], hit.block);
    }
}

TEST_F(GamePointers, RecordingAgainKeepsWhatTheManifestHasAndAddsNothing) {
    Commands::Extraction extraction = Extracted();
    const Commands::Manifest before = extraction.manifest;
    const Commands::RecordedFindings again =
        Commands::FindAndRecordPointers(Game().bytes, {}, extraction);
    EXPECT_EQ(again.pointers, 0u);
    EXPECT_EQ(again.fields, 0u);
    EXPECT_TRUE(again.addedBlocks.empty());
    EXPECT_EQ(extraction.manifest, before);
}

TEST_F(GamePointers, RebuildOfShrunkBlocksRewritesTheirRowsAndNothingElseOutsideTheirRooms) {
    Commands::Extraction extraction = Extracted();
    std::vector<ByteArray> files = extraction.files;
    std::vector<std::size_t> shrunk;
    for (std::size_t b = 0; b < files.size(); b += 7) {
        files[b].resize(files[b].size() / 2);
        shrunk.push_back(b);
    }
    const Commands::RebuildPlan plan =
        Commands::PlanRebuild(extraction.manifest, Game().bytes, files, {});
    TestSupport::MemoryOutput out;
    Commands::WriteRebuilt(Game().bytes, plan, out);
    ASSERT_EQ(out.bytes.size(), Game().bytes.size());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> allowed;
    for (const std::size_t b : shrunk) {
        const Commands::ManifestBlock& block = extraction.manifest.blocks[b];
        allowed.emplace_back(block.offset, block.offset + block.packed);
        for (const BlockField& field : block.fields) {
            allowed.emplace_back(field.offset, field.offset + field.width);
        }
    }
    for (std::size_t at = 0; at < out.bytes.size(); ++at) {
        if (out.bytes[at] != Game().bytes[at]) {
            ASSERT_TRUE(
                std::any_of(allowed.begin(), allowed.end(),
                            [&](const auto& span) { return at >= span.first && at < span.second; }))
                << "byte " << at << " changed";
        }
    }
    for (const Commands::RebuildRow& row : plan.rows) {
        const Commands::ManifestBlock& block = extraction.manifest.blocks[row.block];
        for (const BlockField& field : block.fields) {
            SCOPED_TRACE(field.offset);
            EXPECT_EQ(Commands::ValueInImage(out.bytes, field.offset, field.width, field.bigEndian),
                      field.holds == FieldHolds::Size ? row.newSize : row.newPacked);
        }
        const LZSS::BlockLayout layout{!block.sizeHeader, block.bigEndian,
                                       block.sizeHeader ? 0 : row.newSize};
        EXPECT_EQ(Commands::UnpackWellFormed(out.bytes, block.offset, layout).data,
                  files[row.block]);
    }
}

// ---- The manifest's new fields, and what rebuild makes of them

// A small image: one block at 0x800 and its pointer and size field in the first bytes.
class Recorded : public ::testing::Test {
protected:
    void SetUp() override {
        image.assign(0x4000, 0);
        data = Samples::Make(Samples::Shape::Text, 900, 3);
        const ByteArray block = LZSS::Pack(data, {}, LZSS::Parse::Greedy);
        std::copy(block.begin(), block.end(), image.begin() + 0x800);
        image[0x11] = 0x01;  // 0x800 / 0x800, a 2-byte big-endian sector number
        image[0x20] = static_cast<std::uint8_t>(data.size());
        image[0x21] = static_cast<std::uint8_t>(data.size() >> 8);
        manifest.image = {"small.img", image.size(), Commands::Sha256Hex(image)};
        manifest.blocks.push_back({0x800,
                                   true,
                                   true,
                                   static_cast<std::uint32_t>(data.size()),
                                   static_cast<std::uint32_t>(block.size()),
                                   "0x00000800.bin",
                                   Commands::Sha256Hex(data),
                                   {{0x10, 2, true, 0, 0x800}},
                                   {{0x20, 2, false, FieldHolds::Size}}});
    }

    ByteArray image;
    ByteArray data;
    Commands::Manifest manifest;
};

TEST_F(Recorded, UnitNegativeBaseAndFieldsReadBackAndOldManifestsStayValid) {
    manifest.blocks[0].pointers.push_back({0x30, 4, false, -0x8000000, 1});
    const std::string text = Commands::WriteManifest(manifest);
    EXPECT_EQ(Commands::ReadManifest(text, Commands::ManifestFields::Complete), manifest);
    const Commands::Manifest old = Commands::ReadManifest(
        R"({"blocks": [{"offset": 8192, "size_header": true, "big_endian": true,
            "pointers": [{"offset": 16, "width": 4, "big_endian": false, "base": 4096}]}]})",
        Commands::ManifestFields::BlockList);
    EXPECT_EQ(old.blocks[0].pointers[0].unit, 1u);
    EXPECT_EQ(old.blocks[0].pointers[0].base, 4096);
    EXPECT_TRUE(old.blocks[0].fields.empty());
}

TEST_F(Recorded, TheReaderRefusesAWrongUnitBaseOrField) {
    const std::string head =
        R"({"blocks": [{"offset": 8192, "size_header": true, "big_endian": true, )";
    const struct {
        std::string blockFields;
        std::string message;
    } cases[] = {
        {R"("pointers": [{"offset": 16, "width": 2, "big_endian": true, "unit": 0}]}]})",
         "block 0 (offset 0x00002000), pointer 0 (offset 0x00000010): \"unit\" must be a whole "
         "number from 1 to 4294967295, not 0"},
        {R"("pointers": [{"offset": 16, "width": 2, "big_endian": true, "base": 1.5}]}]})",
         "block 0 (offset 0x00002000), pointer 0 (offset 0x00000010): \"base\" must be a whole "
         "number, negative or not, of 64 bits, not 1.5"},
        {R"("fields": [{"offset": 32, "width": 2, "big_endian": false, "holds": "length"}]}]})",
         "block 0 (offset 0x00002000), field 0 (offset 0x00000020): \"holds\" must be \"size\", "
         "\"packed\" or \"end\", not \"length\""},
        {R"("fields": [{"offset": 32, "width": 5, "big_endian": false, "holds": "size"}]}]})",
         "block 0 (offset 0x00002000), field 0 (offset 0x00000020): \"width\" must be 2, 3 or 4, "
         "not 5"},
        {R"("fields": [{"offset": 32, "width": 2, "holds": "size"}]}]})",
         "block 0 (offset 0x00002000), field 0 (offset 0x00000020): \"big_endian\" is missing"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.blockFields);
        EXPECT_EQ(MessageOf([&] {
                      Commands::ReadManifest(head + row.blockFields,
                                             Commands::ManifestFields::BlockList);
                  }),
                  row.message);
    }
}

TEST_F(Recorded, RebuildRefusesAFieldThatHoldsSomethingElseBeforeChangingAnything) {
    image[0x20] ^= 1;
    manifest.image.sha256 = Commands::Sha256Hex(image);
    EXPECT_EQ(MessageOf([&] { Commands::PlanRebuild(manifest, image, {data}, {}); }),
              "block 0 (offset 0x00000800), field 0 (offset 0x00000020): it holds " +
                  std::to_string(data.size() ^ 1) + ", not the block's unpacked size " +
                  std::to_string(data.size()) + "; rewriting it would change other data");
    image[0x20] ^= 1;
    manifest.image.sha256 = Commands::Sha256Hex(image);
    // A field must overlap no block, no pointer and no other field.
    const struct {
        std::vector<Commands::BlockField> fields;
        const char* message;
    } overlaps[] = {
        {{{0x802, 2, false, FieldHolds::Size}},
         "block 0 (offset 0x00000800), field 0 (offset 0x00000802): the field overlaps "
         "block 0 (offset 0x00000800)"},
        {{{0x11, 2, false, FieldHolds::Size}},
         "block 0 (offset 0x00000800), field 0 (offset 0x00000011): the field overlaps "
         "block 0 (offset 0x00000800), pointer 0 (offset 0x00000010)"},
        {{{0x21, 2, false, FieldHolds::Packed}, {0x20, 2, false, FieldHolds::Size}},
         "block 0 (offset 0x00000800), field 1 (offset 0x00000020): the field overlaps "
         "block 0 (offset 0x00000800), field 0 (offset 0x00000021)"},
    };
    for (const auto& row : overlaps) {
        SCOPED_TRACE(row.message);
        manifest.blocks[0].fields = row.fields;
        EXPECT_EQ(MessageOf([&] { Commands::PlanRebuild(manifest, image, {data}, {}); }),
                  row.message);
    }
}

TEST_F(Recorded, AGrownBlockMovesOnlyToAnOffsetItsPointersUnitDivides) {
    const ByteArray grown = Samples::Make(Samples::Shape::Random, 1500, 9);
    const Commands::RebuildPlan plan =
        Commands::PlanRebuild(manifest, image, {grown}, {false, {{0x1100, 0x4000}}, {}});
    ASSERT_EQ(plan.rows[0].placement, Commands::Placement::Moved);
    EXPECT_EQ(plan.rows[0].movedTo, 0x1800u);
    TestSupport::MemoryOutput out;
    Commands::WriteRebuilt(image, plan, out);
    EXPECT_EQ(Commands::ValueInImage(out.bytes, 0x10, 2, true), 3u);
    EXPECT_EQ(Commands::ValueInImage(out.bytes, 0x20, 2, false), grown.size());
    EXPECT_EQ(Commands::UnpackWellFormed(out.bytes, 0x1800, {}).data, grown);
    // With no room at a multiple of the unit, the block cannot move.
    EXPECT_NE(MessageOf([&] {
                  Commands::PlanRebuild(manifest, image, {grown}, {false, {{0x1100, 0x17FF}}, {}});
              }).find("no free range has"),
              std::string::npos);
}

TEST_F(Recorded, PointersWriteRefusesAnImageThatIsNotTheManifests) {
    TestSupport::TemporaryFolder folder;
    ByteArray other = image;
    other[0x3FFF] = 1;
    const std::string imageName = folder.Write("other.img", other);
    std::filesystem::create_directory(folder.Path("blocks"));
    const std::string text = Commands::WriteManifest(manifest);
    folder.Write("blocks/manifest.json", ByteArray(text.begin(), text.end()));
    const std::string message = MessageOf([&] {
        Commands::FindPointersInFolder({imageName, folder.Path("blocks"), {}, true});
    });
    EXPECT_EQ(message.rfind("The image does not match the manifest", 0), 0u) << message;
    EXPECT_EQ(folder.Read("blocks/manifest.json"), ByteArray(text.begin(), text.end()));
}

// pointers --write reads manifest.json, reads the image, and replaces manifest.json: an edit
// made in between (a pointer added by hand) is kept, and the command says why it wrote nothing.
// Once the manifest stays as read, it writes.
TEST_F(Recorded, PointersWriteKeepsAManifestEditedWhileItRan) {
    TestSupport::TemporaryFolder folder;
    const std::string imageName = folder.Write("small.img", image);
    std::filesystem::create_directory(folder.Path("blocks"));
    const std::string read = Commands::WriteManifest(manifest);
    folder.Write("blocks/manifest.json", ByteArray(read.begin(), read.end()));
    Commands::Manifest edited = manifest;
    edited.blocks[0].pointers.push_back({0x30, 4, false, 0, 1});
    const std::string editedText = Commands::WriteManifest(edited);
    const Commands::PointersRequest request{imageName, folder.Path("blocks"), {}, true};
    const auto edit = [&] {
        folder.Write("blocks/manifest.json", ByteArray(editedText.begin(), editedText.end()));
    };
    const std::string message = MessageOf([&] { Commands::FindPointersInFolder(request, edit); });
    EXPECT_NE(message.find("manifest.json\": the manifest changed while pointers read the image; "
                           "nothing was written"),
              std::string::npos)
        << message;
    EXPECT_EQ(folder.Read("blocks/manifest.json"), ByteArray(editedText.begin(), editedText.end()));
    EXPECT_EQ(Commands::FindPointersInFolder(request).manifest, edited);
}

}  // namespace
