// Fails when a scan misses or misplaces a block in an image or a file (also across the rounds a file is read in, or when the file shrinks meanwhile), an insert changes bytes outside the old block or writes a block that does not fit, a verified pack lets a wrong block through, a refused command leaves a file behind, or the image commands start a worker for each core online where the process may use fewer.
#include "commands/common/CommandError.h"
#include "commands/common/PackedBlock.h"
#include "commands/image/EachInParallel.h"
#include "commands/insert/Insert.h"
#include "commands/scan/Scan.h"

#include "korvane/Inspect.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "platform/Failures.h"
#include "platform/Streams.h"
#include "tests/support/MemoryOutput.h"
#include "tests/support/SampleData.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/Variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using LZSS::ByteArray;
using TestSupport::TemporaryFolder;

namespace {

using TestSupport::Pack;

ByteArray Unpack(std::span<const std::uint8_t> at, std::size_t size, bool noSizeHeader = false) {
    ByteArray source(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min<std::size_t>(at.size(), 70000)));
    ByteArray target(noSizeHeader ? size : LZSS::MaxUnpackedSize);
    LZSS::TLZ unpacker;
    unpacker.Decompress(source, target, noSizeHeader, true);
    target.resize(size);
    return target;
}

ByteArray Concatenate(std::initializer_list<ByteArray> parts) {
    ByteArray all;
    for (const ByteArray& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// An image of the kinds of bytes a scan meets (noise, zeros, text) with blocks planted in it.
class PlantedImage {
public:
    explicit PlantedImage(std::size_t size) : bytes(Samples::ImageBackground(size)) {}

    void Plant(std::size_t at, const ByteArray& data, bool bigEndian = true) {
        const ByteArray block = Pack(data, TestSupport::Variant::Of(false, bigEndian));
        std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        planted.push_back({at, static_cast<std::uint32_t>(data.size()),
                           static_cast<std::uint32_t>(block.size()), bigEndian});
        std::sort(planted.begin(), planted.end(),
                  [](const auto& a, const auto& b) { return a.offset < b.offset; });
    }

    ByteArray bytes;
    std::vector<Commands::FoundBlock> planted;
};

// ---- Scanning

class ScanTest : public ::testing::Test {
protected:
    static constexpr std::size_t ImageSize = 3 << 20;

    void SetUp() override {
        // In noise, zeros and text; across the 1 MiB boundary between two workers' pieces; at
        // the very end of the image.
        image.Plant(1000, Samples::Make(Samples::Shape::Code, 3000, 4));
        image.Plant(70000, Samples::Make(Samples::Shape::Tiles, 40, 5));
        image.Plant(140000, Samples::Make(Samples::Shape::Text, 65535, 6));
        image.Plant((1 << 20) - 3, Samples::Make(Samples::Shape::Font, 900, 7));
        image.Plant(2000000, Samples::Make(Samples::Shape::Random, 500, 8));
        const ByteArray last = Samples::Make(Samples::Shape::Runs, 2000, 9);
        image.Plant(ImageSize - Pack(last).size(), last);
    }

    PlantedImage image{ImageSize};
};

TEST_F(ScanTest, FindsEveryPlantedBlockAndNothingElse) {
    for (const unsigned workers : {1u, 2u, 0u}) {
        SCOPED_TRACE(workers);
        Commands::ScanOptions options;
        options.workers = workers;
        EXPECT_EQ(Commands::ScanImage(image.bytes, options), image.planted);
    }
}

TEST_F(ScanTest, TheLeastSizeAndTheByteOrderSelectWhatIsFound) {
    Commands::ScanOptions options;
    options.minSize = 41;
    std::vector<Commands::FoundBlock> withoutSmall = image.planted;
    std::erase_if(withoutSmall, [](const auto& b) { return b.unpackedSize < 41; });
    EXPECT_EQ(Commands::ScanImage(image.bytes, options), withoutSmall);

    PlantedImage little(1 << 20);
    little.Plant(5000, Samples::Make(Samples::Shape::Code, 4000, 10), false);
    little.Plant(400000, Samples::Make(Samples::Shape::Text, 800, 11), false);
    Commands::ScanOptions littleOptions;
    littleOptions.orders = Commands::ScanOrders::Little;
    EXPECT_EQ(Commands::ScanImage(little.bytes, littleOptions), little.planted);
}

// One scan for both byte orders finds what the scans for each find, each block with its order,
// in offset order; an alignment keeps the blocks at its multiples, in either order.
TEST_F(ScanTest, BothOrdersInOneScanAndTheAlignmentSelectTheirBlocks) {
    image.Plant(2 << 20, Samples::Make(Samples::Shape::Code, 4000, 13), false);
    image.Plant(400000, Samples::Make(Samples::Shape::Text, 800, 14), false);
    image.Plant(3 * 2048, Samples::Make(Samples::Shape::Tiles, 2048, 15), false);
    image.Plant(600 * 2048, Samples::Make(Samples::Shape::Font, 1200, 16));
    for (const unsigned workers : {1u, 0u}) {
        SCOPED_TRACE(workers);
        Commands::ScanOptions options;
        options.workers = workers;
        options.orders = Commands::ScanOrders::Both;
        EXPECT_EQ(Commands::ScanImage(image.bytes, options), image.planted);
        for (const std::uint64_t align : {3u, 64u, 96u, 2048u}) {
            SCOPED_TRACE(align);
            options.align = align;
            std::vector<Commands::FoundBlock> aligned = image.planted;
            std::erase_if(aligned, [&](const auto& b) { return b.offset % align != 0; });
            ASSERT_FALSE(aligned.empty());
            EXPECT_EQ(Commands::ScanImage(image.bytes, options), aligned);
        }
    }
}

TEST_F(ScanTest, ReportsProgressUpToTheWholeImage) {
    std::vector<std::uint64_t> seen;
    Commands::ScanImage(image.bytes, {}, [&](std::uint64_t scanned, std::uint64_t total) {
        EXPECT_EQ(total, ImageSize);
        seen.push_back(scanned);
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), ImageSize);
}

// A reader of the finds sees each one before the scan goes on far past it, and one that stops
// taking them (a closed pipe) ends the scan.
TEST_F(ScanTest, GivesEachFindSoonAndStopsWhenItsTakerFails) {
    for (const unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        Commands::ScanOptions options;
        options.workers = workers;
        std::vector<Commands::FoundBlock> found;
        std::uint64_t lastScanned = 0;
        struct Stopped {};
        EXPECT_THROW(Commands::ScanImage(
                         image.bytes, options,
                         [&](const Commands::FoundBlock& block) {
                             found.push_back(block);
                             if (found.size() == 2) {
                                 throw Stopped();
                             }
                         },
                         [&](std::uint64_t scanned, std::uint64_t) { lastScanned = scanned; }),
                     Stopped);
        EXPECT_EQ(found, std::vector(image.planted.begin(), image.planted.begin() + 2));
        // The first two blocks lie in the first of three pieces of 1 MiB.
        EXPECT_LT(lastScanned, ImageSize);
    }
}

TEST(ScanInput, FindsInAFileWhatTheScanOfItsBytesFindsAcrossTheRounds) {
    // A block across the end of the first round's starts, and one starting just inside it whose
    // bytes lie in the next round's.
    PlantedImage image(0);
    image.bytes.resize(Commands::ScanRoundLength + (3 << 20));  // zeros: quick to make and scan
    image.Plant(Commands::ScanRoundLength - 5, Samples::Make(Samples::Shape::Code, 3000, 20));
    image.Plant(Commands::ScanRoundLength - 3000, Samples::Make(Samples::Shape::Text, 2000, 21));
    image.Plant(Commands::ScanRoundLength + 5000, Samples::Make(Samples::Shape::Font, 900, 22));
    TemporaryFolder folder;
    const auto input =
        Platform::OpenInput(folder.Write("image.bin", image.bytes), Platform::InputLock::Shared);
    std::uint64_t lastSeen = 0;
    std::vector<Commands::FoundBlock> found;
    Commands::ScanInput(
        *input, {}, [&](const Commands::FoundBlock& block) { found.push_back(block); },
        [&](std::uint64_t scanned, std::uint64_t total) {
            EXPECT_EQ(total, image.bytes.size());
            EXPECT_GE(scanned, lastSeen);
            lastSeen = scanned;
        });
    EXPECT_EQ(found, image.planted);
    EXPECT_EQ(lastSeen, image.bytes.size());
}

// The alignment counts from the file's start, not from the start of the round that holds a block.
TEST(ScanInput, AlignsToTheFilesStartInEveryRound) {
    constexpr std::size_t Round = Commands::ScanRoundLength;  // 2 more than a multiple of 3
    PlantedImage image(0);
    image.bytes.resize(Round + (1 << 20));
    for (const std::size_t at :
         {Round - 4096, Round + 1, Round + 9664, Round + 16384, Round + 500000}) {
        image.Plant(at, Samples::Make(Samples::Shape::Text, 1000, static_cast<std::uint32_t>(at)),
                    at % 2 == 0);
    }
    TemporaryFolder folder;
    const std::string path = folder.Write("image.bin", image.bytes);
    for (const std::uint64_t align : {1u, 3u, 96u, 2048u}) {
        SCOPED_TRACE(align);
        Commands::ScanOptions options;
        options.orders = Commands::ScanOrders::Both;
        options.align = align;
        std::vector<Commands::FoundBlock> aligned = image.planted;
        std::erase_if(aligned, [&](const auto& b) { return b.offset % align != 0; });
        std::vector<Commands::FoundBlock> found;
        const auto input = Platform::OpenInput(path, Platform::InputLock::Shared);
        Commands::ScanInput(*input, options,
                            [&](const Commands::FoundBlock& block) { found.push_back(block); });
        EXPECT_EQ(found, aligned);
    }
}

// A sparse image is scanned past its holes, which read as zeros and hold no block, and finds
// what its bytes hold: a block before the first hole; after the hole, which the second round
// would start in, a block whose first header byte is a zero left in the hole; blocks on either
// side of the end of the round that starts there; one at the image's end. Written piece by
// piece, the file keeps holes between the pieces where the file system has them.
TEST(ScanInput, PassesOverTheHolesOfASparseFileAndFindsWhatItsBytesHold) {
    constexpr std::size_t Round = Commands::ScanRoundLength;
    constexpr std::size_t MiB = std::size_t{1} << 20;
    PlantedImage image(0);
    image.bytes.resize(Round + 43 * MiB);
    // 2048 bytes read little-endian as 00 08: the size field's first byte is a zero.
    const std::size_t zeroFirst = Round + 8 * MiB - 1;
    const std::size_t roundEnd = zeroFirst + 1 - (LZSS::SizeHeaderLength - 1) + Round;
    const std::size_t plants[] = {5 * MiB, zeroFirst, roundEnd - 3000, roundEnd + 100,
                                  image.bytes.size() - 1500};
    for (const std::size_t at : plants) {
        image.Plant(at, Samples::Make(Samples::Shape::Text, 2048, static_cast<std::uint32_t>(at)),
                    at != zeroFirst);
    }
    TemporaryFolder folder;
    const std::string path = folder.Write("image.bin", {});
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(image.bytes.size())), 0);
        for (const Commands::FoundBlock& block : image.planted) {
            const std::size_t from = block.offset + (block.offset == zeroFirst ? 1 : 0);
            const std::size_t length = block.offset + block.packedLength - from;
            ASSERT_EQ(::pwrite(fd, image.bytes.data() + from, length, static_cast<off_t>(from)),
                      static_cast<ssize_t>(length));
        }
        ::close(fd);
    }
    for (const Commands::ScanOrders orders :
         {Commands::ScanOrders::Both, Commands::ScanOrders::Little}) {
        Commands::ScanOptions options;
        options.orders = orders;
        std::vector<Commands::FoundBlock> found;
        const auto input = Platform::OpenInput(path, Platform::InputLock::Shared);
        Commands::ScanInput(*input, options,
                            [&](const Commands::FoundBlock& block) { found.push_back(block); });
        EXPECT_EQ(found, Commands::ScanImage(image.bytes, options));
    }
    EXPECT_EQ(Commands::ScanImage(image.bytes, {Commands::ScanOrders::Both}).size(),
              std::size(plants));
}

TEST(ScanInput, EndsWithAMessageWhenTheFileShrinksMeanwhile) {
    TemporaryFolder folder;
    const std::string path = folder.Write("image.bin", ByteArray(3 << 20, 0x40));
    const auto input = Platform::OpenInput(path, Platform::InputLock::Shared);
    // Another program cuts the file short after it was opened.
    ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
    try {
        Commands::ScanInput(*input, {}, [](const Commands::FoundBlock&) {});
        ADD_FAILURE() << "no failure";
    } catch (const Commands::CommandError& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "The file \"" + path +
                      "\" changed while it was read: it had 3145728 bytes when it "
                      "was opened and 1048576 bytes when it was read to its end");
    }
}

TEST(Scan, ImagesTooShortForAHeaderHoldNoBlock) {
    for (std::size_t size = 0; size < 4; ++size) {
        EXPECT_TRUE(Commands::ScanImage(ByteArray(size, 0x40), {}).empty());
    }
}

// ---- Verified packing

// Under `taskset -c 0,1` on a machine of eight cores, eight workers would take turns on two.
TEST(WorkerCount, OneWorkerForEachCoreTheProcessMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(Commands::WorkerCount(), static_cast<unsigned>(CPU_COUNT(&allowed)));
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned onOne = Commands::WorkerCount();
    const unsigned asked = Commands::WorkerCount(3);
    ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(onOne, 1u);
    EXPECT_EQ(asked, 3u);  // a number asked for is kept
}

TEST(VerifyBlock, PassesWhatThePackerWritesAndStopsEveryOtherBlock) {
    const ByteArray data = Samples::Make(Samples::Shape::Text, 3000, 12);
    for (const bool best : {false, true}) {
        for (const bool noSizeHeader : {false, true}) {
            SCOPED_TRACE(std::to_string(best) + std::to_string(noSizeHeader));
            const ByteArray block = Commands::PackVerified(data, {noSizeHeader, true, 0}, best);
            EXPECT_EQ(Unpack(block, data.size(), noSizeHeader), data);
        }
    }
    const ByteArray block = Pack(data);
    ByteArray otherLiteral = block;
    otherLiteral[4] ^= 1;  // still well formed, but the first byte unpacks differently
    EXPECT_THROW(Commands::VerifyBlock(otherLiteral, data, {}), Commands::CommandError);
    ByteArray trailing = block;
    trailing.push_back(0);
    EXPECT_THROW(Commands::VerifyBlock(trailing, data, {}), Commands::CommandError);
    ByteArray shorter = data;
    shorter.pop_back();
    EXPECT_THROW(Commands::VerifyBlock(block, shorter, {}), Commands::CommandError);
}

// ---- Inserting into an image in memory

using TestSupport::MemoryOutput;

class InsertTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldData = Samples::Make(Samples::Shape::Code, 6000, 13);
        oldBlock = Pack(oldData);
        image = Concatenate({ByteArray(Offset, 0xA5), oldBlock, ByteArray(5000, 0x5A)});
    }

    static constexpr std::int64_t Offset = 4096;
    ByteArray oldData;
    ByteArray oldBlock;
    ByteArray image;
};

TEST_F(InsertTest, ChangesOnlyTheOldBlocksBytes) {
    const ByteArray newData = Samples::Make(Samples::Shape::Code, 4000, 14);
    for (const std::optional<std::uint8_t> fill :
         {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{0xFF}}) {
        SCOPED_TRACE(fill ? "filled" : "kept");
        Commands::InsertRequest request;
        request.offset = Offset;
        request.fill = fill;
        const Commands::InsertPlan plan = Commands::PlanInsert(image, newData, request);
        EXPECT_EQ(plan.oldBlock.packedLength, oldBlock.size());
        MemoryOutput out;
        Commands::WriteInserted(image, plan, out);

        ASSERT_EQ(out.bytes.size(), image.size());
        const std::size_t start = Offset;
        const std::size_t newEnd = start + plan.newBlock.size();
        const std::size_t oldEnd = start + oldBlock.size();
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + Offset, out.bytes.begin()));
        EXPECT_TRUE(
            std::equal(plan.newBlock.begin(), plan.newBlock.end(), out.bytes.begin() + Offset));
        for (std::size_t at = newEnd; at < oldEnd; ++at) {
            ASSERT_EQ(out.bytes[at], fill ? *fill : image[at]) << at;
        }
        EXPECT_TRUE(std::equal(image.begin() + static_cast<std::ptrdiff_t>(oldEnd), image.end(),
                               out.bytes.begin() + static_cast<std::ptrdiff_t>(oldEnd)));
        EXPECT_EQ(Unpack(std::span(out.bytes).subspan(start), newData.size()), newData);
    }
}

TEST_F(InsertTest, ABlockWithoutSizeHeaderNeedsItsOldSize) {
    const ByteArray noSizeBlock = Pack(oldData, TestSupport::NoSizeBig);
    const ByteArray noSizeImage = Concatenate({ByteArray(100, 0), noSizeBlock, ByteArray(100, 0)});
    Commands::InsertRequest request;
    request.offset = 100;
    request.noSizeHeader = true;
    EXPECT_THROW(Commands::PlanInsert(noSizeImage, oldData, request), Commands::CommandError);
    request.oldUnpackedSize = static_cast<std::uint32_t>(oldData.size());
    const ByteArray newData(oldData.begin(), oldData.begin() + 5000);
    const Commands::InsertPlan plan = Commands::PlanInsert(noSizeImage, newData, request);
    EXPECT_EQ(plan.oldBlock.packedLength, noSizeBlock.size());
    EXPECT_EQ(plan.newUnpackedSize, 5000u);
    MemoryOutput out;
    Commands::WriteInserted(noSizeImage, plan, out);
    EXPECT_EQ(Unpack(std::span(out.bytes).subspan(100), 5000, true), newData);
}

TEST_F(InsertTest, RefusesWhatItCannotDoSafely) {
    struct Refusal {
        const char* name;
        std::int64_t offset;
        ByteArray data;
        const char* messagePart;
    };
    const Refusal refusals[] = {
        {"tooLarge", Offset, Samples::Make(Samples::Shape::Random, 7000, 15),
         "does not fit in the old block of"},
        {"notABlock", Offset + 1, oldData, "is not well formed"},
        {"pastTheEnd", static_cast<std::int64_t>(image.size()), oldData,
         "past the end of the file"},
        {"beforeTheStart", -1, oldData, "before the start"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Commands::InsertRequest request;
        request.offset = r.offset;
        try {
            Commands::PlanInsert(image, r.data, request);
            ADD_FAILURE() << "not refused";
        } catch (const Commands::CommandError& e) {
            EXPECT_NE(std::string(e.what()).find(r.messagePart), std::string::npos) << e.what();
        }
    }
    Commands::InsertRequest request;
    request.offset = Offset;
    try {
        Commands::PlanInsert(image, refusals[0].data, request);
        ADD_FAILURE() << "not refused";
    } catch (const Commands::CommandError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(std::to_string(oldBlock.size()) + " bytes"), std::string::npos) << text;
        EXPECT_NE(text.find(std::to_string(Pack(refusals[0].data).size()) + " bytes"),
                  std::string::npos)
            << text;
    }
}

// ---- Inserting into files

class InsertFileTest : public InsertTest {
protected:
    void SetUp() override {
        InsertTest::SetUp();
        imagePath = folder.Write("image.bin", image);
        inputPath = folder.Write("new.bin", Samples::Make(Samples::Shape::Code, 4000, 16));
    }

    Commands::InsertPlan Insert(const std::string& output, Platform::ExistingTarget existing) {
        Commands::InsertRequest request;
        request.offset = Offset;
        return Commands::InsertFile(imagePath, inputPath, output, request, existing);
    }

    TemporaryFolder folder;
    std::string imagePath;
    std::string inputPath;
};

TEST_F(InsertFileTest, WritesTheChangedCopyAndLeavesTheImage) {
    const Commands::InsertPlan plan =
        Insert(folder.Path("out.bin"), Platform::ExistingTarget::Keep);
    const ByteArray written = folder.Read("out.bin");
    MemoryOutput expected;
    Commands::WriteInserted(image, plan, expected);
    EXPECT_EQ(written, expected.bytes);
    EXPECT_EQ(folder.Read("image.bin"), image);
}

TEST_F(InsertFileTest, ReplacesTheImageItselfOnlyWhenAllowed) {
    EXPECT_THROW(Insert(imagePath, Platform::ExistingTarget::Keep), Commands::CommandError);
    // Another spelling of the same file is the same file.
    EXPECT_THROW(Insert(folder.Path("./image.bin"), Platform::ExistingTarget::Keep),
                 Commands::CommandError);
    EXPECT_EQ(folder.Read("image.bin"), image);

    const Commands::InsertPlan plan = Insert(imagePath, Platform::ExistingTarget::Replace);
    MemoryOutput expected;
    Commands::WriteInserted(image, plan, expected);
    EXPECT_EQ(folder.Read("image.bin"), expected.bytes);
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"image.bin", "new.bin"}));
}

TEST_F(InsertFileTest, ARefusalLeavesEveryFileAsItWas) {
    folder.Write("big.bin", Samples::Make(Samples::Shape::Random, 7000, 17));
    folder.Write("taken.bin", {1, 2, 3});
    Commands::InsertRequest request;
    request.offset = Offset;
    EXPECT_THROW(Commands::InsertFile(imagePath, folder.Path("big.bin"), folder.Path("out.bin"),
                                      request, Platform::ExistingTarget::Replace),
                 Commands::CommandError);
    EXPECT_THROW(Insert(folder.Path("taken.bin"), Platform::ExistingTarget::Keep),
                 Platform::CreateError);
    EXPECT_EQ(folder.Names(),
              (std::set<std::string>{"big.bin", "image.bin", "new.bin", "taken.bin"}));
    EXPECT_EQ(folder.Read("taken.bin"), (ByteArray{1, 2, 3}));
    EXPECT_EQ(folder.Read("image.bin"), image);
}

}  // namespace
