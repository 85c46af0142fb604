// Fails when a job takes an option out of its range (an align of 0 dividing by zero, a unit of 0,
// a base whose negation overflows), words one refusal differently from another job, refuses only
// after it has done work or written something, or when rebuild no longer refuses an output that
// exists already by itself.
#include "commands/common/CommandError.h"
#include "commands/extract/Extract.h"
#include "commands/image/Manifest.h"
#include "commands/pointers/Pointers.h"
#include "commands/rebuild/Rebuild.h"
#include "commands/scan/Scan.h"

#include "korvane/LZSS.h"
#include "platform/Streams.h"
#include "tests/support/SampleData.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/Variants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace {

using LZSS::ByteArray;
using Platform::ExistingTarget;
using TestSupport::TemporaryFolder;

// The option and the words of the OptionError that run throws; what else it throws, or
// "(nothing thrown)".
std::string RefusalOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const Commands::OptionError& refused) {
        return refused.Option() + ": " + refused.what();
    } catch (const std::exception& failure) {
        return std::string("(not an OptionError) ") + failure.what();
    }
    return "(nothing thrown)";
}

// An image of two blocks at sector starts, extracted into "blocks" as korvane extract does.
class OptionChecks : public testing::Test {
protected:
    void SetUp() override {
        image.assign(0x1000, 0xFF);
        for (const std::uint32_t seed : {1u, 2u}) {
            const ByteArray block =
                TestSupport::Pack(Samples::Make(Samples::Shape::Text, 900, seed));
            image.insert(image.end(), block.begin(), block.end());
            image.resize(image.size() / 0x800 * 0x800 + 0x800, 0);
        }
        imagePath = folder.Write("game.img", image);
        Commands::ExtractRequest request;
        request.image = imagePath;
        request.folder = folder.Path("blocks");
        Commands::ExtractImage(request);
        manifest = Commands::ReadManifestFile(folder.Path("blocks/manifest.json"),
                                              Commands::ManifestFields::Complete);
        ASSERT_EQ(manifest.blocks.size(), 2u);
    }

    // An extraction of an image that is not there: refused for its options, it never looks.
    Commands::ExtractRequest Extraction(const Commands::ScanOptions& options) const {
        Commands::ExtractRequest request;
        request.image = folder.Path("missing.img");
        request.folder = folder.Path("new");
        request.scanOptions = options;
        return request;
    }

    TemporaryFolder folder;
    ByteArray image;
    std::string imagePath;
    Commands::Manifest manifest;
};

TEST_F(OptionChecks, EachJobRefusesAValueOutOfRangeInOneWordingBeforeAnyWork) {
    Commands::ScanOptions alignZero;
    alignZero.align = 0;
    Commands::ScanOptions leastZero;
    leastZero.minSize = 0;
    Commands::ScanOptions leastOverABlock;
    leastOverABlock.minSize = LZSS::MaxUnpackedSize + 1;
    Commands::RebuildOptions rebuildAlignZero;
    rebuildAlignZero.align = 0;
    Commands::RebuildOptions rebuildAlignHuge;
    rebuildAlignHuge.align = 0x7FFFFFFFFFFFFFFF;
    Commands::RebuildOptions freeRunZero;
    freeRunZero.freeAuto = true;
    freeRunZero.freeMin = 0;
    Commands::PointerOptions unitZero;
    unitZero.units = {0};
    Commands::PointerOptions unitOver32Bits;
    unitOver32Bits.units = {std::uint64_t{1} << 32};
    Commands::PointerOptions lowestBase;
    lowestBase.bases = {0, std::numeric_limits<std::int64_t>::min()};
    const std::string blocks = folder.Path("blocks");
    const std::string out = folder.Path("out.img");
    const std::string missing = folder.Path("missing.img");
    const std::vector<ByteArray> files{ByteArray(900), ByteArray(900)};
    const std::string alignWords = "align: 0 is not at least 1";
    // Rebuild's align has an upper limit too, the same from every face: past 4 GiB no sector lies,
    // and an offset rounded up to one would wrap.
    const std::string rebuildAlignWords = "align: 0 is not in the range 1 to 4294967296";
    // The commands that read files are given an image that is not there: refused before they open
    // it, they never tell of that.
    const struct {
        const char* job;
        std::function<void()> run;
        std::string said;
    } rows[] = {
        {"scan in memory", [&] { Commands::ScanImage(image, alignZero); }, alignWords},
        {"scan of a file", [&] { Commands::ScanFile(missing, alignZero, {}); }, alignWords},
        {"extract", [&] { Commands::ExtractImage(Extraction(alignZero)); }, alignWords},
        {"rebuild",
         [&] {
             Commands::RebuildFromFolder(missing, blocks, out, rebuildAlignZero,
                                         ExistingTarget::Keep, false);
         },
         rebuildAlignWords},
        {"rebuild's plan", [&] { Commands::PlanRebuild(manifest, image, files, rebuildAlignZero); },
         rebuildAlignWords},
        {"rebuild's plan, align past 4 GiB",
         [&] { Commands::PlanRebuild(manifest, image, files, rebuildAlignHuge); },
         "align: 9223372036854775807 is not in the range 1 to 4294967296"},
        {"scan, least size 0", [&] { Commands::ScanImage(image, leastZero); },
         "min-size: 0 is not in the range 1 to 65535"},
        {"extract, least size over a block's",
         [&] { Commands::ExtractImage(Extraction(leastOverABlock)); },
         "min-size: 65536 is not in the range 1 to 65535"},
        {"extract, least size ignored with a list",
         [&] {
             Commands::ExtractRequest listed = Extraction(leastZero);
             listed.list = folder.Path("blocks/manifest.json");
             listed.pointers = unitZero;
             Commands::ExtractImage(listed);
         },
         "unit: 0 is not in the range 1 to 4294967295"},
        {"pointers, unit over 32 bits",
         [&] {
             Commands::FindPointersInFolder({missing, blocks, unitOver32Bits, true});
         },
         "unit: 4294967296 is not in the range 1 to 4294967295"},
        {"pointers, a base whose negation overflows",
         [&] {
             Commands::FindPointersInFolder({missing, blocks, lowestBase, false});
         },
         "base: -9223372036854775808 is not in the range -9223372036854775807 to "
         "9223372036854775807"},
        {"extract, a base whose negation overflows",
         [&] {
             Commands::ExtractRequest request = Extraction({});
             request.pointers = lowestBase;
             Commands::ExtractImage(request);
         },
         "base: -9223372036854775808 is not in the range -9223372036854775807 to "
         "9223372036854775807"},
        {"rebuild dry run, least free run 0",
         [&] {
             Commands::RebuildFromFolder(missing, blocks, "", freeRunZero, ExistingTarget::Keep,
                                         true);
         },
         "free-min: 0 is not at least 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.job);
        EXPECT_EQ(RefusalOf(row.run), row.said);
    }
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"blocks", "game.img"}));
    EXPECT_EQ(Commands::ReadManifestFile(folder.Path("blocks/manifest.json"),
                                         Commands::ManifestFields::Complete)
                  .blocks.size(),
              2u);
}

TEST_F(OptionChecks, RebuildRefusesAnExistingOutputItselfUnlessToldToReplaceIt) {
    folder.Write("taken.img", {7});
    const std::string blocks = folder.Path("blocks");
    const std::string taken = folder.Path("taken.img");
    const std::string fresh = folder.Path("fresh.img");
    const auto rebuild = [&](const std::string& output, ExistingTarget existing, bool dryRun,
                             const std::string& manifestOut) {
        return Commands::RebuildFromFolder(imagePath, blocks, output, {}, existing, dryRun, {},
                                           {"", manifestOut});
    };
    EXPECT_THROW(rebuild(taken, ExistingTarget::Keep, false, ""), Commands::ExistingOutputError);
    EXPECT_THROW(rebuild(fresh, ExistingTarget::Keep, false, taken), Commands::ExistingOutputError);
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"blocks", "game.img", "taken.img"}));
    EXPECT_EQ(folder.Read("taken.img"), (ByteArray{7}));
    // A dry run writes nothing, so an existing output is no reason to refuse it.
    EXPECT_NO_THROW(rebuild(taken, ExistingTarget::Keep, true, ""));
    rebuild(taken, ExistingTarget::Replace, false, "");
    EXPECT_EQ(folder.Read("taken.img"), image);
}

}  // namespace
