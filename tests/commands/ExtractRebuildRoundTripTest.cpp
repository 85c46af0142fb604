// Fails when extract misses a block or writes other data than the block holds, a rebuild without
// edits changes a byte, an edited block changes bytes outside its room, a block that does not fit
// is let through or not named with its excess, a moved block's pointer is not rewritten, a
// faulty free range, pointer or foreign manifest is accepted, a list is taken by extract that
// rebuild would refuse, the report repeats a kind of warning for every block, or the folder steps
// leave files behind, replace the folder instead of writing into it, overwrite one without being
// told to or leave it half changed after a failure.
#include "commands/common/PackedBlock.h"
#include "commands/extract/Extract.h"
#include "commands/image/Digest.h"
#include "commands/rebuild/Rebuild.h"
#include "commands/rebuild/RebuildReport.h"
#include "platform/Failures.h"
#include "tests/commands/MessageOf.h"
#include "tests/support/GameImage.h"
#include "tests/support/MemoryOutput.h"
#include "tests/support/SampleData.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using LZSS::ByteArray;
using TestSupport::MemoryOutput;
using TestSupport::TemporaryFolder;

// Blocks are planted with the verified pack, which proves each one unpacks to its data.
ByteArray Pack(const ByteArray& data, bool noSizeHeader = false, bool bigEndian = true) {
    return Commands::PackVerified(data, {noSizeHeader, bigEndian, 0}, false);
}

// Runs a finished plan into memory, so that a test can compare whole images without touching a
// file. The plan must have been made for this same image, because the image is read again here for
// the bytes the plan leaves alone.
ByteArray Rebuilt(const ByteArray& image, const Commands::RebuildPlan& plan) {
    MemoryOutput out;
    Commands::WriteRebuilt(image, plan, out);
    return out.bytes;
}

// The offsets at which two images of one size differ.
std::vector<std::size_t> Differences(const ByteArray& a, const ByteArray& b) {
    // The loop runs over the length of a and indexes b with it, so b must have at least as many
    // bytes as a. Offsets come out in rising order, and equal images give an empty list.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            at.push_back(i);
        }
    }
    return at;
}

// Writes the lowest byte first, as the pointer table holds its entries: 0x000E1000 becomes 00 10
// 0E 00. The cast keeps the low 8 bits of each shifted value. The four bytes from at on must lie
// inside the array, which is not made longer.
void Put32LittleEndian(ByteArray& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

using TestSupport::MessageOf;

// A data image as a game keeps one: a table of 4-byte little-endian pointers, dozens of blocks
// of every kind of data among noise, zeros and text, and zeros at the end that nothing uses.
class GameImage : public ::testing::Test {
protected:
    // The tests spell out offsets that follow from this layout, so changing a number here breaks
    // their expected messages. Block 1 lies at 0x6000 and block 5 at 0x1A000, four steps of 0x5000
    // further on. The image has 0x100000 bytes, which the messages show as 1048576.
    static constexpr TestSupport::EvenGameLayout Layout{1 << 20, 0x5000, 0xE0000, 40, 100};
    static constexpr std::size_t Size = Layout.size;
    static constexpr std::size_t BlockCount = Layout.blocks;
    // The table starts at 0x40 with 4 bytes for each block, so the pointer of block 5 is at 0x40 +
    // 5 * 4 = 0x54 and that of the last block, 39, at 0x40 + 39 * 4 = 0xDC.
    static constexpr std::uint64_t TableOffset = Layout.TableOffset;
    // From here to the end lie 0x100000 - 0xE0000 = 0x20000 bytes of zeros, which the tests offer
    // as free range to blocks that have to move.
    static constexpr std::uint64_t FreeStart = Layout.freeStart;

    static std::uint64_t OffsetOf(std::size_t block) { return Layout.OffsetOf(block); }
    static std::uint64_t PointerAt(std::size_t block) { return Layout.PointerAt(block); }

    // GoogleTest makes a new fixture for each test, so a test may change the image, the manifest
    // and the files without putting them back.
    void SetUp() override {
        const TestSupport::GameImage game =
            TestSupport::MakeEvenGameImage(Layout, Samples::ImageBackground(Size));
        image = game.bytes;
        // The lists are filled in the order of the blocks in the image. The same index therefore
        // means the same block in data, packed, manifest.blocks and files.
        for (const TestSupport::GameBlock& block : game.blocks) {
            data.push_back(block.data);
            packed.push_back(block.packed);
        }
        // The extraction is kept as it was returned, beside the copies below that tests edit. Its
        // full path matters too: the manifest is expected to record just the last part,
        // "game.img".
        extraction = Commands::ExtractScanned(image, "/games/game.img", {});
        manifest = extraction.manifest;
        for (std::size_t i = 0; i < manifest.blocks.size(); ++i) {
            // A scan records no pointers, and a block without one cannot be moved. The fields are
            // the pointer's own offset, its width in bytes, whether it is big-endian, and the base
            // that is subtracted from the block's offset to give the value it holds.
            manifest.blocks[i].pointers = {{PointerAt(i), 4, false, 0, 1}};
        }
        files = extraction.files;
    }

    // Plans from the fixture's present state, so a test first edits files, manifest or image and
    // then calls this. A refused rebuild throws from here, before there is any output, which is
    // why tests of refusals need to call nothing further.
    Commands::RebuildPlan Plan(const Commands::RebuildOptions& options = {}) const {
        return Commands::PlanRebuild(manifest, image, files, options);
    }

    // Data that packs to more than the block's room.
    ByteArray Grown(std::size_t block) const {
        // Random bytes hardly shrink when packed. With 300 bytes more than the old packed length,
        // packing would have to save 300 bytes before the result fitted into the old room again.
        return Samples::Make(Samples::Shape::Random, packed[block] + 300, 7);
    }

    ByteArray image;
    std::vector<ByteArray> data;
    // The packed length of each block as planted, which is also its room: the bytes a rebuilt
    // block may take up without moving.
    std::vector<std::size_t> packed;
    Commands::Extraction extraction;
    Commands::Manifest manifest;  // the extraction's, with each block's pointer added
    std::vector<ByteArray> files;
};

// ---- Extracting

TEST_F(GameImage, ExtractFindsEveryBlockWithItsExactDataAndAManifestThatReadsBack) {
    EXPECT_EQ(extraction.manifest.image,
              (Commands::ManifestImage{"game.img", Size, Commands::Sha256Hex(image)}));
    // These two checks stop the test when a count is wrong, since the loop below indexes both
    // lists up to BlockCount.
    ASSERT_EQ(extraction.manifest.blocks.size(), BlockCount);
    ASSERT_EQ(extraction.files.size(), BlockCount);
    for (std::size_t i = 0; i < BlockCount; ++i) {
        SCOPED_TRACE(i);
        const Commands::ManifestBlock& block = extraction.manifest.blocks[i];
        EXPECT_EQ(block.offset, OffsetOf(i));
        EXPECT_TRUE(block.sizeHeader);
        EXPECT_TRUE(block.bigEndian);
        EXPECT_EQ(block.size, data[i].size());
        EXPECT_EQ(block.packed, packed[i]);
        EXPECT_EQ(block.file, Commands::BlockFileName(OffsetOf(i)));
        EXPECT_EQ(block.sha256, Commands::Sha256Hex(data[i]));
        EXPECT_TRUE(block.pointers.empty());
        EXPECT_EQ(extraction.files[i], data[i]);
    }
    // The fixture's manifest is written here, not the extraction's, so that the pointers too must
    // survive writing and reading back.
    const std::string text = Commands::WriteManifest(manifest);
    EXPECT_EQ(Commands::ReadManifest(text, Commands::ManifestFields::Complete), manifest);
}

TEST_F(GameImage, ExtractFromAListRefusesWhatIsNoWellFormedBlock) {
    Commands::Manifest list;
    // Messages count blocks by their place in the list, not in the image: block 3 of the image is
    // "block 1" here, because it is the second entry.
    list.blocks = {extraction.manifest.blocks[2], extraction.manifest.blocks[3]};
    list.blocks[1].offset = FreeStart;  // zeros: a stream offset field of 0
    EXPECT_EQ(MessageOf([&] { Commands::ExtractListed(image, "game.img", list); }),
              "block 1 (offset 0x000E0000): the block is not well formed: the stream offset "
              "field holds 0, below the least value 2 (byte 2)");
    // The image ends at 0x100000, so this is the first offset outside it. A check that let the
    // offset equal the size would go on to read past the end.
    list.blocks[1].offset = Size;
    EXPECT_EQ(MessageOf([&] { Commands::ExtractListed(image, "game.img", list); }),
              "block 1 (offset 0x00100000): the offset lies at or past the end of the image, "
              "which has 1048576 bytes");
}

TEST_F(GameImage, ExtractFromAListRefusesWhatRebuildWouldRefuse) {
    Commands::Manifest list;
    list.blocks = {extraction.manifest.blocks[2], extraction.manifest.blocks[3]};
    // Gives the first listed block the 4 bytes 0x48 to 0x4B as its pointer. The faults below move
    // this pointer, or lay a second one over its last two bytes, 0x4A and 0x4B.
    list.blocks[0].pointers = {{PointerAt(2), 4, false, 0}};
    const std::string block0 = Commands::BlockName(0, OffsetOf(2));
    const std::string block1 = Commands::BlockName(1, OffsetOf(3));
    // One way to spoil a good list, with the full message expected for it. The other image among
    // the cases has the right size, so the hash alone has to tell it apart.
    struct ListFault {
        const char* name;
        std::function<void(Commands::Manifest&)> change;
        std::string message;
    };
    // clang-format off
    const ListFault faults[] = {
        {"PointerPastTheEnd", [](auto& l) { l.blocks[0].pointers[0].offset = 99999999; },
         block0 + ", pointer 0 (offset 0x05F5E0FF): the pointer reaches past the end of the image, "
         "which has 1048576 bytes"},
        {"PointerInsideABlock", [](auto& l) { l.blocks[0].pointers[0].offset = OffsetOf(3) + 8; },
         block0 + ", pointer 0 (offset " + Commands::HexOffset(OffsetOf(3) + 8) +
             "): the pointer overlaps " + block1},
        {"PointersOverlapping", [](auto& l) { l.blocks[1].pointers = {{PointerAt(2) + 2, 2, true, 0}}; },
         block1 + ", pointer 0 (offset 0x0000004A): the pointer overlaps " + block0 +
             ", pointer 0 (offset 0x00000048)"},
        {"WrongPacked", [&](auto& l) { l.blocks[1].packed = static_cast<std::uint32_t>(packed[3] - 1); },
         block1 + ": \"packed\" is " + std::to_string(packed[3] - 1) +
             ", but the block in the image is " + std::to_string(packed[3]) + " bytes long"},
        {"WrongSizeWithSizeHeader", [](auto& l) { l.blocks[1].size = 1; },
         block1 + ": \"size\" is 1, but the block in the image unpacks to " +
             std::to_string(data[3].size()) + " bytes"},
        {"AnotherImage", [](auto& l) { l.image = {"other.img", Size, std::string(64, '0')}; },
         "The image does not match the manifest, which belongs to another image: the image has "
         "1048576 bytes and SHA-256 " + Commands::Sha256Hex(image) + ", the manifest's "
         "\"other.img\" has 1048576 bytes and SHA-256 " + std::string(64, '0')},
    };
    // clang-format on
    for (const ListFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // Each fault is made in a fresh copy. Otherwise the faults would add up, and a later case
        // could be answered with the message of an earlier one.
        Commands::Manifest changed = list;
        fault.change(changed);
        EXPECT_EQ(MessageOf([&] { Commands::ExtractListed(image, "game.img", changed); }),
                  fault.message);
    }
    // What it takes, with its image named, lengths given and pointers, rebuild takes unchanged.
    list.image = extraction.manifest.image;
    // The positive side of the cases above: a list that extract accepts must give a manifest that
    // rebuild accepts as well, and with unedited files the result must equal the image byte for
    // byte.
    const Commands::Extraction listed = Commands::ExtractListed(image, "game.img", list);
    EXPECT_EQ(Rebuilt(image, Commands::PlanRebuild(listed.manifest, image, listed.files, {})),
              image);
}

TEST_F(GameImage, StandardInputIsRecordedAsAnImageWithoutName) {
    // The path "-" stands for standard input, which has no file name to record, so the name stays
    // empty instead of becoming "-".
    EXPECT_EQ(Commands::ExtractScanned(image, "-", {}).manifest.image.name, "");
}

// ---- Rebuilding

TEST_F(GameImage, RebuildWithoutEditsGivesTheImageItself) {
    // Runs once without a fill byte and once with one. Filling concerns rooms that an edit has
    // freed, so with no edits a fill byte must not change anything, not even in the free range
    // that is offered.
    for (const std::optional<std::uint8_t> fill :
         {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{0xFF}}) {
        SCOPED_TRACE(fill ? "filled" : "kept");
        const Commands::RebuildPlan plan = Plan({false, {{FreeStart, Size}}, fill});
        // No patches means that nothing at all is to be written over the image. Had the unedited
        // blocks been packed anew, they could have come out with other bytes that unpack to the
        // same data.
        EXPECT_TRUE(plan.patches.empty());
        ASSERT_EQ(plan.rows.size(), BlockCount);
        for (const Commands::RebuildRow& row : plan.rows) {
            EXPECT_EQ(row.placement, Commands::Placement::Unchanged);
            EXPECT_EQ(row.newPacked, row.oldPacked);
        }
        EXPECT_EQ(Rebuilt(image, plan), image);
    }
}

TEST_F(GameImage, ABlockEditedSmallerGoesInPlaceAndNothingOutsideItsRoomChanges) {
    constexpr std::size_t Edited = 7;
    const std::uint64_t offset = OffsetOf(Edited);
    // Half of the data makes the packed block shorter than its room, so bytes of the old block are
    // left over behind the new one.
    files[Edited].resize(files[Edited].size() / 2);
    for (const std::optional<std::uint8_t> fill :
         {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{0xEE}}) {
        SCOPED_TRACE(fill ? "filled" : "kept");
        const Commands::RebuildPlan plan = Plan({false, {}, fill});
        // Packs the edited data the same way the rebuild is expected to, which gives the new
        // packed length for the row. The row holds the old and new packed lengths first and then
        // the old and new unpacked sizes; the last two fields, where it moved to and the pointers
        // rewritten, stay empty for a block that keeps its place.
        const ByteArray newBlock = Pack(files[Edited]);
        EXPECT_EQ(plan.rows[Edited],
                  (Commands::RebuildRow{Edited,
                                        offset,
                                        static_cast<std::uint32_t>(packed[Edited]),
                                        static_cast<std::uint32_t>(newBlock.size()),
                                        static_cast<std::uint32_t>(data[Edited].size()),
                                        static_cast<std::uint32_t>(files[Edited].size()),
                                        Commands::Placement::InPlace,
                                        {},
                                        {}}));
        const ByteArray out = Rebuilt(image, plan);
        // Must come before the comparison, which walks one image and indexes the other with the
        // same offset.
        ASSERT_EQ(out.size(), image.size());
        for (const std::size_t at : Differences(out, image)) {
            // The room is the half-open range from the block's offset to offset + packed. A
            // changed byte at the very end of that range would already belong to what follows the
            // block.
            ASSERT_GE(at, offset);
            ASSERT_LT(at, offset + packed[Edited]);
        }
        EXPECT_EQ(Commands::UnpackWellFormed(out, offset, {}).data, files[Edited]);
        // Looks at the rest of the room behind the shorter block. With a fill byte each of these
        // bytes must be 0xEE; without one they must still be what the image held there, the tail
        // of the old block.
        for (std::size_t at = offset + newBlock.size(); at < offset + packed[Edited]; ++at) {
            ASSERT_EQ(out[at], fill.value_or(image[at]));
        }
    }
}

TEST_F(GameImage, BlocksGrownPastTheirRoomAreRefusedEachNamedWithItsExcess) {
    files[5] = Grown(5);
    files[12] = Grown(12);
    // Packs with the default options to learn the lengths that the refusal must quote, as random
    // data gives no round number to write down here.
    const std::size_t grown5 = Commands::PackVerified(files[5], {}, false).size();
    const std::size_t grown12 = Commands::PackVerified(files[12], {}, false).size();
    // Builds the part of the message that both refusals share. The excess is the new length less
    // the room: 1,300 bytes for a room of 1,000 would be over by 300.
    const auto over = [&](std::size_t block, std::size_t length) {
        return Commands::BlockName(block, OffsetOf(block)) + ": the new block of " +
               std::to_string(length) + " bytes is over its room of " +
               std::to_string(packed[block]) + " bytes by " +
               std::to_string(length - packed[block]) + " bytes";
    };
    // No free range is given, so neither block has anywhere to go. Both must be named in one
    // message, so that a user can mend all the blocks in one go instead of meeting them one at a
    // time.
    EXPECT_EQ(MessageOf([&] { Plan(); }),
              "Cannot rebuild the image: 2 blocks cannot be put back\n  " + over(5, grown5) +
                  "; free space to move it to is needed, or --best may make it smaller\n  " +
                  over(12, grown12) +
                  "; free space to move it to is needed, or --best may make it smaller");
    // The range holds block 5 with 10 bytes to spare. Once that block, the larger of the two, has
    // been placed, block 12 no longer fits, and the message must name it alone.
    const std::uint64_t roomForOne = FreeStart + grown5 + 10;
    EXPECT_EQ(MessageOf([&] {
                  Plan({false, {{FreeStart, roomForOne}}, {}});
              }),
              "Cannot rebuild the image: 1 block cannot be put back\n  " + over(12, grown12) +
                  ", and no free range has " + std::to_string(grown12) + " bytes left");
}

TEST_F(GameImage, AGrownBlockMovesIntoFreeSpaceAndItsPointerIsRewritten) {
    files[5] = Grown(5);
    files[12] = Grown(12);
    const std::size_t grown5 = Commands::PackVerified(files[5], {}, false).size();
    const std::size_t grown12 = Commands::PackVerified(files[12], {}, false).size();
    // Two ranges, the one lower in the image too small for either block. The largest block is
    // placed first (block 5 grew larger than block 12), each into the range with the least space
    // left that holds it: both go into the large range, one after the other from its first byte.
    ASSERT_GT(grown5, grown12);
    const Commands::FreeRange tooSmall{FreeStart, FreeStart + 100};
    const Commands::FreeRange large{FreeStart + 0x1000, Size};
    for (const std::optional<std::uint8_t> fill :
         {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{0}}) {
        SCOPED_TRACE(fill ? "filled" : "kept");
        // The ranges are passed with the higher one first, so the choice of range cannot depend on
        // their being given in the order of the image.
        const Commands::RebuildPlan plan = Plan({false, {large, tooSmall}, fill});
        const std::uint64_t to5 = large.start;
        // Block 12 follows block 5 directly, with no gap and no alignment: the range begins at
        // 0xE1000, and block 12 starts grown5 bytes later.
        const std::uint64_t to12 = large.start + grown5;
        EXPECT_EQ(plan.rows[5].placement, Commands::Placement::Moved);
        EXPECT_EQ(plan.rows[5].movedTo, to5);
        EXPECT_EQ(plan.rows[12].movedTo, to12);
        EXPECT_EQ(plan.rows[12].newPacked, grown12);

        const ByteArray out = Rebuilt(image, plan);
        EXPECT_EQ(Commands::UnpackWellFormed(out, to5, {}).data, files[5]);
        EXPECT_EQ(Commands::UnpackWellFormed(out, to12, {}).data, files[12]);
        // Builds the whole image that should come out. The moved blocks are copied from the output
        // itself, as their contents were just checked by unpacking them, so the comparison at the
        // end is about the other bytes: pointers, old rooms and what must stay untouched.
        ByteArray expected = image;
        std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(to5), grown5 + grown12,
                    expected.begin() + static_cast<std::ptrdiff_t>(to5));
        // The table entry of each moved block must now hold its new offset. For block 5 that is
        // 0x000E1000, stored as 00 10 0E 00.
        Put32LittleEndian(expected, PointerAt(5), static_cast<std::uint32_t>(to5));
        Put32LittleEndian(expected, PointerAt(12), static_cast<std::uint32_t>(to12));
        // With a fill byte the whole old room of a moved block is overwritten; without one the old
        // block stays where it was, still readable through a pointer the manifest does not list.
        for (const std::size_t block : {5u, 12u}) {
            if (fill) {
                std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(OffsetOf(block)),
                            packed[block], *fill);
            }
        }
        // Comparing lists of offsets rather than the images makes a failure print where the bytes
        // differ, instead of a dump of two images of 1 MiB.
        EXPECT_EQ(Differences(out, expected), std::vector<std::size_t>{});
    }
}

TEST_F(GameImage, PointersOfOtherWidthsOrdersAndBasesAreRewrittenToo) {
    files[5] = Grown(5);
    // A 3-byte big-endian pointer counting from 0x1000, in the noise before the blocks.
    const std::uint64_t at = 0x800;
    const std::uint64_t base = 0x1000;
    // The pointer holds the block's offset less the base: 0x1A000 - 0x1000 = 0x19000, stored
    // big-endian as 01 90 00.
    const std::uint64_t held = OffsetOf(5) - base;
    image[at] = static_cast<std::uint8_t>(held >> 16);
    image[at + 1] = static_cast<std::uint8_t>(held >> 8);
    image[at + 2] = static_cast<std::uint8_t>(held);
    // The image was changed after its manifest was made. Without a new hash the rebuild would
    // refuse it as another image before it came to the pointers.
    manifest.image.sha256 = Commands::Sha256Hex(image);
    // Added beside the block's entry in the table, so that block 5 has two pointers and moving it
    // means rewriting more than the first one.
    manifest.blocks[5].pointers.push_back({at, 3, true, base, 1});
    const ByteArray out = Rebuilt(image, Plan({false, {{FreeStart, Size}}, {}}));
    // Block 5 is the one block that moves, so it lands on the first byte of the free range. The
    // pointer must then hold 0xE0000 - 0x1000 = 0xDF000, written as 0D F0 00.
    const std::uint64_t now = FreeStart - base;
    EXPECT_EQ(ByteArray(out.begin() + at, out.begin() + at + 3),
              (ByteArray{static_cast<std::uint8_t>(now >> 16), static_cast<std::uint8_t>(now >> 8),
                         static_cast<std::uint8_t>(now)}));
}

struct RefusalCase {
    const char* name;
    // Changes the test's manifest, files and options; block 5 is grown beforehand.
    std::function<void(Commands::Manifest&, Commands::RebuildOptions&)> change;
    std::string message;  // the start of the message
};

TEST_F(GameImage, RefusesFreeRangesPointersAndManifestsThatWouldChangeOtherBytes) {
    // Many cases offer no free range, so the grown block has nowhere to go. That they still expect
    // their own message, and not the one about a block that cannot be put back, fixes the order:
    // the manifest, the pointers and the ranges are checked before any block is placed.
    files[5] = Grown(5);
    const std::string block3 = Commands::BlockName(3, OffsetOf(3));
    const std::string block5 = Commands::BlockName(5, OffsetOf(5));
    const std::string pointer5 = block5 + ", pointer 0 (offset 0x00000054)";
    // clang-format off
    const RefusalCase cases[] = {
        {"FreeRangeOverABlock",
         [](auto&, auto& o) { o.free = {{OffsetOf(3) + 1, OffsetOf(3) + 100}}; },
         "The free range " + Commands::HexOffset(OffsetOf(3) + 1) + ":" +
             Commands::HexOffset(OffsetOf(3) + 100) + " overlaps " + block3},
        {"FreeRangeOverAPointer", [](auto&, auto& o) { o.free = {{TableOffset + 9, TableOffset + 10}}; },
         "The free range 0x00000049:0x0000004A overlaps " + Commands::BlockName(2, OffsetOf(2)) +
             ", pointer 0 (offset 0x00000048)"},
        {"FreeRangePastTheEnd", [](auto&, auto& o) { o.free = {{FreeStart, Size + 1}}; },
         "The free range 0x000E0000:0x00100001 reaches past the end of the image, which has "
         "1048576 bytes"},
        {"EmptyFreeRange", [](auto&, auto& o) { o.free = {{FreeStart, FreeStart}}; },
         "The free range 0x000E0000:0x000E0000 is empty: its end must lie after its start"},
        {"FreeRangesOverlapping",
         [](auto&, auto& o) { o.free = {{FreeStart + 16, Size}, {FreeStart, FreeStart + 17}}; },
         "The free range 0x000E0010:0x00100000 overlaps the free range 0x000E0000:0x000E0011"},
        {"NoPointer", [](auto& m, auto& o) { m.blocks[5].pointers.clear(); o.free = {{FreeStart, Size}}; },
         "Cannot rebuild the image: 1 block cannot be put back\n  " + block5 +
             ": the new block of "},
        {"PointerHoldsSomethingElse",
         [](auto& m, auto& o) { m.blocks[5].pointers[0].base = 16; o.free = {{FreeStart, Size}}; },
         "Cannot rebuild the image: 1 block cannot be put back\n  " + pointer5 +
             ": it holds 0x0001A000, which is not the block's offset less the base 0x00000010"},
        {"PointerTooNarrow",
         [](auto& m, auto& o) {
             // Two bytes are enough for the old place: 0x1A000 - 0x10000 = 0xA000, which is what
             // the first two bytes of the table entry, 00 A0, hold. The pointer therefore passes
             // the check of its present value and fails on the new one, 0xE0000 - 0x10000 =
             // 0xD0000.
             m.blocks[5].pointers[0] = {PointerAt(5), 2, false, 0x10000};
             // The range is needed for the move to be tried at all; the width of the pointer
             // matters when there is a new offset to write into it.
             o.free = {{FreeStart, Size}};
         },
         "Cannot rebuild the image: 1 block cannot be put back\n  " + pointer5 +
             ": the new offset 0x000E0000 less the base 0x00010000 does not fit in 2 bytes"},
        {"PointerOverABlock", [](auto& m, auto&) { m.blocks[5].pointers[0].offset = OffsetOf(3) + 2; },
         block5 + ", pointer 0 (offset " + Commands::HexOffset(OffsetOf(3) + 2) +
             "): the pointer overlaps " + block3},
        {"PointersOverlapping", [](auto& m, auto&) { m.blocks[5].pointers[0].offset = PointerAt(3) + 1; },
         block5 + ", pointer 0 (offset 0x0000004D): the pointer overlaps " + block3 +
             ", pointer 0 (offset 0x0000004C)"},
        // Overlaps are found through spans sorted once, not by comparing pairs: far apart in the
        // manifest's order, they are found all the same.
        {"PointerOverTheLastBlock", [](auto& m, auto&) { m.blocks[0].pointers[0].offset = OffsetOf(39) + 7; },
         Commands::BlockName(0, OffsetOf(0)) + ", pointer 0 (offset " +
             Commands::HexOffset(OffsetOf(39) + 7) + "): the pointer overlaps " +
             Commands::BlockName(39, OffsetOf(39))},
        {"FirstAndLastPointersOverlapping", [](auto& m, auto&) { m.blocks[39].pointers[0].offset = PointerAt(0) + 3; },
         Commands::BlockName(39, OffsetOf(39)) + ", pointer 0 (offset 0x00000043): the pointer overlaps " +
             Commands::BlockName(0, OffsetOf(0)) + ", pointer 0 (offset 0x00000040)"},
        {"FreeRangeOverTheLastPointer",
         [](auto&, auto& o) { o.free = {{FreeStart, Size}, {PointerAt(39) + 3, PointerAt(39) + 200}}; },
         "The free range 0x000000DF:0x000001A4 overlaps " + Commands::BlockName(39, OffsetOf(39)) +
             ", pointer 0 (offset 0x000000DC)"},
        {"PointerPastTheEnd", [](auto& m, auto&) { m.blocks[5].pointers[0].offset = Size - 3; },
         block5 + ", pointer 0 (offset 0x000FFFFD): the pointer reaches past the end of the image"},
        {"PackedLengthEdited", [](auto& m, auto&) { m.blocks[3].packed += 1; },
         block3 + ": \"packed\" is " + std::to_string(packed[3] + 1) +
             ", but the block in the image is " + std::to_string(packed[3]) + " bytes long"},
        {"NoBlockThere", [](auto& m, auto&) { m.blocks[3].offset = FreeStart; },
         "block 3 (offset 0x000E0000): the block is not well formed"},
        {"AnotherImage", [](auto& m, auto&) { m.image.sha256 = std::string(64, '0'); },
         "The image does not match the manifest, which belongs to another image: the image has "
         "1048576 bytes and SHA-256 "},
        {"AnotherSize", [](auto& m, auto&) { m.image.size += 1; },
         "The image does not match the manifest, which belongs to another image"},
    };
    // clang-format on
    for (const RefusalCase& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        // Manifest and options start afresh for each case, so that one fault at a time is tested.
        Commands::Manifest changed = manifest;
        Commands::RebuildOptions options;
        refusal.change(changed, options);
        const std::string message =
            MessageOf([&] { Commands::PlanRebuild(changed, image, files, options); });
        // The expected text is a beginning, since some messages go on with lengths or hashes. A
        // message shorter than that beginning is compared whole and so fails as well. The full
        // message is printed on failure.
        EXPECT_EQ(message.substr(0, refusal.message.size()), refusal.message) << message;
    }
}

TEST_F(GameImage, AnEditedBlockOverlappingAnotherIsRefused) {
    // Past its size field, a block with size header is one without: listed so, the two overlap.
    Commands::ManifestBlock inner = manifest.blocks[4];
    // Leaves out the two bytes of the size field: the same packed stream is listed a second time,
    // 2 bytes later and 2 bytes shorter, with the same unpacked size.
    inner.offset += 2;
    inner.sizeHeader = false;
    inner.packed -= 2;
    // Without this both entries would claim the same four bytes of the table, and the plan would
    // be refused for overlapping pointers before the overlapping blocks came into play.
    inner.pointers.clear();
    manifest.blocks.push_back(inner);
    // Files and blocks are matched by index, so the entry added at the end of the manifest needs
    // its file at the end of this list.
    files.push_back(files[4]);
    // Overlapping blocks are accepted as long as neither is edited, because then nothing is
    // written over either of them.
    EXPECT_EQ(Rebuilt(image, Plan()), image);
    // Shortening the data by one byte counts as an edit. Writing block 4 anew would now change the
    // bytes of the entry added above, whose index is 40, the former number of blocks.
    files[4].pop_back();
    EXPECT_EQ(MessageOf([&] { Plan(); }),
              "Cannot rebuild the image: 1 block cannot be put back\n  " +
                  Commands::BlockName(4, OffsetOf(4)) +
                  ": edited, but its bytes overlap those of " +
                  Commands::BlockName(BlockCount, OffsetOf(4) + 2) + ", which would change too");
}

TEST(RebuildReport, ShowsEachBlocksSizesLengthsAndWhereItWent) {
    Commands::RebuildPlan plan;
    // One row for each placement. The offset of the last needs more than 32 bits, which makes its
    // column one character wider: 0x100000000 has eleven characters where 0x00010000 has ten.
    plan.rows = {{0, 0x10000, 289, 289, 3730, 3730, Commands::Placement::Unchanged, {}, {}},
                 {1, 0x1A2B0, 770, 486, 3357, 2000, Commands::Placement::InPlace, {}, {}},
                 {2, 0x1'0000'0000, 20, 1507, 2048, 1500, Commands::Placement::Moved, 0x11170, {}}};
    EXPECT_EQ(
        Commands::RebuildTable(plan),
        "block  offset       old size  new size  old packed  new packed  done\n"
        "    0  0x00010000       3730      3730         289         289  unchanged\n"
        "    1  0x0001A2B0       3357      2000         770         486  in place\n"
        "    2  0x100000000      2048      1500          20        1507  moved to 0x00011170\n");
    // The JSON gives offsets as decimal numbers, 0x1A2B0 as 107184 and 0x11170 as 70000, and has
    // "moved_to" just for the moved block. The text is compared exactly, so the order of the
    // fields counts too. Both image sizes are 0 because this plan was put together by hand and
    // sets neither.
    EXPECT_EQ(Commands::RebuildJson(plan),
              R"({"old_image_size":0,"image_size":0,"blocks":[{"block":0,"offset":65536,)"
              R"("old_packed":289,"new_packed":289,"old_size":3730,"new_size":3730,)"
              R"("placement":"unchanged","rewrites":[]},{"block":1,"offset":107184,)"
              R"("old_packed":770,"new_packed":486,"old_size":3357,"new_size":2000,)"
              R"("placement":"in place","rewrites":[]},{"block":2,"offset":4294967296,)"
              R"("old_packed":20,"new_packed":1507,"old_size":2048,"new_size":1500,)"
              R"("placement":"moved","moved_to":70000,"rewrites":[]}],"free":[],"warnings":[],)"
              R"("warning_groups":[]})"
              "\n");
    // Up to 4 GiB the offsets take ten characters.
    plan.rows.pop_back();
    EXPECT_EQ(Commands::RebuildTable(plan),
              "block  offset      old size  new size  old packed  new packed  done\n"
              "    0  0x00010000      3730      3730         289         289  unchanged\n"
              "    1  0x0001A2B0      3357      2000         770         486  in place\n");
}

// 195 moved blocks once gave 195 lines saying one thing. The table says each kind of warning once,
// with its count and first three blocks, a kind of one warning as that warning; with every
// warning, the table lists them all, and the JSON keeps them all beside the kinds.
TEST(RebuildReport, SaysEachKindOfWarningOnceAndEveryWarningWhenAsked) {
    Commands::RebuildPlan plan;
    for (std::size_t b = 0; b < 6; ++b) {
        const std::uint64_t offset = 0x1000 * (b + 1);
        // Block 4 is resized in place and the other five are moved, which gives one kind of
        // warning with several entries and another with a single one.
        const bool moved = b != 4;
        plan.rows.push_back(
            {b,
             offset,
             20,
             moved ? 40u : 20u,
             100,
             moved ? 200u : 90u,
             moved ? Commands::Placement::Moved : Commands::Placement::InPlace,
             moved ? std::optional<std::uint64_t>(0x10000 + 0x100 * b) : std::nullopt,
             {}});
        plan.warnings.push_back(
            {moved ? Commands::WarningKind::OldRoomKept : Commands::WarningKind::SizeNotRecorded, b,
             "the warning of block " + std::to_string(b)});
    }
    const std::string grouped = Commands::RebuildTable(plan);
    // Cuts off the table and keeps the text from the first warning on. If there were no warning,
    // find would give npos and substr would throw, which fails the test too.
    const std::string warnings = grouped.substr(grouped.find("warning: "));
    // Blocks 0, 1 and 2 are named and blocks 3 and 5 are counted as "2 more". The single warning
    // about block 4 keeps its own words.
    EXPECT_EQ(warnings,
              "warning: 5 blocks moved; their old rooms are kept as they were, so a pointer the "
              "manifest does not list still finds the old data: block 0 (offset 0x00001000) to "
              "0x00010000, block 1 (offset 0x00002000) to 0x00010100, block 2 (offset 0x00003000) "
              "to 0x00010200, and 2 more\n"
              "warning: the warning of block 4\n");
    const std::string every = Commands::RebuildTable(plan, Commands::WarningDetail::Every);
    // The level of detail may change the warnings but not the rows above them.
    EXPECT_EQ(every.substr(0, every.find("warning: ")),
              grouped.substr(0, grouped.find("warning: ")));
    std::string listed;
    for (std::size_t b = 0; b < 6; ++b) {
        listed += "warning: the warning of block " + std::to_string(b) + "\n";
    }
    EXPECT_EQ(every.substr(every.find("warning: ")), listed);

    // Two of each kind name their blocks, filled rooms and sizes in their own words.
    plan.warnings = {{Commands::WarningKind::OldRoomFilled, 0, "a"},
                     {Commands::WarningKind::SizeNotRecorded, 4, "b"},
                     {Commands::WarningKind::OldRoomFilled, 1, "c"},
                     {Commands::WarningKind::SizeNotRecorded, 4, "d"}};
    const std::string two = Commands::RebuildTable(plan);
    // The grouped sentences are built from the rows, not from the messages "a" to "d": the sizes
    // 100 and 90 and the new offsets come from the rows of the blocks that the warnings name.
    EXPECT_EQ(two.substr(two.find("warning: ")),
              "warning: 2 blocks moved; their old rooms are filled, so a pointer the manifest does "
              "not list finds no block there: block 0 (offset 0x00001000) to 0x00010000, block 1 "
              "(offset 0x00002000) to 0x00010100\n"
              "warning: 2 blocks without size header changed their unpacked size, and neither a "
              "size header nor a field of the manifest records it: whatever reads them must be "
              "told: block 4 (offset 0x00005000) from 100 to 90, block 4 (offset 0x00005000) from "
              "100 to 90\n");
    // Parsed before comparing, so that spacing and the order of the fields play no part here.
    const nlohmann::json json = nlohmann::json::parse(Commands::RebuildJson(plan));
    EXPECT_EQ(json["warnings"], nlohmann::json::parse(R"(["a", "b", "c", "d"])"));
    // The count is of warnings, not of different blocks: the two warnings about block 4 give a
    // count of 2 and name the block twice.
    EXPECT_EQ(json["warning_groups"],
              nlohmann::json::parse(R"([{"kind": "old room filled", "count": 2, "blocks": [0, 1]},
                                        {"kind": "size not recorded", "count": 2, "blocks": [4, 4]}])"));
}

// ---- Blocks without size header, listed by hand

TEST(HandWrittenList, BringsInBlocksWithoutSizeHeaderAndPutsThemBack) {
    const ByteArray text = Samples::Make(Samples::Shape::Text, 3000, 21);
    const ByteArray tiles = Samples::Make(Samples::Shape::Tiles, 2048, 22);
    const ByteArray bigEndian = Pack(text, true, true);
    const ByteArray littleEndian = Pack(tiles, true, false);
    // The blocks are planted in noise at 0x1000 and 0x5000, the offsets 4096 and 20480 of the list
    // below.
    ByteArray image = Samples::Make(Samples::Shape::Random, 0x8000, 23);
    std::copy(bigEndian.begin(), bigEndian.end(), image.begin() + 0x1000);
    std::copy(littleEndian.begin(), littleEndian.end(), image.begin() + 0x5000);

    // A list written by hand names no image, packed length, file or hash. It must give the
    // unpacked size and the byte order of each block, since without a size header the image itself
    // does not record the size.
    const Commands::Manifest list = Commands::ReadManifest(
        R"({"blocks": [{"offset": 4096, "size_header": false, "big_endian": true, "size": 3000},
                       {"offset": 20480, "size_header": false, "big_endian": false, "size": 2048}]})",
        Commands::ManifestFields::BlockList);
    const Commands::Extraction extraction = Commands::ExtractListed(image, "rom.bin", list);
    EXPECT_EQ(extraction.files, (std::vector<ByteArray>{text, tiles}));
    // The packed lengths were not in the list; extract finds them by unpacking until the stated
    // size is reached, and records them so that a rebuild knows the room of each block.
    EXPECT_EQ(extraction.manifest.blocks[0].packed, bigEndian.size());
    EXPECT_EQ(extraction.manifest.blocks[1].packed, littleEndian.size());
    EXPECT_EQ(extraction.manifest.blocks[1].file, "0x00005000.bin");

    std::vector<ByteArray> files = extraction.files;
    files[1].resize(1000);
    const Commands::RebuildPlan plan = Commands::PlanRebuild(extraction.manifest, image, files, {});
    EXPECT_EQ(plan.rows[1].placement, Commands::Placement::InPlace);
    MemoryOutput out;
    Commands::WriteRebuilt(image, plan, out);
    // The size passed in is the new one, 1000. Nothing in the image tells where a block without
    // size header ends, so its reader has to be given the changed size.
    EXPECT_EQ(Commands::UnpackWellFormed(out.bytes, 0x5000, {true, false, 1000}).data, files[1]);
    EXPECT_EQ(Commands::UnpackWellFormed(out.bytes, 0x1000, {true, true, 3000}).data, text);
}

// ---- The folder steps

std::set<std::string> NamesIn(const std::string& folder) {
    // Lists the direct entries of the folder, hidden names included, so a temporary file left
    // behind shows up in the tests that compare or count these names.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST_F(GameImage, ExtractWritesIntoTheFolderThatIsThereAndAFailureLeavesItAsItWas) {
    const TemporaryFolder temporary;
    // Many file systems allow 255 bytes for one name. At 250 characters, a temporary name made by
    // adding more than five to the folder's own would fail.
    const std::string folder = temporary.Path(std::string(250, 'd'));  // a long name too
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    struct stat before {};
    ASSERT_EQ(::stat(folder.c_str(), &before), 0);
    Commands::WriteExtraction(extraction, folder, Platform::ExistingTarget::Keep);
    struct stat after {};
    ASSERT_EQ(::stat(folder.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same folder, not a new one in its place
    // The mask drops the file type and leaves the permission bits, which must be the 0700 set
    // above: writing into a folder must not open it to others.
    EXPECT_EQ(after.st_mode & 07777, 0700u);
    // One file for each of the 40 blocks and the manifest make 41.
    EXPECT_EQ(NamesIn(folder).size(), BlockCount + 1);

    // With -f, a file to replace that is a folder is refused before anything is replaced.
    temporary.Write(std::string(250, 'd') + "/" + extraction.manifest.blocks[0].file,
                    TestSupport::BytesOf("edited"));
    // Block 7 comes after block 0, whose file was just edited. If files were replaced one by one
    // until the first failure, the edit would be gone by the time the folder was met.
    const std::string blocked = folder + "/" + extraction.manifest.blocks[7].file;
    std::filesystem::remove(blocked);
    std::filesystem::create_directory(blocked);
    const std::set<std::string> names = NamesIn(folder);
    EXPECT_EQ(MessageOf([&] {
                  try {
                      Commands::WriteExtraction(extraction, folder,
                                                Platform::ExistingTarget::Replace);
                  } catch (const Platform::Failure& failure) {
                      // This refusal arrives as a Platform::Failure. It is thrown again as a
                      // CommandError, so that its text reaches MessageOf in the same type as the
                      // commands' own refusals.
                      throw Commands::CommandError(failure.what());
                  }
              }),
              "Cannot create file \"" + blocked + "\". Is a directory");
    EXPECT_EQ(NamesIn(folder), names);
    EXPECT_EQ(temporary.Read(std::string(250, 'd') + "/" + extraction.manifest.blocks[0].file),
              TestSupport::BytesOf("edited"));
    std::filesystem::remove(blocked);

    // A failure just before the files are moved (the report could not be printed) leaves an
    // existing folder as it was and no new folder.
    const auto failing = [] {
        // Stands in for the step that runs when the files are ready but not yet moved into place,
        // the last moment at which a failure can still leave the folder untouched.
        throw Commands::CommandError("report failed");
    };
    EXPECT_EQ(MessageOf([&] {
                  Commands::WriteExtraction(extraction, folder, Platform::ExistingTarget::Replace,
                                            failing);
              }),
              "report failed");
    EXPECT_EQ(temporary.Read(std::string(250, 'd') + "/" + extraction.manifest.blocks[0].file),
              TestSupport::BytesOf("edited"));
    // Of the 41 names the blocked one was removed above, which leaves 40. A count of 41 would mean
    // that the failed call had already put a file there.
    EXPECT_EQ(NamesIn(folder).size(), BlockCount);
    EXPECT_EQ(MessageOf([&] {
                  Commands::WriteExtraction(extraction, temporary.Path("new"),
                                            Platform::ExistingTarget::Keep, failing);
              }),
              "report failed");
    EXPECT_FALSE(std::filesystem::exists(temporary.Path("new")));

    // Once everything is ready, every file is replaced and the others are left alone.
    temporary.Write(std::string(250, 'd') + "/notes.txt", TestSupport::BytesOf("mine"));
    Commands::WriteExtraction(extraction, folder, Platform::ExistingTarget::Replace);
    EXPECT_EQ(temporary.Read(std::string(250, 'd') + "/" + extraction.manifest.blocks[0].file),
              data[0]);
    // The 40 blocks, the manifest and notes.txt make 42: the missing file of block 7 is back, and
    // the file that is not part of the extraction was kept.
    EXPECT_EQ(NamesIn(folder).size(), BlockCount + 2);

    // A folder that may be written into, in a parent that may not: nothing is made beside it.
    const std::string parent = temporary.Path("locked");
    ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((parent + "/open").c_str(), 0777), 0);
    // Comes after the inner folder is made, since creating it needs the right to write into the
    // parent. From here on an entry beside "open" cannot be made, so any temporary file has to go
    // inside it.
    ASSERT_EQ(::chmod(parent.c_str(), 0555), 0);
    EXPECT_EQ(MessageOf([&] {
                  Commands::WriteExtraction(extraction, parent + "/open",
                                            Platform::ExistingTarget::Keep);
              }),
              "(nothing thrown)");
    ::chmod(parent.c_str(), 0755);
    EXPECT_EQ(NamesIn(parent + "/open").size(), BlockCount + 1);
}

TEST(ExtractFolder, UnusableFoldersAreRefusedInTheirOwnWords) {
    const TemporaryFolder temporary;
    temporary.Write("file", TestSupport::BytesOf("x"));
    // The target is never created, so the link exists while what it points to does not. The
    // message must say so, because a plain "no such file" would puzzle someone who can see the
    // name in a listing.
    std::filesystem::create_symlink(temporary.Path("missing"), temporary.Path("dangling"));
    const struct {
        std::string folder;
        std::string message;
    } cases[] = {
        {"", "Cannot write into the folder \"\". The name is empty"},
        {temporary.Path("file"), "Cannot write into the folder \"" + temporary.Path("file") +
                                     "\". It is a file, not a folder"},
        {temporary.Path("dangling"), "Cannot write into the folder \"" +
                                         temporary.Path("dangling") +
                                         "\". It is a symbolic link to \"" +
                                         temporary.Path("missing") + "\", which does not exist"},
        {temporary.Path("no/such"), "Cannot write into the folder \"" + temporary.Path("no/such") +
                                        "\". No such file or directory"},
        {temporary.Path("\x1B[2K"), "Cannot write into the folder \"" + temporary.Path("") +
                                        "\\x1B[2K\". It is a file, not a folder"},
    };
    // The name holds a raw escape byte, and the message must show it as the four characters \x1B,
    // so that printing the refusal does not send a control sequence to the terminal. The file has
    // to exist before the loop, as its case expects a file to be found.
    temporary.Write("\x1B[2K", TestSupport::BytesOf("x"));
    for (const auto& row : cases) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(MessageOf([&] {
                      Commands::CheckExtractionFolder(row.folder, Platform::ExistingTarget::Keep);
                  }),
                  row.message);
    }
}

TEST_F(GameImage, TheFolderStepsWriteEverythingOrNothing) {
    const TemporaryFolder temporary;
    const std::string imagePath = temporary.Write("game.img", image);
    const std::string folder = temporary.Path("blocks");
    // The folder does not exist yet, and the trailing slash must not matter: the next check
    // expects "blocks" beside the image and no temporary name.
    Commands::WriteExtraction(extraction, folder + "/", Platform::ExistingTarget::Keep);
    EXPECT_EQ(temporary.Names(), (std::set<std::string>{"blocks", "game.img"}));
    EXPECT_EQ(temporary.Read("blocks/manifest.json"),
              TestSupport::BytesOf(Commands::WriteManifest(extraction.manifest)));
    EXPECT_EQ(temporary.Read("blocks/" + extraction.manifest.blocks[9].file), data[9]);

    // Not into a folder that holds files, unless told to; then other files stay.
    temporary.Write("blocks/notes.txt", TestSupport::BytesOf("mine"));
    // This is the file of block 1, which lies at 0x6000. It stands for a user's edit, which must
    // survive the refused call and be replaced by the one that is told to replace.
    temporary.Write("blocks/0x00006000.bin", TestSupport::BytesOf("edited"));
    EXPECT_EQ(MessageOf([&] {
                  Commands::WriteExtraction(extraction, folder, Platform::ExistingTarget::Keep);
              }),
              "The folder \"" + folder + "\" is not empty; use -f to write the blocks into it");
    EXPECT_EQ(temporary.Read("blocks/0x00006000.bin"), TestSupport::BytesOf("edited"));
    Commands::WriteExtraction(extraction, folder, Platform::ExistingTarget::Replace);
    EXPECT_EQ(temporary.Read("blocks/0x00006000.bin"), data[1]);
    EXPECT_EQ(temporary.Read("blocks/notes.txt"), TestSupport::BytesOf("mine"));
    EXPECT_EQ(temporary.Names(), (std::set<std::string>{"blocks", "game.img"}));
    // Permission to replace files does not extend to putting a folder where a file is; the path
    // given here is the image's own.
    EXPECT_EQ(MessageOf([&] {
                  Commands::WriteExtraction(extraction, imagePath,
                                            Platform::ExistingTarget::Replace);
              }),
              "Cannot write into the folder \"" + imagePath + "\". It is a file, not a folder");

    // The manifest as written has no pointers: a block edited smaller goes back in place.
    ByteArray edited = data[9];
    edited.resize(100);
    temporary.Write("blocks/" + extraction.manifest.blocks[9].file, edited);
    const std::string output = temporary.Path("new.img");
    // With true as the last argument the rebuild is planned and checked but writes nothing, which
    // the next line confirms. The call after it differs in this argument alone and does write.
    Commands::RebuildFromFolder(imagePath, folder, output, {}, Platform::ExistingTarget::Keep,
                                true);
    EXPECT_FALSE(temporary.Names().contains("new.img"));
    const Commands::RebuildPlan plan = Commands::RebuildFromFolder(
        imagePath, folder, output, {}, Platform::ExistingTarget::Keep, false);
    // The file must hold what the returned plan gives when it is carried out in memory, which ties
    // the folder step to the in-memory tests above.
    EXPECT_EQ(temporary.Read("new.img"), Rebuilt(image, plan));
    EXPECT_EQ(Commands::UnpackWellFormed(temporary.Read("new.img"), OffsetOf(9), {}).data, edited);
    // Refused even with leave to replace files: the image is the source of the rebuild, and its
    // hash is what the manifest is matched against, so writing over it would leave the manifest
    // without its image.
    EXPECT_EQ(MessageOf([&] {
                  Commands::RebuildFromFolder(imagePath, folder, imagePath, {},
                                              Platform::ExistingTarget::Replace, false);
              }),
              "The output \"" + imagePath +
                  "\" is the image itself; rebuild writes the new image "
                  "to another file");
    EXPECT_EQ(temporary.Read("game.img"), image);
}

}  // namespace
