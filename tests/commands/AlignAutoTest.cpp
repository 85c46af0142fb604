// Fails when --align auto takes an alignment that too few blocks share or that chance explains,
// misses the one nearly all share among stray hits, leaves out blocks at the alignment chosen or
// keeps those off it, takes a number beside auto, or when extract --pointers does not mark the
// blocks no table points at (or marks one a table points at), or the mark does not read back.
#include "commands/common/CommandError.h"
#include "commands/extract/Extract.h"
#include "commands/scan/ChooseAlignment.h"
#include "commands/scan/Scan.h"
#include "platform/Streams.h"
#include "tests/commands/MessageOf.h"
#include "tests/support/GameImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Commands::AlignmentChoice;

// count offsets at odd multiples of step (so that step and nothing larger is their alignment),
// from a fixed draw, each plus shift.
std::vector<std::uint64_t> At(std::size_t count, std::uint64_t step, std::uint64_t shift = 0,
                              std::uint32_t seed = 1) {
    std::mt19937 draw(seed);
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        offsets.push_back(step * (2 * (draw() % 50000) + 1) + shift);
    }
    return offsets;
}

std::vector<std::uint64_t> Joined(std::vector<std::uint64_t> some,
                                  const std::vector<std::uint64_t>& more) {
    some.insert(some.end(), more.begin(), more.end());
    return some;
}

// Offsets uniform over a few MB: what chance gives.
std::vector<std::uint64_t> Anywhere(std::size_t count, std::uint32_t seed) {
    std::mt19937 draw(seed);
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        offsets.push_back(draw() % (8u << 20));
    }
    return offsets;
}

TEST(ChooseAlignment, TakesTheAlignmentNearlyAllHitsShareAndNothingChanceExplains) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> hits;
        AlignmentChoice expected;
    };
    const std::vector<Case> cases = {
        {"all at sectors", At(200, 2048), {2048, 200, 0}},
        {"all at multiples of 4096, half of them at 8192",
         Joined(At(100, 4096), At(100, 8192)),
         {4096, 200, 0}},
        {"CD sectors", At(120, 2352), {2352, 120, 0}},
        {"a few strays", Joined(At(200, 16), At(5, 16, 8)), {16, 205, 5}},
        {"small false blocks anywhere, a fifth of all",
         Joined(At(176, 16), Anywhere(46, 2)),
         {16, 222, 46}},
        {"just enough", At(8, 2048), {2048, 8, 0}},
        {"too few", At(7, 2048), {1, 7, 0}},
        {"none aligned", Anywhere(300, 3), {1, 300, 0}},
        {"aligned ones fewer than half", Joined(At(40, 512), Anywhere(100, 4)), {1, 140, 0}},
        {"no hits", {}, {1, 0, 0}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const AlignmentChoice choice = Commands::ChooseAlignment(row.hits);
        EXPECT_EQ(choice.align, row.expected.align);
        EXPECT_EQ(choice.hits, row.expected.hits);
        // Hits drawn anywhere may fall on the alignment by chance.
        EXPECT_NEAR(static_cast<double>(choice.offAlignment),
                    static_cast<double>(row.expected.offAlignment), 2.0);
    }
}

TEST(ScanAlignAuto, KeepsTheBlocksAtTheAlignmentChosenAndNoneOff) {
    TestSupport::GameImageOptions options;
    options.decoys = 0;
    const TestSupport::GameImage game = TestSupport::MakeGameImage(options);
    Commands::ScanOptions scan;
    scan.orders = Commands::ScanOrders::Both;
    scan.alignAuto = true;
    const auto input = Platform::ReadMemory("game.img", game.bytes);
    std::vector<std::uint64_t> found;
    const auto choice = Commands::ScanInput(
        *input, scan, [&](const Commands::FoundBlock& block) { found.push_back(block.offset); });
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->align, TestSupport::GameSector);
    std::vector<std::uint64_t> expected;
    for (const TestSupport::GameBlock& block : game.blocks) {
        if (block.sizeHeader) {
            expected.push_back(block.offset);
        }
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(choice->hits - choice->offAlignment, expected.size());
}

TEST(ScanAlignAuto, IsRefusedBesideANumber) {
    Commands::ScanOptions scan;
    scan.alignAuto = true;
    scan.align = 2048;
    EXPECT_EQ(
        TestSupport::MessageOf<Commands::OptionError>([&] { Commands::CheckScanOptions(scan); }),
        "auto or a number, not both");
}

TEST(ExtractPointers, MarksTheBlocksNoTablePointsAtAndTheMarkReadsBack) {
    const TestSupport::GameImage game = TestSupport::MakeGameImage();
    Commands::ScanOptions scan;
    scan.orders = Commands::ScanOrders::Both;
    scan.alignAuto = true;
    Commands::Extraction extraction = Commands::ExtractScanned(game.bytes, "game.img", scan);
    Commands::FindAndRecordPointers(game.bytes, {}, extraction);
    Commands::MarkUnconfirmed(extraction.manifest);
    std::size_t unconfirmed = 0;
    for (const Commands::ManifestBlock& block : extraction.manifest.blocks) {
        EXPECT_EQ(block.unconfirmed, block.pointers.empty()) << block.offset;
        unconfirmed += block.unconfirmed ? 1 : 0;
    }
    // The file table points at every block; a block with its mark reads back with it.
    EXPECT_EQ(unconfirmed, 0u);
    extraction.manifest.blocks.front().unconfirmed = true;
    EXPECT_EQ(Commands::ReadManifest(Commands::WriteManifest(extraction.manifest),
                                     Commands::ManifestFields::Complete),
              extraction.manifest);
}

}  // namespace
