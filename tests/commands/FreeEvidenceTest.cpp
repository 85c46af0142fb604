// Fails when --free auto offers bytes that nothing shows free: zeros inside files nobody
// identified (a real program of this machine, cut to size, with its own runs of zeros), zeros that
// touch such a file, or the rows beside a table; when a range it offers does not say what shows
// it free; when a rebuild short of space does not say how much it needed and found and which runs
// a user could name; or when the room a block moved out of is not offered to the others, filled
// around what took it and warned of.
#include "commands/common/PackedBlock.h"
#include "commands/common/Sentences.h"
#include "commands/extract/Extract.h"
#include "commands/rebuild/Rebuild.h"
#include "commands/rebuild/RebuildReport.h"
#include "tests/commands/MessageOf.h"
#include "tests/support/MemoryOutput.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using Commands::FreeRange;
using LZSS::ByteArray;
using TestSupport::MessageOf;

constexpr std::uint64_t Sector = 0x800;
constexpr std::uint64_t TableAt = 0x40;
// A row of the file table: the block's offset (4 bytes), unpacked size (2), packed length (2),
// little-endian.
constexpr std::uint64_t Row = 8;

ByteArray ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes of a program of this machine with a run of at least 1 KiB of zeros inside (its longest),
// 4 KiB of the file on either side of it, cut where the file's bytes are not zero.
ByteArray ForeignFile() {
    for (const char* path : {"/usr/bin/ls", "/proc/self/exe"}) {
        const ByteArray file = ReadFile(path);
        std::size_t bestAt = 0;
        std::size_t bestLength = 0;
        for (std::size_t at = 0; at < file.size();) {
            std::size_t end = at;
            while (end < file.size() && file[end] == 0) {
                ++end;
            }
            if (end - at > bestLength && at >= 4096 && file.size() - end >= 4096) {
                bestAt = at;
                bestLength = end - at;
            }
            at = end + 1;
        }
        if (bestLength >= 1024) {
            std::size_t from = bestAt - 4096;
            std::size_t to = bestAt + bestLength + 4096;
            while (file[from] == 0) {
                ++from;
            }
            while (file[to - 1] == 0) {
                --to;
            }
            return {file.begin() + static_cast<std::ptrdiff_t>(from),
                    file.begin() + static_cast<std::ptrdiff_t>(to)};
        }
    }
    return {};
}

// The longest run of zeros in bytes, as [start, end).
FreeRange LongestZeros(const ByteArray& bytes) {
    FreeRange best;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] == 0) {
            ++end;
        }
        if (end - at > best.end - best.start) {
            best = {at, end};
        }
        at = end + 1;
    }
    return best;
}

void Put(ByteArray& bytes, std::uint64_t at, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// An archive as a game keeps one: a file table in sector 0, then at sector starts block 0, block
// 1, a program (A) of this machine, block 2, another file (B: the program, 96 KiB of zeros, the
// program again), block 3 and zeros up to the end. Zeros pad each file to its sector.
class ForeignFiles : public ::testing::Test {
protected:
    static constexpr std::size_t Blocks = 4;

    void SetUp() override { Make(16 << 10); }

    // With programAtEnd, the last bytes of a program of this machine, which end with zeros of its
    // own, follow block 3 before the zeros of the tail.
    void Make(std::uint64_t tail, bool programAtEnd = false) {
        const ByteArray foreign = ForeignFile();
        ASSERT_FALSE(foreign.empty()) << "no program of this machine has a run of 1 KiB of zeros";
        const std::size_t sizes[Blocks] = {1500, 3000, 2200, 2600};
        image.assign(Sector, 0);
        Commands::Manifest list;
        const auto padToSector = [&] {
            image.resize((image.size() + Sector - 1) / Sector * Sector, 0);
        };
        const auto append = [&](const ByteArray& bytes) {
            const std::uint64_t at = image.size();
            image.insert(image.end(), bytes.begin(), bytes.end());
            return at;
        };
        for (std::size_t b = 0; b < Blocks; ++b) {
            if (b == 2) {
                foreignA = {append(foreign), 0};
                foreignA.end = image.size();
                padToSector();
            }
            if (b == 3) {
                foreignB = {append(foreign), 0};
                longRun = {append(ByteArray(96 << 10, 0)), 0};
                longRun.end = image.size();
                append(foreign);
                foreignB.end = image.size();
                padToSector();
            }
            const ByteArray data =
                Samples::Make(Samples::Shape::Text, sizes[b], 70 + static_cast<std::uint32_t>(b));
            const ByteArray packed = Commands::PackVerified(data, {}, false);
            offsets[b] = append(packed);
            ends[b] = image.size();
            padToSector();
            Commands::ManifestBlock block;
            block.offset = offsets[b];
            block.size = Commands::NotGiven;
            block.packed = Commands::NotGiven;
            const std::uint64_t row = TableAt + b * Row;
            block.pointers = {{row, 4, false, 0, 1}};
            block.fields = {{row + 4, 2, false, Commands::FieldHolds::Size},
                            {row + 6, 2, false, Commands::FieldHolds::Packed}};
            list.blocks.push_back(block);
            Put(image, row, offsets[b], 4);
            Put(image, row + 4, data.size(), 2);
            Put(image, row + 6, packed.size(), 2);
        }
        if (programAtEnd) {
            const ByteArray program = ReadFile("/proc/self/exe");
            ASSERT_GT(program.size(), 4096u);
            ASSERT_EQ(program.back(), 0);
            append(ByteArray(program.end() - 4096, program.end()));
            programEnd = image.size();
        }
        image.resize(image.size() + tail, 0);
        const Commands::Extraction extraction = Commands::ExtractListed(image, "archive.img", list);
        manifest = extraction.manifest;
        files = extraction.files;
        // Every byte from the end of block 1 to the start of block 3 lies in or beside a file
        // nobody identified, or between those files and a block.
        unidentified = {ends[1], offsets[3]};
    }

    void Grow(std::size_t b, Samples::Shape shape, std::size_t more) {
        const ByteArray added = Samples::Make(shape, more, 90 + static_cast<std::uint32_t>(b));
        files[b].insert(files[b].end(), added.begin(), added.end());
    }

    std::uint64_t PackedLength(std::size_t b) const {
        return Commands::PackVerified(files[b], {}, false).size();
    }

    static Commands::RebuildOptions FreeAuto(std::uint64_t least = Commands::DefaultFreeMin) {
        Commands::RebuildOptions options;
        options.freeAuto = true;
        options.freeMin = least;
        return options;
    }

    // The longest run of zeros inside program A, in the image.
    FreeRange ProgramRun() const {
        const FreeRange run =
            LongestZeros(ByteArray(image.begin() + static_cast<std::ptrdiff_t>(foreignA.start),
                                   image.begin() + static_cast<std::ptrdiff_t>(foreignA.end)));
        return {foreignA.start + run.start, foreignA.start + run.end};
    }

    std::string Name(std::size_t b) const { return Commands::BlockName(b, offsets[b]); }

    ByteArray image;
    Commands::Manifest manifest;
    std::vector<ByteArray> files;
    std::uint64_t offsets[Blocks] = {};
    std::uint64_t ends[Blocks] = {};
    FreeRange foreignA;
    FreeRange foreignB;
    FreeRange longRun;  // B's 96 KiB of zeros
    FreeRange unidentified;
    std::uint64_t programEnd = 0;  // with programAtEnd
};

TEST_F(ForeignFiles, FreeAutoOffersOnlyWhatTheImageShowsFreeEachWithItsEvidence) {
    const FreeRange programRun = ProgramRun();
    ASSERT_GE(programRun.end - programRun.start, 1024u);
    // Block 1 outgrows its room and moves; the smallest free space that holds it would be a run
    // of zeros in the program, were that taken.
    Grow(1, Samples::Shape::Random, 1200);
    const std::uint64_t grown = PackedLength(1);
    // The pointer rows end at 0x60; the row after them is kept clear.
    const std::uint64_t afterTable = TableAt + Blocks * Row + Row;
    const struct {
        std::uint64_t start;
        std::uint64_t end;
        std::string evidence;
    } expected[] = {
        {afterTable, offsets[0],
         "between the table ending at " + Commands::HexOffset(TableAt + Blocks * Row) + " and " +
             Name(0)},
        {ends[0], offsets[1], "between " + Name(0) + " and " + Name(1)},
        {offsets[1], ends[1], "the old room of " + Name(1)},
        {ends[3], image.size(), "the image's tail"},
    };
    // With a least length one over block 1's room, that room is not offered.
    for (const std::uint64_t least : {Commands::DefaultFreeMin, ends[1] - offsets[1] + 1}) {
        SCOPED_TRACE(least);
        const Commands::RebuildPlan plan =
            Commands::PlanRebuild(manifest, image, files, FreeAuto(least));
        std::size_t next = 0;
        for (const auto& range : expected) {
            if (range.end - range.start < least) {
                continue;
            }
            ASSERT_LT(next, plan.free.size());
            const Commands::FreeSpaceUse& use = plan.free[next++];
            EXPECT_EQ(use.start, range.start);
            EXPECT_EQ(use.end, range.end);
            EXPECT_TRUE(use.found);
            EXPECT_EQ(use.evidence, range.evidence);
        }
        EXPECT_EQ(next, plan.free.size());
        for (const Commands::FreeSpaceUse& use : plan.free) {
            EXPECT_TRUE(use.end <= unidentified.start || use.start >= unidentified.end)
                << Commands::HexOffset(use.start) << ":" << Commands::HexOffset(use.end);
        }
        EXPECT_EQ(plan.rows[1].movedTo, ends[3]);
        // The dry run's table shows each range with its evidence.
        const std::string table = Commands::RebuildTable(plan);
        EXPECT_NE(
            table.find("free   " + Commands::HexOffset(ends[3]) + ":" +
                       Commands::HexOffset(image.size()) + " (found), " +
                       Commands::ByteCount(grown) + " of " +
                       Commands::ByteCount(image.size() - ends[3]) + " used: the image's tail\n"),
            std::string::npos)
            << table;
        // The files nobody identified are as they were.
        TestSupport::MemoryOutput out;
        Commands::WriteRebuilt(image, plan, out);
        ASSERT_EQ(out.bytes.size(), image.size());
        EXPECT_TRUE(
            std::equal(image.begin() + static_cast<std::ptrdiff_t>(unidentified.start),
                       image.begin() + static_cast<std::ptrdiff_t>(unidentified.end),
                       out.bytes.begin() + static_cast<std::ptrdiff_t>(unidentified.start)));
        const auto written = Platform::ReadMemory("new.img", out.bytes);
        EXPECT_NO_THROW(Commands::CheckRebuilt(plan, *written, files));
    }
}

TEST_F(ForeignFiles, TheTailAfterAFileNobodyIdentifiedStartsPastTheZerosThatEndIt) {
    Make(16 << 10, true);
    Grow(1, Samples::Shape::Random, 1200);
    const Commands::RebuildPlan plan = Commands::PlanRebuild(manifest, image, files, FreeAuto());
    ASSERT_FALSE(plan.free.empty());
    const Commands::FreeSpaceUse& tail = plan.free.back();
    EXPECT_EQ(tail.evidence, "the image's tail");
    // The program's own zeros are left to it: the tail starts at the next sector, where the
    // image's files (as its blocks) start.
    EXPECT_EQ(tail.start, (programEnd + Sector - 1) / Sector * Sector);
    EXPECT_EQ(tail.end, image.size());
    EXPECT_EQ(plan.rows[1].movedTo, tail.start);
}

TEST_F(ForeignFiles, TooLittleRoomSaysWhatWasNeededAndFoundAndWhichRunsAUserCouldName) {
    Make(2 << 10);
    // Larger than the tail and every stretch between blocks, smaller than the program's zeros.
    Grow(3, Samples::Shape::Random, 5000);
    const std::uint64_t grown = PackedLength(3);
    const std::string message =
        MessageOf([&] { Commands::PlanRebuild(manifest, image, files, FreeAuto()); });
    const std::uint64_t room = ends[3] - offsets[3];
    // The free ranges: after the table, between blocks 0 and 1, the old room of block 3, the tail.
    const std::uint64_t afterTable = TableAt + Blocks * Row + Row;
    const std::uint64_t left =
        (offsets[0] - afterTable) + (offsets[1] - ends[0]) + room + (image.size() - ends[3]);
    const std::string said[] = {
        "Cannot rebuild the image: 1 block cannot be put back\n  " + Name(3) +
            ": the new block of " + Commands::ByteCount(grown) + " is over its room of " +
            Commands::ByteCount(room) + " by " + Commands::ByteCount(grown - room) +
            ", and no free range has " + Commands::ByteCount(grown) + " left\n",
        "\n  The block that found no room needs " + Commands::ByteCount(grown) +
            "; the free space has " + Commands::ByteCount(left) +
            " left in 4 ranges, the largest " +
            Commands::ByteCount(std::max(image.size() - ends[3], offsets[0] - afterTable)) + "\n",
        "\n  Runs of padding that --free auto does not take, which --free START:END may give once "
        "nothing is known to use them:\n    " +
            Commands::HexOffset(longRun.start) + ":" + Commands::HexOffset(longRun.end) +
            " (98304 bytes, among bytes nobody identified)\n    ",
    };
    for (const std::string& part : said) {
        EXPECT_NE(message.find(part), std::string::npos) << part << "\n---\n" << message;
    }
    // The program's own runs of zeros come next, longest first.
    const FreeRange programRun = ProgramRun();
    EXPECT_NE(message.find(Commands::HexOffset(programRun.start) + ":" +
                           Commands::HexOffset(programRun.end) + " (" +
                           Commands::ByteCount(programRun.end - programRun.start) +
                           ", among bytes nobody identified)"),
              std::string::npos)
        << message;
}

TEST_F(ForeignFiles, TheRoomABlockMovedOutOfTakesAnotherFilledAroundIt) {
    // Block 1 outgrows its room for the tail; block 0 outgrows its own, and block 1's old room is
    // the free space with the least left that holds it.
    Grow(1, Samples::Shape::Random, 1500);
    Grow(0, Samples::Shape::Text, 900);
    const std::uint64_t grown0 = PackedLength(0);
    const std::uint64_t room1 = ends[1] - offsets[1];
    ASSERT_GT(grown0, ends[0] - offsets[0]);
    ASSERT_LE(grown0, room1);
    ASSERT_LT(room1, offsets[1] - ends[0]);
    Commands::RebuildOptions options = FreeAuto();
    options.fill = 0xEE;
    const Commands::RebuildPlan plan = Commands::PlanRebuild(manifest, image, files, options);
    EXPECT_EQ(plan.rows[0].movedTo, offsets[1]);
    EXPECT_EQ(plan.rows[1].movedTo, ends[3]);
    TestSupport::MemoryOutput out;
    Commands::WriteRebuilt(image, plan, out);
    const auto written = Platform::ReadMemory("new.img", out.bytes);
    EXPECT_NO_THROW(Commands::CheckRebuilt(plan, *written, files));
    // Block 0's old room is filled whole; block 1's after block 0, which took its start.
    const auto filled = [&](std::uint64_t from, std::uint64_t to) {
        return std::all_of(out.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           out.bytes.begin() + static_cast<std::ptrdiff_t>(to),
                           [](std::uint8_t byte) { return byte == 0xEE; });
    };
    EXPECT_TRUE(filled(offsets[0], ends[0]));
    EXPECT_TRUE(filled(offsets[1] + grown0, ends[1]));
    ASSERT_EQ(plan.warnings.size(), 2u);
    EXPECT_EQ(plan.warnings[1].kind, Commands::WarningKind::OldRoomTaken);
    EXPECT_EQ(plan.warnings[1].text,
              Name(1) + ": moved to " + Commands::HexOffset(ends[3]) +
                  "; other blocks moved into its old room, so a pointer the manifest does not "
                  "list finds other data there");
    // Patches never overlap: each starts where the one before ends or later.
    for (std::size_t p = 1; p < plan.patches.size(); ++p) {
        EXPECT_GE(plan.patches[p].offset,
                  plan.patches[p - 1].offset + plan.patches[p - 1].bytes.size());
    }
}

}  // namespace
