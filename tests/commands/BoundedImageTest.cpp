// Fails when extract or rebuild holds more of an image than its rounds, extract keeps the
// blocks' files until the image is read whole instead of writing each as it is unpacked, misses
// or repeats a block that lies across the border of two rounds, hashes the image wrongly, reports
// a file cut short or grown while it was read as anything but a change, gives other output for
// another number of threads, or when rebuild stops at the first block file it cannot pack, waits
// on a FIFO among the block files, or does its work before it refuses an output it cannot write.
#include "commands/common/PackedBlock.h"
#include "commands/common/Sentences.h"
#include "commands/extract/Extract.h"
#include "commands/image/BlockAt.h"
#include "commands/image/Digest.h"
#include "commands/rebuild/Rebuild.h"
#include "platform/Failures.h"
#include "tests/commands/MessageOf.h"
#include "tests/support/MemoryOutput.h"
#include "tests/support/SampleData.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

using LZSS::ByteArray;
using TestSupport::MemoryOutput;

constexpr std::uint64_t Mib = std::uint64_t{1} << 20;

using TestSupport::MessageOf;

// An input over bytes in memory that notes every read, and may claim another size than it has
// (a file that changed while it was read) or none at all (a stream, such as standard input).
class WatchedInput final : public Platform::InputStream {
public:
    WatchedInput(const ByteArray& bytes, std::optional<std::int64_t> claimedSize)
        : bytes_(bytes), claimed_(claimedSize) {}

    const std::string& Name() const override { return name_; }
    std::optional<std::int64_t> Size() const override { return claimed_; }
    std::size_t ReadUpTo(std::span<std::uint8_t> buffer) override {
        largestRead = std::max(largestRead, buffer.size());
        if (position_ != readEnd) {
            ++jumps;  // not where the last read ended
        }
        const auto at = static_cast<std::size_t>(
            std::min<std::int64_t>(position_, static_cast<std::int64_t>(bytes_.size())));
        const std::size_t count = std::min(buffer.size(), bytes_.size() - at);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), count, buffer.begin());
        position_ += static_cast<std::int64_t>(count);
        readEnd = position_;
        bytesRead += count;
        return count;
    }

    std::size_t largestRead = 0;
    std::uint64_t bytesRead = 0;
    std::size_t jumps = 0;
    std::int64_t readEnd = 0;

private:
    const ByteArray& bytes_;
    std::optional<std::int64_t> claimed_;
    std::string name_ = "/images/disc.img";
};

ByteArray Pack(const ByteArray& data) { return Commands::PackVerified(data, {}, false); }

// An image with blocks planted where reading in rounds could go wrong: across the border of the
// scan's first two rounds, among the second's first starts, across the end of the first window's
// reach beyond its starts, and at the image's end; zeros between them, which hold no block. Every
// offset is a multiple of 2352 (a raw CD sector), which does not divide the rounds' length.
struct RoundsImage {
    static constexpr std::uint64_t Border = Commands::ScanRoundLength;
    static constexpr std::uint64_t Sector = 2352;

    RoundsImage() {
        struct Planting {
            std::uint64_t offset;
            Samples::Shape shape;
            std::size_t size;
        };
        const Planting plantings[] = {
            {2 * Sector, Samples::Shape::Text, 1500},
            {(Border / Sector - 1) * Sector, Samples::Shape::Random, 4000},  // 3152 before it
            {(Border / Sector + 2) * Sector, Samples::Shape::Code, 2100},
            {(Border + Commands::BlockReach) / Sector * Sector, Samples::Shape::Tiles, 2400},
            {(Border + 3 * Mib) / Sector * Sector, Samples::Shape::Runs, 2700}};
        image.resize(Border + 3 * Mib + 5000);
        for (std::size_t i = 0; i < std::size(plantings); ++i) {
            const Planting& planting = plantings[i];
            data.push_back(
                Samples::Make(planting.shape, planting.size, static_cast<std::uint32_t>(40 + i)));
            const ByteArray block = Pack(data.back());
            std::copy(block.begin(), block.end(),
                      image.begin() + static_cast<std::ptrdiff_t>(planting.offset));
            planted.push_back(planting.offset);
        }
    }

    ByteArray image;
    std::vector<ByteArray> data;
    std::vector<std::uint64_t> planted;
};

const RoundsImage& Planted() {
    static const RoundsImage image;
    return image;
}

TEST(BoundedExtract, FindsBlocksAcrossRoundsOnceFromAFileOrAStreamWithAnyNumberOfThreads) {
    const RoundsImage& planted = Planted();
    struct Case {
        const char* name;
        bool stream;
        unsigned workers;
        std::uint64_t align;
    };
    const Case cases[] = {{"FileEveryCore", false, 0, 1},
                          {"FileOneThread", false, 1, 1},
                          {"StreamTwoThreads", true, 2, 1},
                          {"FileAtSectorStarts", false, 0, RoundsImage::Sector}};
    std::optional<Commands::Extraction> first;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WatchedInput input(planted.image, row.stream
                                              ? std::nullopt
                                              : std::optional<std::int64_t>(planted.image.size()));
        Commands::ScanOptions options;
        options.workers = row.workers;
        options.align = row.align;
        const Commands::Extraction extraction =
            Commands::ExtractScanned(input, "/images/disc.img", options);
        std::vector<std::uint64_t> offsets;
        for (const Commands::ManifestBlock& block : extraction.manifest.blocks) {
            offsets.push_back(block.offset);
        }
        EXPECT_EQ(offsets, planted.planted);
        EXPECT_TRUE(extraction.files == planted.data);
        EXPECT_EQ(extraction.manifest.image,
                  (Commands::ManifestImage{"disc.img", planted.image.size(),
                                           Commands::Sha256Hex(planted.image)}));
        // One pass, from the start to the end, in rounds of about the scan's size.
        EXPECT_EQ(input.bytesRead, planted.image.size());
        EXPECT_EQ(input.jumps, 0u);
        EXPECT_LE(input.largestRead, Commands::ScanRoundLength + Commands::BlockReach);
        if (first) {
            EXPECT_EQ(Commands::WriteManifest(extraction.manifest),
                      Commands::WriteManifest(first->manifest));
        } else {
            first = extraction;
        }
    }
}

// From a FIFO that holds back all but the first round's window, the first round's two blocks
// reach the working folder while the rest of the image is still to come.
TEST(BoundedExtract, WritesEachBlockFileIntoTheFolderBeforeTheImageIsReadWhole) {
    const RoundsImage& planted = Planted();
    TestSupport::TemporaryFolder folder;
    const std::string fifo = folder.Path("disc.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto workingFiles = [&] {
        std::size_t files = 0;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(folder.Path("out"), error)) {
            files += entry.path().extension() == ".bin" ? 1 : 0;
        }
        return files;
    };
    constexpr std::size_t FirstWindow = RoundsImage::Border + Commands::BlockReach;
    std::size_t writtenBeforeTheRest = 0;
    std::jthread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        const auto send = [&](std::size_t from, std::size_t to) {
            out.write(reinterpret_cast<const char*>(planted.image.data() + from),
                      static_cast<std::streamsize>(to - from));
            out.flush();
        };
        send(0, FirstWindow);
        for (int wait = 0; wait < 400 && workingFiles() < 2; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        writtenBeforeTheRest = workingFiles();
        send(FirstWindow, planted.image.size());
    });
    Commands::ExtractRequest request;
    request.image = fifo;
    request.folder = folder.Path("out");
    const Commands::ExtractSummary summary = Commands::ExtractImage(request);
    writer.join();
    EXPECT_EQ(writtenBeforeTheRest, 2u);
    ASSERT_EQ(summary.blocks, planted.data.size());
    for (std::size_t i = 0; i < planted.planted.size(); ++i) {
        EXPECT_TRUE(folder.Read("out/" + Commands::BlockFileName(planted.planted[i])) ==
                    planted.data[i])
            << i;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path("out")), {}),
              static_cast<std::ptrdiff_t>(planted.data.size() + 1));
}

TEST(BoundedRebuild, ReadsTheImageOnceInRoundsAndCopiesWhatDidNotChange) {
    const RoundsImage& planted = Planted();
    const Commands::Extraction extraction = Commands::ExtractScanned(planted.image, "disc.img", {});
    Commands::Manifest manifest = extraction.manifest;
    // A table of pointers that straddles the border of two of the planner's rounds is not
    // needed: pointers are read where they start, so one at the very end of a round will do.
    ByteArray image = planted.image;
    const std::uint64_t table = 8 * Mib - 2;
    for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
        const std::uint64_t at = table + 4 * i;
        for (unsigned b = 0; b < 4; ++b) {
            image[at + b] = static_cast<std::uint8_t>(manifest.blocks[i].offset >> (8 * (3 - b)));
        }
        manifest.blocks[i].pointers = {{at, 4, true, 0}};
    }
    manifest.image.sha256 = Commands::Sha256Hex(image);
    std::vector<ByteArray> files = extraction.files;
    files[1].resize(700);                                       // in place, across a border
    files[3] = Samples::Make(Samples::Shape::Random, 4000, 9);  // too large: it moves
    Commands::RebuildOptions options;
    options.free = {{16 * Mib, 16 * Mib + 8192}};

    std::optional<Commands::RebuildPlan> first;
    for (const unsigned workers : {1u, 0u}) {
        SCOPED_TRACE(workers);
        options.workers = workers;
        WatchedInput input(image, static_cast<std::int64_t>(image.size()));
        const Commands::RebuildPlan plan = Commands::PlanRebuild(manifest, input, files, options);
        EXPECT_EQ(input.bytesRead, image.size());
        EXPECT_EQ(input.jumps, 0u);
        EXPECT_LE(input.largestRead, 16 * Mib);
        if (first) {
            EXPECT_EQ(plan.rows, first->rows);
        } else {
            first = plan;
        }
    }
    ASSERT_EQ(first->rows[1].placement, Commands::Placement::InPlace);
    ASSERT_EQ(first->rows[3].placement, Commands::Placement::Moved);

    WatchedInput input(image, static_cast<std::int64_t>(image.size()));
    MemoryOutput out;
    Commands::WriteRebuilt(input, *first, out);
    EXPECT_LE(input.largestRead, Mib);
    ASSERT_EQ(out.bytes.size(), image.size());
    EXPECT_EQ(Commands::UnpackWellFormed(out.bytes, manifest.blocks[1].offset, {}).data, files[1]);
    EXPECT_EQ(Commands::UnpackWellFormed(out.bytes, 16 * Mib, {}).data, files[3]);
    const std::uint64_t pointer3 = table + 12;
    EXPECT_EQ(ByteArray(out.bytes.begin() + static_cast<std::ptrdiff_t>(pointer3),
                        out.bytes.begin() + static_cast<std::ptrdiff_t>(pointer3 + 4)),
              (ByteArray{0x01, 0x00, 0x00, 0x00}));
    // Outside the rooms and the pointer that changed, every byte is the image's.
    ByteArray expected = image;
    for (const Commands::ImagePatch& patch : first->patches) {
        std::copy(patch.bytes.begin(), patch.bytes.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    }
    EXPECT_TRUE(out.bytes == expected);
}

TEST(BoundedImage, AFileCutShortOrGrownWhileReadIsSaidToHaveChanged) {
    ByteArray image(200000, 0);
    const ByteArray data = Samples::Make(Samples::Shape::Text, 3000, 5);
    const ByteArray block = Pack(data);
    std::copy(block.begin(), block.end(), image.begin() + 150000);
    const Commands::Extraction extraction = Commands::ExtractScanned(image, "disc.img", {});
    ASSERT_EQ(extraction.files.size(), 1u);
    const Commands::Manifest list = Commands::ReadManifest(
        R"({"blocks": [{"offset": 150000, "size_header": true, "big_endian": true}]})",
        Commands::ManifestFields::BlockList);

    struct Case {
        const char* name;
        std::size_t delivered;  // of the 200000 bytes the file had when it was opened
    };
    const Case cases[] = {{"CutShortBeforeTheBlock", 100000}, {"GrownAfterOpening", 200000}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const ByteArray now(image.begin(),
                            image.begin() + static_cast<std::ptrdiff_t>(row.delivered));
        // Grown: the file had fewer bytes when it was opened than it has now.
        const std::int64_t opened = row.delivered < image.size() ? 200000 : 150100;
        const std::string expected = Commands::ChangedWhileReadText(
            "/images/disc.img", static_cast<std::uint64_t>(opened), row.delivered);
        const auto run = [&](const std::function<void(Platform::InputStream&)>& command) {
            WatchedInput input(now, opened);
            return MessageOf([&] { command(input); });
        };
        EXPECT_EQ(run([](auto& input) { Commands::ExtractScanned(input, "disc.img", {}); }),
                  expected);
        EXPECT_EQ(run([&](auto& input) { Commands::ExtractListed(input, "disc.img", list); }),
                  expected);
        EXPECT_EQ(run([&](auto& input) {
                      Commands::PlanRebuild(extraction.manifest, input, extraction.files, {});
                  }),
                  expected);
    }
}

// The block files of a folder as rebuild reads them.
class RebuildFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ByteArray image(0x40000, 0);
        for (std::size_t i = 0; i < 8; ++i) {
            const ByteArray block = Pack(
                Samples::Make(Samples::Shape::Text, 2000 + 100 * i, static_cast<std::uint32_t>(i)));
            std::copy(block.begin(), block.end(),
                      image.begin() + static_cast<std::ptrdiff_t>(0x1000 + 0x4000 * i));
        }
        imagePath = folder.Write("disc.img", image);
        extraction = Commands::ExtractScanned(image, imagePath, {});
        ASSERT_EQ(extraction.files.size(), 8u);
        Commands::WriteExtraction(extraction, folder.Path("blocks"),
                                  Platform::ExistingTarget::Keep);
    }

    std::string BlockFile(std::size_t i) const {
        return "blocks/" + extraction.manifest.blocks[i].file;
    }

    std::string Rebuild(const std::string& output, bool dryRun = false) const {
        try {
            Commands::RebuildFromFolder(imagePath, folder.Path("blocks"), output, {},
                                        Platform::ExistingTarget::Keep, dryRun);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "(nothing thrown)";
    }

    TestSupport::TemporaryFolder folder;
    std::string imagePath;
    Commands::Extraction extraction;
};

TEST_F(RebuildFolder, NamesEveryBlockWhoseFileIsOverTheBlockLimit) {
    folder.Write(BlockFile(2), Samples::Make(Samples::Shape::Text, 70000, 1));
    folder.Write(BlockFile(6), Samples::Make(Samples::Shape::Text, 65536, 2));
    const std::string message = Rebuild(folder.Path("new.img"), true);
    const std::string start = "Cannot rebuild the image: 2 blocks cannot be put back\n  " +
                              Commands::BlockName(2, extraction.manifest.blocks[2].offset) +
                              ": its file of 70000 bytes cannot be packed: ";
    EXPECT_EQ(message.substr(0, start.size()), start) << message;
    EXPECT_NE(message.find("\n  " + Commands::BlockName(6, extraction.manifest.blocks[6].offset) +
                           ": its file of 65536 bytes cannot be packed: "),
              std::string::npos)
        << message;
}

TEST_F(RebuildFolder, RefusesAFifoAmongTheBlockFilesWithoutWaiting) {
    const std::string fifo = folder.Path(BlockFile(4));
    ASSERT_EQ(std::remove(fifo.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Rebuild(folder.Path("new.img")),
              "Cannot open file \"" + fifo + "\". It is not a regular file");
    EXPECT_FALSE(folder.Names().contains("new.img"));
}

TEST_F(RebuildFolder, TakesAnImageFromAStreamWhichItCannotReadTwice) {
    const std::string fifo = folder.Path("image.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ByteArray image = folder.Read("disc.img");
    std::jthread writer([&] {
        std::ofstream(fifo, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    });
    Commands::RebuildFromFolder(fifo, folder.Path("blocks"), folder.Path("new.img"), {},
                                Platform::ExistingTarget::Keep, false);
    EXPECT_TRUE(folder.Read("new.img") == image);
}

TEST_F(RebuildFolder, RefusesAStreamLongerThanTheManifestsImageWithoutReadingItAll) {
    // /dev/zero never ends: it is read one byte past the image the manifest records, no further.
    const std::string message = [&] {
        try {
            Commands::RebuildFromFolder("/dev/zero", folder.Path("blocks"), folder.Path("new.img"),
                                        {}, Platform::ExistingTarget::Keep, false);
        } catch (const Commands::CommandError& failure) {
            return std::string(failure.what());
        }
        return std::string("(nothing thrown)");
    }();
    EXPECT_EQ(message,
              "The image does not match the manifest, which belongs to another image: "
              "the image has more than 262144 bytes, the manifest's \"disc.img\" has "
              "262144 bytes and SHA-256 " +
                  extraction.manifest.image.sha256);
    EXPECT_FALSE(folder.Names().contains("new.img"));
}

TEST_F(RebuildFolder, RefusesAnOutputItCannotWriteBeforeItReadsAnything) {
    // With no manifest to read, only a refusal of the output that comes first names the output.
    ASSERT_EQ(std::remove(folder.Path("blocks/manifest.json").c_str()), 0);
    const std::string message = Rebuild("/nonexistent/new.img");
    EXPECT_EQ(message.substr(0, 36), "Cannot create file \"/nonexistent/new") << message;
    EXPECT_EQ(Rebuild(imagePath).substr(0, 12), "The output \"");
}

}  // namespace
