// Fails when rebuild refuses a block that free space could hold, puts a moved block where its
// pointers or --align forbid, leaves padding after a block unused, changes bytes outside the rooms,
// pointers, fields and free space it uses, keeps an output that does not read back as planned, or
// writes a manifest from which the next round of edits does not start.
#include "commands/common/PackedBlock.h"
#include "commands/extract/Extract.h"
#include "commands/rebuild/Placement.h"
#include "commands/rebuild/Rebuild.h"
#include "korvane/LZSS.h"
#include "tests/commands/MessageOf.h"
#include "tests/support/GameImage.h"
#include "tests/support/MemoryOutput.h"
#include "tests/support/SampleData.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <set>

namespace {

using Commands::FreeRange;
using Commands::OffsetRule;
using Commands::SpaceRequest;
using LZSS::ByteArray;
using TestSupport::MemoryOutput;
using TestSupport::TemporaryFolder;

// ---- Placement against an exhaustive search

// Whether every request fits the ranges, trying every assignment of requests to ranges. With
// no rules, a set fits a range when its lengths add up to no more than the range's.
bool EverythingFits(const std::vector<SpaceRequest>& requests,
                    const std::vector<FreeRange>& ranges) {
    std::vector<std::size_t> choice(requests.size(), 0);
    while (true) {
        std::vector<std::uint64_t> used(ranges.size(), 0);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            used[choice[i]] += requests[i].length;
        }
        bool fits = true;
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            fits = fits && used[r] <= ranges[r].end - ranges[r].start;
        }
        if (fits) {
            return true;
        }
        std::size_t i = 0;
        while (i < choice.size() && ++choice[i] == ranges.size()) {
            choice[i++] = 0;
        }
        if (i == choice.size()) {
            return false;
        }
    }
}

// Each placed request lies inside one range, at an offset its rules allow, overlapping no other.
void ExpectValid(const std::vector<SpaceRequest>& requests, const std::vector<FreeRange>& ranges,
                 const std::vector<std::optional<std::uint64_t>>& placed) {
    ASSERT_EQ(placed.size(), requests.size());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!placed[i]) {
            continue;
        }
        const std::uint64_t at = *placed[i];
        const std::uint64_t end = at + requests[i].length;
        EXPECT_TRUE(std::any_of(
            ranges.begin(), ranges.end(),
            [&](const FreeRange& range) { return range.start <= at && end <= range.end; }))
            << "request " << i << " at " << at;
        for (const OffsetRule& rule : requests[i].rules) {
            EXPECT_EQ(
                (static_cast<std::int64_t>(at) - rule.base) % static_cast<std::int64_t>(rule.unit),
                0)
                << "request " << i << " at " << at;
        }
        taken.emplace_back(at, end);
    }
    std::sort(taken.begin(), taken.end());
    for (std::size_t k = 1; k < taken.size(); ++k) {
        EXPECT_LE(taken[k - 1].second, taken[k].first);
    }
}

TEST(PlaceInFreeSpace, RefusesNothingOnSmallCasesThatAnExhaustiveSearchPlaces) {
    std::mt19937 random(22);
    std::size_t feasible = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<FreeRange> ranges;
        std::uint64_t at = 16;
        for (std::size_t r = 0, count = 1 + random() % 3; r < count; ++r) {
            at += random() % 8;
            const std::uint64_t length = 1 + random() % 24;
            ranges.push_back({at, at + length});
            at += length;
        }
        std::vector<SpaceRequest> requests(1 + random() % 6);
        for (SpaceRequest& request : requests) {
            request.length = 1 + random() % 14;
        }
        const auto placed = Commands::PlaceInFreeSpace(requests, ranges);
        SCOPED_TRACE(round);
        ExpectValid(requests, ranges, placed);
        if (EverythingFits(requests, ranges)) {
            ++feasible;
            EXPECT_TRUE(std::all_of(placed.begin(), placed.end(),
                                    [](const auto& offset) { return offset.has_value(); }));
        }
        // The same requests counted in units of 4 from a base of 2, or aligned to 8: wherever
        // they go, they go where the rules allow.
        for (const std::vector<OffsetRule>& rules :
             {std::vector<OffsetRule>{{2, 4}}, std::vector<OffsetRule>{{0, 8}, {0, 4}}}) {
            std::vector<SpaceRequest> ruled = requests;
            for (SpaceRequest& request : ruled) {
                request.rules = rules;
            }
            ExpectValid(ruled, ranges, Commands::PlaceInFreeSpace(ruled, ranges));
        }
    }
    EXPECT_GT(feasible, 1000u);  // the cases are not all hopeless
}

TEST(PlaceInFreeSpace, PlacesWhatFirstFitInOffsetOrderRefuses) {
    // In offset order, first fit puts the small block into the first range and then has no room
    // left for the second large one.
    const std::vector<FreeRange> ranges = {{0x1000, 0x1400}, {0x2000, 0x2600}};
    const std::vector<SpaceRequest> requests = {{0x200, {}}, {0x400, {}}, {0x400, {}}};
    EXPECT_EQ(Commands::PlaceInFreeSpace(requests, ranges),
              (std::vector<std::optional<std::uint64_t>>{0x2400, 0x1000, 0x2000}));
    // A block's offset obeys its rules and the highest offset its pointers hold.
    SpaceRequest sector{0x100, {{0, 0x800}}};
    EXPECT_EQ(Commands::PlaceInFreeSpace({sector}, {{0x1001, 0x2000}}).front(), 0x1800u);
    sector.highestStart = 0x17FF;
    EXPECT_EQ(Commands::PlaceInFreeSpace({sector}, {{0x1001, 0x2000}}).front(), std::nullopt);
}

// Today's best fit spelt out: largest first (stably), each into the range with the least space
// left that holds it at its first allowed offset within its reach, the lowest on ties; looks at
// every range for every request.
std::vector<std::optional<std::uint64_t>> BestFitByLookingAtEveryRange(
    const std::vector<SpaceRequest>& requests, const std::vector<FreeRange>& ranges) {
    std::vector<std::size_t> order(requests.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return requests[a].length > requests[b].length;
    });
    std::vector<std::uint64_t> next;
    for (const FreeRange& range : ranges) {
        next.push_back(range.start);
    }
    std::vector<std::optional<std::uint64_t>> placed(requests.size());
    for (const std::size_t i : order) {
        const SpaceRequest& request = requests[i];
        std::optional<std::size_t> best;
        std::uint64_t bestAt = 0;
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            const std::optional<std::uint64_t> at = Commands::FirstAllowed(
                request.rules, std::max(next[r], request.lowestStart), ranges[r].end);
            if (at && *at <= request.highestStart && ranges[r].end - *at >= request.length &&
                (!best || ranges[r].end - next[r] < ranges[*best].end - next[*best])) {
                best = r;
                bestAt = *at;
            }
        }
        if (best) {
            placed[i] = bestAt;
            next[*best] = bestAt + request.length;
        }
    }
    return placed;
}

TEST(PlaceInFreeSpace, PlacesAsBestFitLookingAtEveryRangeDoesWhereThatPlacesAll) {
    std::mt19937 random(31);
    const std::vector<std::vector<OffsetRule>> kinds = {
        {}, {{0, 8}}, {{2, 4}}, {{16, 64}, {0, 16}}, {{-3, 5}}};
    std::size_t compared = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<FreeRange> ranges;
        std::uint64_t at = random() % 64;
        for (std::size_t r = 0, count = 1 + random() % 60; r < count; ++r) {
            at += random() % 40;
            const std::uint64_t length = 1 + random() % 300;
            ranges.push_back({at, at + length});
            at += length;
        }
        std::vector<SpaceRequest> requests(1 + random() % 40);
        for (SpaceRequest& request : requests) {
            request.length = 1 + random() % 120;
            request.rules = kinds[random() % kinds.size()];
            if (random() % 4 == 0) {
                request.lowestStart = random() % (at + 1);
            }
            if (random() % 4 == 0) {
                request.highestStart = random() % (at + 1);
            }
        }
        SCOPED_TRACE(round);
        const auto expected = BestFitByLookingAtEveryRange(requests, ranges);
        const auto placed = Commands::PlaceInFreeSpace(requests, ranges);
        ExpectValid(requests, ranges, placed);
        if (std::all_of(expected.begin(), expected.end(),
                        [](const auto& offset) { return offset.has_value(); })) {
            ++compared;
            EXPECT_EQ(placed, expected);
        }
    }
    EXPECT_GT(compared, 100u);  // the cases are not all left to the exhaustive search
}

// ---- Rules combined: the first offset every rule allows, found at once, or the two that disagree

// Whether rule allows offset, in arithmetic wide enough for any base and offset.
bool Allows(const OffsetRule& rule, std::uint64_t offset) {
    __extension__ using Wide = __int128;
    return (Wide{offset} - rule.base) % static_cast<Wide>(rule.unit) == 0;
}

// The first offset from at on, below end, that every rule allows, looking at each.
std::optional<std::uint64_t> FirstByLooking(const std::vector<OffsetRule>& rules, std::uint64_t at,
                                            std::uint64_t end) {
    for (std::uint64_t offset = at; offset < end; ++offset) {
        if (std::all_of(rules.begin(), rules.end(),
                        [&](const OffsetRule& rule) { return Allows(rule, offset); })) {
            return offset;
        }
    }
    return std::nullopt;
}

TEST(OffsetRules, CombineAsLookingAtEveryOffsetWouldAndNameTwoRulesThatDisagree) {
    std::mt19937 random(5);
    std::size_t conflicts = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<OffsetRule> rules(1 + random() % 3);
        for (OffsetRule& rule : rules) {
            rule.unit = 1 + random() % 12;
            rule.base = static_cast<std::int64_t>(random() % 41) - 20;
        }
        const std::uint64_t at = random() % 50;
        SCOPED_TRACE(round);
        // Within the units' least common multiple (at most 1320) every remainder comes round.
        const std::uint64_t end = at + 1400;
        const Commands::CombinedRules combined = Commands::Combine(rules);
        EXPECT_EQ(Commands::FirstAllowed(rules, at, end), FirstByLooking(rules, at, end));
        if (!combined.allowed) {
            ++conflicts;
            ASSERT_LT(combined.first, combined.second);
            ASSERT_LT(combined.second, rules.size());
            EXPECT_EQ(FirstByLooking({rules[combined.first], rules[combined.second]}, 0, 200),
                      std::nullopt);
        }
    }
    EXPECT_GT(conflicts, 100u);
}

TEST(OffsetRules, OffsetsNearTwoToTheSixtyFourNeitherWrapNorOverflow) {
    constexpr std::uint64_t Most = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t G4 = std::uint64_t{1} << 32;
    constexpr std::uint64_t T1 = std::uint64_t{1} << 40;
    const struct {
        const char* name;
        std::vector<OffsetRule> rules;
        std::uint64_t at;
        std::optional<std::uint64_t> first;
    } cases[] = {
        {"the next multiple lies past 2^64", {{0, G4}}, Most - 5, std::nullopt},
        {"from past 2^63", {{0, G4}}, (std::uint64_t{1} << 63) + 1, (std::uint64_t{1} << 63) + G4},
        {"the lowest base", {{std::numeric_limits<std::int64_t>::min(), 3}}, 0, 1},
        {"the highest base", {{std::numeric_limits<std::int64_t>::max(), 7}}, 0, 0},
        {"units whose multiple nearly fills 64 bits", {{0, G4}, {1, G4 - 1}}, 0, G4},
        {"units whose multiple is past 2^64: one offset", {{0, T1}, {1, T1 - 1}}, 0, T1},
        {"and none after it", {{0, T1}, {1, T1 - 1}}, T1 + 1, std::nullopt},
        {"the one common offset past 2^64", {{5, T1}, {0, T1 - 1}}, 0, std::nullopt},
        {"a third rule past 2^64 that agrees", {{0, T1}, {1, T1 - 1}, {0, 1024}}, 0, T1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Commands::FirstAllowed(c.rules, c.at, Most), c.first);
        ASSERT_TRUE(Commands::Combine(c.rules).allowed);
        if (c.first) {
            for (const OffsetRule& rule : c.rules) {
                EXPECT_TRUE(Allows(rule, *c.first));
            }
        }
    }
    // Disagreeing past 2^64 still names the two.
    const Commands::CombinedRules combined = Commands::Combine({{0, T1}, {1, T1 - 1}, {1, 1024}});
    EXPECT_FALSE(combined.allowed);
    EXPECT_EQ(combined.first, 0u);
    EXPECT_EQ(combined.second, 2u);
}

// ---- Where a moved block may go, in the planner's words

// An image of 320 KiB of zeros with one block near its end, and its pointer at 0x40 counting in
// units from a base.
struct OneBlock {
    ByteArray image;
    Commands::Manifest manifest;
    std::vector<ByteArray> files;
};

OneBlock OneBlockAt(std::uint64_t offset, std::int64_t base, std::uint64_t unit) {
    OneBlock one;
    one.image.assign(0x50000, 0);
    const ByteArray data = Samples::Make(Samples::Shape::Text, 1500, 3);
    const ByteArray packed = Commands::PackVerified(data, {}, false);
    std::copy(packed.begin(), packed.end(),
              one.image.begin() + static_cast<std::ptrdiff_t>(offset));
    const std::uint64_t value = (offset - static_cast<std::uint64_t>(base)) / unit;
    for (unsigned b = 0; b < 4; ++b) {
        one.image[0x40 + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    Commands::Manifest list;
    Commands::ManifestBlock block;
    block.offset = offset;
    block.size = Commands::NotGiven;
    block.packed = Commands::NotGiven;
    block.pointers = {{0x40, 4, false, base, unit}};
    list.blocks.push_back(block);
    const Commands::Extraction extraction = Commands::ExtractListed(one.image, "one.img", list);
    one.manifest = extraction.manifest;
    one.files = extraction.files;
    const ByteArray more = Samples::Make(Samples::Shape::Random, 3000, 4);
    one.files[0].insert(one.files[0].end(), more.begin(), more.end());
    return one;
}

TEST(MovedBlockRules, AConflictOrAnOffsetOutOfReachIsNamedAtOnce) {
    const Commands::FreeRange below{0x20000, 0x30000};
    const auto options = [](std::uint64_t align, std::vector<FreeRange> free, bool freeAuto,
                            bool grow) {
        Commands::RebuildOptions made;
        made.align = align;
        made.free = std::move(free);
        made.freeAuto = freeAuto;
        made.grow = grow;
        return made;
    };
    const std::string pointer = "block 0 (offset 0x00040010), pointer 0 (offset 0x00000040)";
    const struct {
        const char* name;
        std::uint64_t offset;
        std::int64_t base;
        std::uint64_t unit;
        Commands::RebuildOptions options;
        std::string said;  // after the block's name and its excess
    } cases[] = {
        {"--align against a unit from base 16, growing", 0x40010, 16, 2048,
         options(2048, {}, false, true),
         "no offset is allowed by both --align 2048 and " + pointer +
             " counting in units of 2048 from 0x00000010"},
        {"the same with a free range", 0x40010, 16, 2048, options(2048, {below}, false, false),
         "no offset is allowed by both --align 2048 and " + pointer +
             " counting in units of 2048 from 0x00000010"},
        {"--align 2 against a unit of 2 from base 1, with the image's tail", 0x40011, 1, 2,
         options(2, {}, true, false),
         "no offset is allowed by both --align 2 and block 0 (offset 0x00040011), pointer 0 "
         "(offset 0x00000040) counting in units of 2 from 0x00000001"},
        {"a free range below the pointer's base", 0x40010, 0x40000, 1,
         options(1, {below}, false, false),
         "the new offset 0x00020000 lies below the base 0x00040000, and the pointer holds no "
         "offset below it"},
        {"growth past the fill rebuild writes", 0x40000, 0, 2048,
         options(Commands::MostAlign, {}, false, true),
         "after the image's end it would start at 0x100000000, 4294639616 bytes past the end, "
         "more than the 67108864 bytes of fill rebuild writes before a block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OneBlock one = OneBlockAt(c.offset, c.base, c.unit);
        const std::size_t grown = Commands::PackVerified(one.files[0], {}, false).size();
        // The room takes the zeros after the block up to the next multiple of --align.
        const std::uint64_t end = c.offset + one.manifest.blocks[0].packed;
        const std::uint64_t align = c.options.align;
        const std::uint64_t room =
            (align > one.image.size() ? end : (end + align - 1) / align * align) - c.offset;
        const std::string name = Commands::BlockName(0, c.offset);
        const std::string over = name + ": the new block of " + std::to_string(grown) +
                                 " bytes is over its room of " + std::to_string(room) +
                                 " bytes by " + std::to_string(grown - room) + " bytes, and ";
        const std::string message = TestSupport::MessageOf(
            [&] { Commands::PlanRebuild(one.manifest, one.image, one.files, c.options); });
        const std::string start = "Cannot rebuild the image: 1 block cannot be put back\n  ";
        // A pointer that cannot hold where the block would go says so itself.
        EXPECT_TRUE(message == start + over + c.said ||
                    message == start + name + ", pointer 0 (offset 0x00000040): " + c.said)
            << message;
    }
    // Rules that agree: a unit of 2048 from 16 and --align 16 move the block to the first offset
    // of the free range that both allow.
    const OneBlock one = OneBlockAt(0x40010, 16, 2048);
    const Commands::RebuildPlan plan = Commands::PlanRebuild(one.manifest, one.image, one.files,
                                                             options(16, {below}, false, false));
    EXPECT_EQ(plan.rows[0].movedTo, 0x20010u);
}

// ---- A game image rebuilt with --align, --free auto and --manifest-out, and a second round

constexpr std::uint64_t Sector = TestSupport::GameSector;

// The little-endian value in width bytes at at.
std::uint64_t Get(const ByteArray& bytes, std::uint64_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value |= std::uint64_t{bytes[at + i]} << (8 * i);
    }
    return value;
}

ByteArray ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GameRebuild : public ::testing::Test {
protected:
    // Made once for all the tests.
    static const TestSupport::GameImage& Game() {
        static const TestSupport::GameImage game = [] {
            TestSupport::GameImageOptions options;
            options.blocks = 120;
            options.trailingZeros = std::uint64_t{4} << 20;
            return TestSupport::MakeGameImage(options);
        }();
        return game;
    }

    void SetUp() override {
        extraction_ =
            Commands::ExtractListed(Game().bytes, "game.img", TestSupport::TableBlocks(Game()));
        folder_.Write("game.img", Game().bytes);
        Commands::WriteExtraction(extraction_, folder_.Path("blocks"),
                                  Platform::ExistingTarget::Keep);
        // 20 texts grown by 12 to 40 %, 10 shrunk.
        files_ = extraction_.files;
        for (const std::size_t b : TestSupport::EditTexts(files_, 6)) {
            Edit(b);
        }
    }

    void Edit(std::size_t b) {
        folder_.Write("blocks/" + extraction_.manifest.blocks[b].file, files_[b]);
    }

    static Commands::RebuildOptions Options(std::uint64_t align) {
        Commands::RebuildOptions options;
        options.align = align;
        options.freeAuto = true;
        return options;
    }

    static std::size_t Moved(const Commands::RebuildPlan& plan) {
        return static_cast<std::size_t>(
            std::count_if(plan.rows.begin(), plan.rows.end(), [](const Commands::RebuildRow& row) {
                return row.placement == Commands::Placement::Moved;
            }));
    }

    Commands::RebuildPlan Rebuild(const std::string& image, const std::string& output,
                                  const Commands::RebuildManifests& manifests) const {
        return Commands::RebuildFromFolder(folder_.Path(image), folder_.Path("blocks"),
                                           folder_.Path(output), Options(Sector),
                                           Platform::ExistingTarget::Keep, false, {}, manifests);
    }

    Commands::Extraction extraction_;
    std::vector<ByteArray> files_;
    TemporaryFolder folder_;
};

TEST_F(GameRebuild, AlignedMovesUsePaddingAndFreeSpaceFoundAndChangeNothingElse) {
    const Commands::RebuildPlan plan =
        Rebuild("game.img", "new.img", {{}, folder_.Path("new.json")});
    const ByteArray out = ReadFile(folder_.Path("new.img"));
    ASSERT_EQ(out.size(), Game().bytes.size());
    const Commands::Manifest written =
        Commands::ReadManifestFile(folder_.Path("new.json"), Commands::ManifestFields::Complete);
    EXPECT_EQ(written.image.size, out.size());
    EXPECT_EQ(written.image.name, "new.img");

    // Every block through the file table: where its row points, of the lengths its row holds,
    // unpacking strictly to its edited file.
    const TestSupport::GameTable& table = Game().files;
    std::set<std::uint64_t> allowed;  // the bytes that may change
    const auto allow = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t at = from; at < to; ++at) {
            allowed.insert(at);
        }
    };
    for (std::size_t b = 0; b < Game().blocks.size(); ++b) {
        SCOPED_TRACE(b);
        const std::uint64_t row = table.start + b * table.stride;
        const std::uint64_t offset = Get(out, row, 4);
        const std::uint64_t size = Get(out, row + TestSupport::GameTable::SizeDistance, 2);
        const std::uint64_t packed = Get(out, row + TestSupport::GameTable::PackedDistance, 2);
        EXPECT_EQ(size, files_[b].size());
        const Commands::ManifestBlock& block = written.blocks[b];
        EXPECT_EQ(block.offset, offset);
        EXPECT_EQ(block.packed, packed);
        LZSS::BlockLayout layout = block.Layout();
        layout.unpackedSize = block.sizeHeader ? 0 : static_cast<std::uint32_t>(size);
        Commands::VerifyBlock(std::span(out).subspan(offset, packed), files_[b], layout);
        const Commands::RebuildRow& done = plan.rows[b];
        if (done.placement == Commands::Placement::Moved) {
            EXPECT_EQ(offset % Sector, 0u);
        }
        if (done.placement != Commands::Placement::Unchanged) {
            const std::uint64_t roomEnd =
                (done.offset + done.oldPacked + Sector - 1) / Sector * Sector;
            allow(done.offset, roomEnd);
            allow(row, row + table.stride);
        }
        for (const Commands::Rewrite& rewrite : done.rewrites) {
            allow(rewrite.offset, rewrite.offset + 4);
        }
    }
    std::size_t found = 0;
    for (const Commands::FreeSpaceUse& use : plan.free) {
        found += use.found;
        allow(use.start, use.start + use.used);
    }
    EXPECT_GE(found, 1u);
    for (std::size_t at = 0; at < out.size(); ++at) {
        if (out[at] != Game().bytes[at]) {
            ASSERT_TRUE(allowed.count(at)) << "offset " << at;
        }
    }

    // Padding rooms keep blocks in place that would move without them.
    const Commands::RebuildPlan unaligned =
        Commands::PlanRebuild(extraction_.manifest, Game().bytes, files_, Options(1));
    EXPECT_GT(Moved(plan), 0u);
    EXPECT_LT(Moved(plan), Moved(unaligned));
}

TEST_F(GameRebuild, ASecondRoundStartsFromTheWrittenManifest) {
    Rebuild("game.img", "new.img", {{}, folder_.Path("new.json")});
    // Without edits, the output rebuilt with its manifest is the output.
    Rebuild("new.img", "same.img", {folder_.Path("new.json"), {}});
    EXPECT_EQ(ReadFile(folder_.Path("same.img")), ReadFile(folder_.Path("new.img")));
    // One more edit, to a block that moved in the first round.
    const Commands::Manifest first =
        Commands::ReadManifestFile(folder_.Path("new.json"), Commands::ManifestFields::Complete);
    std::size_t b = 0;
    while (first.blocks[b].offset == extraction_.manifest.blocks[b].offset) {
        ++b;
    }
    files_[b].resize(files_[b].size() / 2);
    Edit(b);
    const Commands::RebuildPlan second =
        Rebuild("new.img", "newer.img", {folder_.Path("new.json"), folder_.Path("newer.json")});
    // The rows come in offset order, which the first round's moves changed.
    const auto row = std::find_if(second.rows.begin(), second.rows.end(),
                                  [&](const Commands::RebuildRow& r) { return r.block == b; });
    ASSERT_NE(row, second.rows.end());
    EXPECT_EQ(row->placement, Commands::Placement::InPlace);
    EXPECT_EQ(row->offset, first.blocks[b].offset);
    const ByteArray out = ReadFile(folder_.Path("newer.img"));
    const Commands::Manifest again =
        Commands::ReadManifestFile(folder_.Path("newer.json"), Commands::ManifestFields::Complete);
    const Commands::ManifestBlock& block = again.blocks[b];
    Commands::VerifyBlock(std::span(out).subspan(block.offset, block.packed), files_[b],
                          block.Layout());
}

TEST_F(GameRebuild, GrowsTheImageOnlyWhenAllowedAndWarnsOfMovesAndUnrecordedSizes) {
    Commands::RebuildOptions options;
    options.align = Sector;
    const std::string over = "is over its room of";
    try {
        Commands::PlanRebuild(extraction_.manifest, Game().bytes, files_, options);
        ADD_FAILURE() << "no free space, no growth: refused";
    } catch (const Commands::CommandError& refusal) {
        EXPECT_NE(std::string(refusal.what()).find(over), std::string::npos);
    }
    options.grow = true;
    const Commands::RebuildPlan plan =
        Commands::PlanRebuild(extraction_.manifest, Game().bytes, files_, options);
    EXPECT_GT(plan.imageSize, plan.oldImageSize);
    std::size_t movedWarnings = 0;
    for (const Commands::RebuildRow& row : plan.rows) {
        if (row.placement == Commands::Placement::Moved) {
            EXPECT_GE(*row.movedTo, plan.oldImageSize);
            EXPECT_EQ(*row.movedTo % Sector, 0u);
            ++movedWarnings;
        }
    }
    EXPECT_EQ(plan.warnings.size(), movedWarnings);
    MemoryOutput out;
    Commands::WriteRebuilt(Game().bytes, plan, out);
    EXPECT_EQ(out.bytes.size(), plan.imageSize);
    const auto written = Platform::ReadMemory("new.img", out.bytes);
    EXPECT_EQ(Commands::CheckRebuilt(plan, *written, files_).size(), 64u);
    // Into a new file, the image is copied whole while the plan is made and the patches go over
    // it, the growth among them: the same bytes as written in order.
    Commands::RebuildFromFolder(folder_.Path("game.img"), folder_.Path("blocks"),
                                folder_.Path("grown.img"), options, Platform::ExistingTarget::Keep,
                                false, {}, {});
    EXPECT_TRUE(ReadFile(folder_.Path("grown.img")) == out.bytes);

    // A block without size header whose size field the manifest does not list: the new size is
    // recorded nowhere, and the report says so.
    Commands::Manifest unrecorded = extraction_.manifest;
    const auto without =
        std::find_if(unrecorded.blocks.begin(), unrecorded.blocks.end(),
                     [&](const Commands::ManifestBlock& block) { return !block.sizeHeader; });
    ASSERT_NE(without, unrecorded.blocks.end());
    const auto b = static_cast<std::size_t>(without - unrecorded.blocks.begin());
    without->fields.clear();
    std::vector<ByteArray> files = extraction_.files;
    files[b].resize(files[b].size() - 10);
    const Commands::RebuildPlan shrunk = Commands::PlanRebuild(unrecorded, Game().bytes, files, {});
    ASSERT_EQ(shrunk.warnings.size(), 1u);
    EXPECT_NE(shrunk.warnings[0].text.find("neither a size header nor a field"), std::string::npos)
        << shrunk.warnings[0].text;
}

TEST_F(GameRebuild, AnOutputThatDoesNotReadBackAsPlannedIsRefusedSayingWhat) {
    const Commands::RebuildPlan plan =
        Commands::PlanRebuild(extraction_.manifest, Game().bytes, files_, Options(Sector));
    MemoryOutput out;
    Commands::WriteRebuilt(Game().bytes, plan, out);
    std::size_t moved = 0;
    while (plan.rows[moved].placement != Commands::Placement::Moved) {
        ++moved;
    }
    const Commands::ManifestBlock& block = plan.manifest.blocks[moved];
    const Commands::Rewrite& pointer = plan.rows[moved].rewrites.front();
    struct Fault {
        const char* name;
        std::function<void(ByteArray&)> change;
        std::string message;
    };
    const std::string name = Commands::BlockName(moved, block.offset);
    const std::vector<Fault> faults = {
        {"a byte of a moved block", [&](ByteArray& bytes) { bytes[block.offset + 9] ^= 0x40; },
         name},
        {"a pointer", [&](ByteArray& bytes) { bytes[pointer.offset] ^= 1; }, name + ", pointer 0"},
        {"a size field",
         [&](ByteArray& bytes) {
             bytes[Game().files.start + moved * Game().files.stride +
                   TestSupport::GameTable::SizeDistance] ^= 1;
         },
         name + ", field 0"},
        {"the end cut off", [](ByteArray& bytes) { bytes.pop_back(); }, "it has "},
    };
    // With the new image's digest the whole output is read; without it, only the places of the
    // blocks, pointers and fields.
    for (const auto digest : {Commands::ImageDigest::Taken, Commands::ImageDigest::Skipped}) {
        const auto clean = Platform::ReadMemory("new.img", out.bytes);
        EXPECT_NO_THROW(Commands::CheckRebuilt(plan, *clean, files_, digest));
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(fault.name) +
                         (digest == Commands::ImageDigest::Taken ? ", whole" : ", places"));
            ByteArray bytes = out.bytes;
            fault.change(bytes);
            const auto written = Platform::ReadMemory("new.img", bytes);
            try {
                Commands::CheckRebuilt(plan, *written, files_, digest);
                ADD_FAILURE() << "not refused";
            } catch (const Commands::CommandError& refusal) {
                const std::string text = refusal.what();
                EXPECT_EQ(text.find("The rebuilt image was read back and is not what was "
                                    "planned, so it was not kept: " +
                                    fault.message),
                          0u)
                    << text;
            }
        }
    }
}

}  // namespace
