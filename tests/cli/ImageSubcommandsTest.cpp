// Fails when korvane's info, scan, insert, pack --verify, extract, pointers or rebuild report
// wrong figures, break their JSON, exit with the wrong status, write or change a file they should
// have left alone, leave their working files behind when a signal ends them (or keep refusing a
// folder that a killed extract left them in), keep what they wrote or report it as written when
// their report or manifest cannot be written, crash on a hostile manifest or print its control
// characters raw, or refuse a file name that is not UTF-8.
#include "commands/image/ImageValues.h"
#include "korvane/LZSS.h"
#include "tests/support/GameImage.h"
#include "tests/support/RunKorvane.h"
#include "tests/support/SampleData.h"
#include "tests/support/Variants.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using TestSupport::Bytes;

using TestSupport::Outcome;

using TestSupport::Pack;

// Joins the parts with nothing between them, so a part starts at the sum of the sizes before it.
// The fixture's block lands at 5000 because 5000 bytes of noise come first, and the bytes after it
// begin at 5000 + block.size().
Bytes Concatenate(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Runs the commands on files in a temporary folder of the test's own. Two folders are kept apart
// because tests compare folder.Names() with exact sets: what a run needs for its streams has to
// stay in the second one, or those comparisons fail. GoogleTest builds a new fixture object for
// each test, so no file or member carries over from one test to the next.
class ImageSubcommands : public ::testing::Test {
protected:
    // The arguments are read by a shell, which tests rely on for redirections such as >/dev/full,
    // for quotes and for $(printf ...). A $ or a space that belongs to an argument therefore needs
    // quoting in the string.
    Outcome Korvane(const std::string& arguments) {
        return TestSupport::RunKorvane(folder, streams, arguments);
    }

    static std::string Text(const std::string& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The image used throughout: noise, a block at 5000, noise.
    void SetUp() override {
        data = Samples::Make(Samples::Shape::Text, 6000, 31);
        block = Pack(data);
        image = Concatenate({Samples::Make(Samples::Shape::Random, 5000, 32), block,
                             Samples::Make(Samples::Shape::Random, 7000, 33)});
        folder.Write("image.bin", image);
    }

    TestSupport::TemporaryFolder folder;
    TestSupport::TemporaryFolder streams;
    // The three go together: data is what the block unpacks to, block is its packed form, and
    // image holds that block at 5000. RoundTripSubcommands fills image with its own bytes and
    // leaves the other two empty.
    Bytes data;
    Bytes block;
    Bytes image;
};

TEST_F(ImageSubcommands, InfoReportsAWellFormedBlockAndExitsZero) {
    // 0x1388 is 5000, so this run and the text run below name the same offset in two notations.
    // The block's end is the offset just past its last packed byte, 5000 + block.size().
    const Outcome result = Korvane("info --offset 0x1388 --json image.bin");
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["offset"], 5000);
    EXPECT_EQ(report["size"], data.size());
    EXPECT_EQ(report["packed"], block.size());
    EXPECT_EQ(report["end"], 5000 + block.size());
    EXPECT_EQ(report["well_formed"], true);
    EXPECT_EQ(result.errors, "");

    const Outcome text = Korvane("info --offset 5000 image.bin");
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("0x00001388 (5000)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("well formed"), std::string::npos) << text.out;
}

TEST_F(ImageSubcommands, InfoReportsWhatIsWrongThenExitsOne) {
    // Reading starts one byte into the block, and the command still has to print a whole JSON
    // report before it fails: the verdict and the fault go to standard output, the message to
    // standard error, and the status is 1.
    const Outcome result = Korvane("info --offset 5001 --json image.bin");
    EXPECT_EQ(result.exitCode, 1);
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["well_formed"], false);
    EXPECT_TRUE(report.contains("fault") && report.contains("fault_offset")) << result.out;
    EXPECT_NE(result.errors.find("is not well formed"), std::string::npos) << result.errors;

    // The same block read as one without size header, with the wrong size.
    const Bytes noSize = Pack(data, TestSupport::NoSizeBig);
    folder.Write("nosize.bin", noSize);
    // The block stands at the file's start, so no --offset is given. Its size is not stored in it,
    // and --size supplies it: 6000 fits, while 6001 asks for one byte more than the block unpacks
    // to and must fail.
    EXPECT_EQ(Korvane("info --size " + std::to_string(data.size()) + " nosize.bin").exitCode, 0);
    EXPECT_EQ(Korvane("info --size " + std::to_string(data.size() + 1) + " nosize.bin").exitCode,
              1);
    EXPECT_EQ(Korvane("info --offset 999999 image.bin").exitCode, 1);
}

// --size auto lists the sizes a block without size header may have, each of which --size accepts.
TEST_F(ImageSubcommands, InfoSizeAutoListsEverySizeAtWhichTheBlockIsWellFormed) {
    folder.Write("nosize.bin", Concatenate({Pack(data, TestSupport::NoSizeBig), image}));
    const Outcome result = Korvane("info --size auto --json nosize.bin");
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["size_header"], false);
    ASSERT_FALSE(report["sizes"].empty());
    bool packedSizeListed = false;
    // Starts one above the largest size, so the first listed size passes the comparison whatever
    // it is, up to the limit. From then on each size must be below the one before it, which checks
    // descending order and rules out duplicates in one step.
    std::uint32_t before = LZSS::MaxUnpackedSize + 1;
    for (const auto& size : report["sizes"]) {
        const std::uint32_t unpacked = size["size"];
        EXPECT_LT(unpacked, before);
        before = unpacked;
        packedSizeListed |= unpacked == data.size();
        EXPECT_EQ(size["end"], size["packed"]);
        // Each listed size is fed back through --size, and the packed length must agree with the
        // list. That ties the search to the ordinary check, so the two cannot drift apart
        // unnoticed.
        const Outcome checked =
            Korvane("info --size " + std::to_string(unpacked) + " --json nosize.bin");
        EXPECT_EQ(checked.exitCode, 0) << unpacked;
        EXPECT_EQ(nlohmann::json::parse(checked.out)["packed"], size["packed"]);
    }
    EXPECT_TRUE(packedSizeListed) << result.out;

    const Outcome none = Korvane("info --size auto --little nosize.bin");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.out.find("well formed at  0 sizes"), std::string::npos) << none.out;
    EXPECT_NE(none.errors.find("No size makes the bytes at offset 0x00000000 (0) of"),
              std::string::npos)
        << none.errors;
    EXPECT_EQ(Korvane("info --size automatic nosize.bin").exitCode, 2);
}

// One scan finds both byte orders, each block saying its order, and --align keeps the blocks at
// its multiples.
TEST_F(ImageSubcommands, ScanReadsBothByteOrdersAndKeepsTheAlignedBlocks) {
    // The two flags of Of stand for a block without size header and for big-endian order: false,
    // false is a little-endian block with a header. The hand-written list further down pairs true,
    // false with size_header false and big_endian false.
    const Bytes little =
        Pack(Samples::Make(Samples::Shape::Code, 900, 34), TestSupport::Variant::Of(false, false));
    // Zeros fill the gap up to 0x8000, which puts the second block at a known offset. The image
    // must not be longer than that, or the unsigned subtraction would wrap around to a huge count.
    const Bytes twoOrders = Concatenate({image, Bytes(0x8000 - image.size(), 0), little});
    folder.Write("two.bin", twoOrders);
    struct Case {
        const char* options;
        std::vector<std::pair<std::size_t, bool>> found;  // offset, big-endian
    };
    // The alignments pick blocks by arithmetic. 0x8000 is 16 times 0x800, while 5000 leaves 904
    // over; 5000 is 5 times 1000, while 32768 leaves 768; and 3 divides neither, so that case
    // finds nothing and must still exit with 0.
    const Case cases[] = {
        {"", {{5000, true}}},
        {"--little", {{0x8000, false}}},
        {"--order little", {{0x8000, false}}},
        {"--order both", {{5000, true}, {0x8000, false}}},
        {"--order both --align 0x800", {{0x8000, false}}},
        {"--order both --align 1000", {{5000, true}}},
        {"--order big --align 3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Outcome result = Korvane(std::string("scan --json ") + c.options + " two.bin");
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        std::istringstream lines(result.out);
        std::vector<std::pair<std::size_t, bool>> found;
        for (std::string line; std::getline(lines, line);) {
            const auto object = nlohmann::json::parse(line);
            found.emplace_back(object["offset"], object["big_endian"]);
        }
        EXPECT_EQ(found, c.found);
    }
    const Outcome table = Korvane("scan --order both two.bin");
    EXPECT_NE(table.out.find("  order\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" big-endian\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" little-endian\n"), std::string::npos) << table.out;
    for (const char* wrong :
         {"--order middle", "--order both --little", "--align 0", "--align x"}) {
        EXPECT_EQ(Korvane(std::string("scan ") + wrong + " two.bin").exitCode, 2) << wrong;
    }
}

TEST_F(ImageSubcommands, ScanWritesOneJsonObjectPerBlockAndNoProgressToAFile) {
    const Bytes second = Pack(Samples::Make(Samples::Shape::Code, 900, 34));
    const Bytes twoBlocks = Concatenate({image, second});
    folder.Write("two.bin", twoBlocks);
    const Outcome result = Korvane("scan --json two.bin");
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    std::istringstream lines(result.out);
    std::vector<nlohmann::json> found;
    for (std::string line; std::getline(lines, line);) {
        found.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(found.size(), 2u) << result.out;
    EXPECT_EQ(found[0]["offset"], 5000);
    EXPECT_EQ(found[0]["size"], data.size());
    EXPECT_EQ(found[0]["packed"], block.size());
    EXPECT_EQ(found[1]["offset"], image.size());
    EXPECT_EQ(found[1]["packed"], second.size());

    // The second block unpacks to 900 bytes, under the limit of 1000, so its offset must be gone
    // from the output. The search text has no space after the colon, which fits JSON printed in
    // compact form.
    EXPECT_EQ(Korvane("scan --min-size 1000 --json two.bin")
                  .out.find("\"offset\":" + std::to_string(image.size())),
              std::string::npos);
}

TEST_F(ImageSubcommands, InsertWritesTheCopyAndRefusesWhatWouldLoseData) {
    const Bytes newData = Samples::Make(Samples::Shape::Text, 4000, 35);
    folder.Write("new.txt", newData);
    const Outcome inserted = Korvane("insert --offset 5000 --fill 0 image.bin new.txt -o out.bin");
    ASSERT_EQ(inserted.exitCode, 0) << inserted.errors;
    const Bytes out = folder.Read("out.bin");
    const Bytes newBlock = Pack(newData);
    // The 4000 bytes of text must pack smaller than the 6000 they replace: the difference is the
    // number of zeros that --fill 0 writes into the rest of the old room, and it would wrap around
    // if the new block were larger. The bytes after the old block keep their offsets.
    const Bytes expected = Concatenate(
        {Bytes(image.begin(), image.begin() + 5000), newBlock,
         Bytes(block.size() - newBlock.size(), 0),
         Bytes(image.begin() + 5000 + static_cast<std::ptrdiff_t>(block.size()), image.end())});
    EXPECT_EQ(out, expected);

    struct Refusal {
        const char* arguments;
        int exitCode;
    };
    folder.Write("big.bin", Samples::Make(Samples::Shape::Random, 7000, 36));
    const Refusal refusals[] = {
        {"insert --offset 5000 image.bin new.txt -o image.bin", 1},    // the image itself, no -f
        {"insert --offset 5000 image.bin big.bin -o big-out.bin", 1},  // does not fit
        {"insert --offset 5001 image.bin new.txt -o bad-out.bin", 1},  // no block there
        {"insert --offset 5000 image.bin new.txt -o out.bin", 1},      // exists, no -f
        {"insert --offset 5000 --fill 256 image.bin new.txt -o f.bin", 2},  // not a byte
        {"insert --size 10 image.bin new.txt -o s.bin", 2},  // --size needs --no-size
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.arguments);
        const Outcome result = Korvane(r.arguments);
        EXPECT_EQ(result.exitCode, r.exitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.errors, "");
    }
    EXPECT_EQ(folder.Read("image.bin"), image);
    EXPECT_EQ(folder.Read("out.bin"), expected);
    // The exact set also shows that no refused run left its output or a partial file behind:
    // big-out.bin, bad-out.bin, f.bin and s.bin must be absent.
    EXPECT_EQ(folder.Names(),
              (std::set<std::string>{"big.bin", "image.bin", "new.txt", "out.bin"}));

    // With -f insert may write over the image it reads. This comes last because it replaces
    // image.bin, which the refusals and the comparison before it need unchanged.
    ASSERT_EQ(Korvane("insert --offset 5000 --fill 0 -f image.bin new.txt -o image.bin").exitCode,
              0);
    EXPECT_EQ(folder.Read("image.bin"), expected);
}

TEST_F(ImageSubcommands, PackVerifyWritesTheSameBlockAsPack) {
    folder.Write("data.txt", data);
    for (const std::string options : {"", " --no-size", " --best --little"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(Korvane("pack" + options + " -f data.txt -o plain.lz").exitCode, 0);
        ASSERT_EQ(Korvane("pack --verify" + options + " -f data.txt -o verified.lz").exitCode, 0);
        EXPECT_EQ(folder.Read("verified.lz"), folder.Read("plain.lz"));
    }
}

// ---- extract and rebuild

// A data image as a game keeps one: a table of 4-byte little-endian pointers at 0x40, dozens of
// blocks of every kind of data among noise, and zeros at the end that nothing uses.
class RoundTripSubcommands : public ImageSubcommands {
protected:
    // Several tests write these numbers out instead of using the constants: the image has 0x70000
    // bytes, the free zeros start at 0x60000 and there are 40 blocks. Changing the layout means
    // changing the literal ranges, counts and file names in those tests as well.
    static constexpr TestSupport::EvenGameLayout Layout{0x70000, 0x2000, 0x60000, 40, 50};
    static constexpr std::size_t BlockCount = Layout.blocks;
    static constexpr std::size_t TableOffset = Layout.TableOffset;
    static constexpr std::size_t FreeStart = Layout.freeStart;
    static constexpr std::size_t Size = Layout.size;

    static std::size_t OffsetOf(std::size_t block) { return Layout.OffsetOf(block); }
    static std::size_t PointerAt(std::size_t block) { return Layout.PointerAt(block); }
    static std::string Hex(std::size_t offset) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08zX", offset);
        return text;
    }
    static std::string FileOf(std::size_t block) {
        return "blocks/" + Hex(OffsetOf(block)) + ".bin";
    }

    // Replaces the base set-up without calling it, so image.bin is not written; the exact folder
    // listings in the tests below count on that. Noise of the image's full size serves as
    // background, and the layout helper gives back the finished image with each planted block's
    // data and packed size.
    void SetUp() override {
        const TestSupport::GameImage game =
            TestSupport::MakeEvenGameImage(Layout, Samples::Make(Samples::Shape::Random, Size, 40));
        image = game.bytes;
        for (const TestSupport::GameBlock& planted : game.blocks) {
            blocks.push_back(planted.data);
            rooms.push_back(planted.packed);
        }
        folder.Write("game.img", image);
    }

    // A fatal assertion returns from this helper alone: the calling test goes on to its next line,
    // so its later failures may follow from this first one.
    void Extract() {
        const Outcome extracted = Korvane("extract game.img -d blocks");
        ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
    }

    nlohmann::json Manifest() {
        return nlohmann::json::parse(Text(folder.Path("blocks/manifest.json")));
    }
    void WriteManifest(const nlohmann::json& manifest) {
        const std::string text = manifest.dump(2);
        folder.Write("blocks/manifest.json", Bytes(text.begin(), text.end()));
    }

    // The offsets at which out differs from the image.
    std::vector<std::size_t> Changed(const Bytes& out) const {
        // Compares up to the shorter length, so a file that is cut short or longer can look
        // unchanged here. The tests for edited and grown blocks therefore compare the sizes first.
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < out.size() && i < image.size(); ++i) {
            if (out[i] != image[i]) {
                at.push_back(i);
            }
        }
        return at;
    }

    // A size of 0 stands for a block with a size header, which carries its own size; another value
    // means a block without one, to be read as that many bytes. The buffer starts at the largest
    // unpacked size and is cut to what Unpack reports, so the caller need not know the length
    // beforehand.
    static Bytes Unpacked(const Bytes& bytes, std::size_t offset, std::uint32_t size = 0,
                          bool bigEndian = true) {
        Bytes data(LZSS::MaxUnpackedSize);
        const LZSS::BlockLayout layout{size != 0, bigEndian, size};
        data.resize(LZSS::Unpack(std::span(bytes).subspan(offset), data, layout).size);
        return data;
    }

    // Both lists are indexed by block number, as in the manifest. rooms holds the packed size of
    // the block in the image, which is the space a new version has if it is to stay in place.
    std::vector<Bytes> blocks;
    std::vector<std::size_t> rooms;
};

TEST_F(RoundTripSubcommands, ExtractWritesEveryBlocksExactDataAndTheManifest) {
    Extract();
    const nlohmann::json manifest = Manifest();
    EXPECT_EQ(manifest["image"]["name"], "game.img");
    EXPECT_EQ(manifest["image"]["size"], Size);
    ASSERT_EQ(manifest["blocks"].size(), BlockCount);
    for (std::size_t i = 0; i < BlockCount; ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json& entry = manifest["blocks"][i];
        EXPECT_EQ(entry["offset"], OffsetOf(i));
        EXPECT_EQ(entry["size"], blocks[i].size());
        EXPECT_EQ(entry["packed"], rooms[i]);
        EXPECT_EQ("blocks/" + entry["file"].get<std::string>(), FileOf(i));
        EXPECT_EQ(folder.Read(FileOf(i)), blocks[i]);
    }
    // The iterator lists hidden entries too, so a count of 40 blocks plus manifest.json also shows
    // that no working folder is left in the result.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path("blocks")),
                            std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(BlockCount + 1));

    // A folder that is not empty is written into only with -f, and left as it was without.
    folder.Write(FileOf(0), {1, 2, 3});
    const Outcome refused = Korvane("extract game.img -d blocks");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("is not empty; use -f"), std::string::npos) << refused.errors;
    EXPECT_EQ(folder.Read(FileOf(0)), (Bytes{1, 2, 3}));
    ASSERT_EQ(Korvane("extract -f game.img -d blocks").exitCode, 0);
    EXPECT_EQ(folder.Read(FileOf(0)), blocks[0]);
}

TEST_F(RoundTripSubcommands, RebuildWithoutEditsGivesTheIdenticalImage) {
    Extract();
    const Outcome dry = Korvane("rebuild --dry-run --json game.img blocks -o dry.img");
    ASSERT_EQ(dry.exitCode, 0) << dry.errors;
    EXPECT_FALSE(std::filesystem::exists(folder.Path("dry.img")));
    const auto rows = nlohmann::json::parse(dry.out)["blocks"];
    ASSERT_EQ(rows.size(), BlockCount);
    for (const nlohmann::json& row : rows) {
        EXPECT_EQ(row["placement"], "unchanged");
    }
    const Outcome rebuilt = Korvane("rebuild game.img blocks -o same.img");
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.errors;
    EXPECT_EQ(rebuilt.out, "");
    EXPECT_NE(rebuilt.errors.find("block  offset"), std::string::npos) << rebuilt.errors;
    EXPECT_EQ(folder.Read("same.img"), image);
}

TEST_F(RoundTripSubcommands, ABlockEditedSmallerGoesInPlaceAndNothingOutsideItChanges) {
    Extract();
    const std::size_t edited = 25;
    // The first 300 bytes of the old data should pack into less than the old room, so the block
    // can keep its offset and no pointer has to change.
    const Bytes smaller(blocks[edited].begin(), blocks[edited].begin() + 300);
    folder.Write(FileOf(edited), smaller);
    const Outcome rebuilt = Korvane("rebuild --json game.img blocks -o new.img");
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.errors;
    EXPECT_EQ(nlohmann::json::parse(rebuilt.out)["blocks"][edited]["placement"], "in place");
    const Bytes out = folder.Read("new.img");
    ASSERT_EQ(out.size(), image.size());
    EXPECT_EQ(Unpacked(out, OffsetOf(edited)), smaller);
    for (const std::size_t at : Changed(out)) {
        ASSERT_GE(at, OffsetOf(edited));
        ASSERT_LT(at, OffsetOf(edited) + rooms[edited]);
    }
}

TEST_F(RoundTripSubcommands, ABlockGrownPastItsRoomIsRefusedOrMovesIntoFreeSpace) {
    Extract();
    const std::size_t grown = 12;
    // Random bytes hardly compress, so data 300 bytes longer than the room cannot pack into it. A
    // compressible sample of this length might fit, and the test would then see the block stay in
    // place.
    const Bytes larger = Samples::Make(Samples::Shape::Random, rooms[grown] + 300, 7);
    folder.Write(FileOf(grown), larger);

    // Without free space, or without a pointer to rewrite, nothing is written.
    for (const std::string free : {"", " --free 0x60000:0x70000"}) {
        // The first turn has nowhere to put the block. The second has room, but the manifest lists
        // no pointer to it yet, and a moved block that nothing points to would be lost to the
        // game.
        SCOPED_TRACE(free);
        const Outcome refused = Korvane("rebuild" + free + " game.img blocks -o new.img");
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.errors.find("block " + std::to_string(grown) + " (offset " +
                                      Hex(OffsetOf(grown)) + "): the new block of "),
                  std::string::npos)
            << refused.errors;
        EXPECT_NE(refused.errors.find(" is over its room of " + std::to_string(rooms[grown]) +
                                      " bytes by "),
                  std::string::npos)
            << refused.errors;
        EXPECT_FALSE(std::filesystem::exists(folder.Path("new.img")));
    }

    nlohmann::json manifest = Manifest();
    // Extract records an empty pointer list, so the test supplies the entry by hand. Position,
    // width and byte order are enough for this table, since its values are plain file offsets.
    manifest["blocks"][grown]["pointers"] = {
        {{"offset", PointerAt(grown)}, {"width", 4}, {"big_endian", false}}};
    WriteManifest(manifest);
    // The single quotes keep the shell from expanding $6 and $7 inside the range. The $ is a
    // prefix for hexadecimal, so $60000 means the same as 0x60000, the start of the free zeros.
    const Outcome moved =
        Korvane("rebuild --free '$60000:$70000' --fill 0 --json game.img blocks -o new.img");
    ASSERT_EQ(moved.exitCode, 0) << moved.errors;
    const auto row = nlohmann::json::parse(moved.out)["blocks"][grown];
    EXPECT_EQ(row["placement"], "moved");
    EXPECT_EQ(row["moved_to"], FreeStart);
    EXPECT_NE(moved.errors.find("moved to " + Hex(FreeStart)), std::string::npos) << moved.errors;

    const Bytes out = folder.Read("new.img");
    ASSERT_EQ(out.size(), image.size());
    EXPECT_EQ(Unpacked(out, FreeStart), larger);
    // 0x60000 as a 4-byte little-endian number is 00 00 06 00: the pointer must now hold the new
    // offset in the width and order the manifest gives.
    EXPECT_EQ(Bytes(out.begin() + PointerAt(grown), out.begin() + PointerAt(grown) + 4),
              (Bytes{0x00, 0x00, 0x06, 0x00}));
    // Besides the pointer, only the moved block's old room (filled) and its new place changed.
    for (const std::size_t at : Changed(out)) {
        const bool pointer = at >= PointerAt(grown) && at < PointerAt(grown) + 4;
        const bool oldRoom = at >= OffsetOf(grown) && at < OffsetOf(grown) + rooms[grown];
        ASSERT_TRUE(pointer || oldRoom || at >= FreeStart) << at;
        if (oldRoom) {
            ASSERT_EQ(out[at], 0) << at;
        }
    }
}

TEST_F(RoundTripSubcommands, FreeSpaceFoundAlignedMovesAndTheNewManifestCarryTheNextRound) {
    Extract();
    const std::size_t grown = 12;
    folder.Write(FileOf(grown), Samples::Make(Samples::Shape::Random, rooms[grown] + 300, 7));
    nlohmann::json manifest = Manifest();
    manifest["blocks"][grown]["pointers"] = {
        {{"offset", PointerAt(grown)}, {"width", 4}, {"big_endian", false}}};
    WriteManifest(manifest);

    const std::string options = "--free auto --align 0x1000 --manifest-out new.json --json";
    const Outcome moved = Korvane("rebuild " + options + " game.img blocks -o new.img");
    ASSERT_EQ(moved.exitCode, 0) << moved.errors;
    const auto report = nlohmann::json::parse(moved.out);
    const auto& row = report["blocks"][grown];
    EXPECT_EQ(row["moved_to"], FreeStart);
    EXPECT_EQ(row["rewrites"],
              nlohmann::json::parse(R"([{"kind": "pointer", "offset": )" +
                                    std::to_string(PointerAt(grown)) + R"(, "old": )" +
                                    std::to_string(OffsetOf(grown)) + R"(, "new": )" +
                                    std::to_string(FreeStart) + "}]"));
    // The zeros at the end, and the room the block moved out of: each with what shows it free.
    ASSERT_EQ(report["free"].size(), 2u);
    const std::string name = "block 12 (offset " + Hex(OffsetOf(grown)) + ")";
    // The room is listed although nothing went into it: the block that left it is now too large
    // for it, and no other block moved, so used stays 0.
    EXPECT_EQ(report["free"][0],
              nlohmann::json::parse(
                  R"({"start": )" + std::to_string(OffsetOf(grown)) + R"(, "end": )" +
                  std::to_string(OffsetOf(grown) + rooms[grown]) +
                  R"(, "found": true, "used": 0, "evidence": "the old room of )" + name + R"("})"));
    EXPECT_EQ(report["free"][1]["start"], FreeStart);
    EXPECT_EQ(report["free"][1]["end"], Size);
    EXPECT_EQ(report["free"][1]["found"], true);
    EXPECT_EQ(report["free"][1]["used"], row["new_packed"]);
    EXPECT_EQ(report["free"][1]["evidence"], "the image's tail");
    EXPECT_EQ(report["warnings"].size(), 1u);
    for (const std::string& said :
         {"pointer at " + Hex(PointerAt(grown)) + ": " + Hex(OffsetOf(grown)) + " -> " +
              Hex(FreeStart),
          "free   " + Hex(FreeStart) + ":" + Hex(Size) + " (found)",
          "warning: block 12 (offset " + Hex(OffsetOf(grown)) + "): moved to " + Hex(FreeStart)}) {
        EXPECT_NE(moved.errors.find(said), std::string::npos) << said << "\n" << moved.errors;
    }

    // The next round starts from the new manifest: without edits it gives the output again.
    const Outcome again = Korvane("rebuild --manifest new.json new.img blocks -o same.img");
    ASSERT_EQ(again.exitCode, 0) << again.errors;
    EXPECT_EQ(folder.Read("same.img"), folder.Read("new.img"));
    // The old manifest no longer describes the output; a manifest to write exists already.
    EXPECT_NE(Korvane("rebuild new.img blocks -o other.img").errors.find("another image"),
              std::string::npos);
    const Outcome taken = Korvane("rebuild " + options + " game.img blocks -o other.img");
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_NE(taken.errors.find("exists already; use -f"), std::string::npos) << taken.errors;
    EXPECT_FALSE(std::filesystem::exists(folder.Path("other.img")));
}

// A manifest written over a file the same rebuild reads or writes would take its place: the
// image, the new image (named either way, or standard output for both) or the manifest read.
// Each is refused before anything is written, with -f too.
TEST_F(RoundTripSubcommands, TheNewManifestTakesNoFileTheRebuildReadsOrWrites) {
    Extract();
    const Bytes manifestBefore = folder.Read("blocks/manifest.json");
    const struct {
        const char* output;
        const char* manifestOut;
        const char* taken;
    } cases[] = {
        {"new.img", "game.img", "is the image"},
        {"new.img", "new.img", "is the new image's output"},
        {"new.img", "./new.img", "is the new image's output"},
        {"-", "-", "is the new image's output"},
        {"new.img", "blocks/manifest.json", "is the manifest rebuild reads"},
    };
    // -f is given in every case, which shows that it does not lift this refusal. ./new.img is a
    // second spelling of the same path, so comparing the names as text would miss it.
    for (const auto& [output, manifestOut, taken] : cases) {
        SCOPED_TRACE(std::string(output) + " " + manifestOut);
        const Outcome refused = Korvane("rebuild -f game.img blocks -o " + std::string(output) +
                                        " --manifest-out " + manifestOut);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.errors.find(std::string(taken) + "; write it to a file of its own"),
                  std::string::npos)
            << refused.errors;
        EXPECT_TRUE(refused.out.empty());
        EXPECT_FALSE(std::filesystem::exists(folder.Path("new.img")));
        EXPECT_EQ(folder.Read("game.img"), image);
        EXPECT_EQ(folder.Read("blocks/manifest.json"), manifestBefore);
    }
    // A manifest output that cannot take the manifest (a full device) keeps no image, and the
    // report, which follows the last write, tells of none.
    const Outcome full = Korvane("rebuild game.img blocks -o new.img --manifest-out /dev/full");
    // /dev/full opens like an ordinary file and fails on writing with no space left. The failure
    // thus comes when the manifest is written, and comparing the whole text of standard error
    // shows that no report was printed before it.
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.errors,
              "korvane: Cannot write to file \"/dev/full\". No space left on device.\n");
    EXPECT_FALSE(std::filesystem::exists(folder.Path("new.img")));
}

// Blocks that move are warned of in one line for all of them; --verbose gives each its own line.
TEST_F(RoundTripSubcommands, TheTableSaysAKindOfWarningOnceAndVerboseSaysEach) {
    Extract();
    nlohmann::json manifest = Manifest();
    // Five is enough to reach the shortened form of the line, which names three blocks and ends in
    // "and 2 more". Random data makes each block outgrow its room, and the five together have to
    // fit into the 0x10000 bytes at the image's end.
    const std::size_t grown[] = {3, 9, 14, 20, 31};
    for (const std::size_t b : grown) {
        folder.Write(FileOf(b), Samples::Make(Samples::Shape::Random, rooms[b] + 300, 7));
        manifest["blocks"][b]["pointers"] = {
            {{"offset", PointerAt(b)}, {"width", 4}, {"big_endian", false}}};
    }
    WriteManifest(manifest);
    const auto warningLines = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("warning: ")) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    // Into the free space at the image's end only, so that no block moves into another's old
    // room and the five share one kind.
    const std::string free = "--free " + Hex(FreeStart) + ":" + Hex(Size);
    const Outcome grouped = Korvane("rebuild " + free + " --dry-run --json game.img blocks");
    ASSERT_EQ(grouped.exitCode, 0) << grouped.errors;
    const std::vector<std::string> one = warningLines(grouped.errors);
    ASSERT_EQ(one.size(), 1u) << grouped.errors;
    EXPECT_TRUE(
        one[0].starts_with("warning: 5 blocks moved; their old rooms are kept as they "
                           "were, so a pointer the manifest does not list still finds the "
                           "old data: block 3 (offset 0x00007000) to "))
        << one[0];
    EXPECT_TRUE(one[0].ends_with(", and 2 more")) << one[0];
    EXPECT_EQ(nlohmann::json::parse(grouped.out)["warnings"].size(), 5u);
    const Outcome verbose = Korvane("rebuild " + free + " --dry-run --verbose game.img blocks");
    ASSERT_EQ(verbose.exitCode, 0) << verbose.errors;
    EXPECT_EQ(warningLines(verbose.errors).size(), 5u) << verbose.errors;
}

// Blocks of both byte orders come out of one extract into one manifest, which rebuild takes.
TEST_F(RoundTripSubcommands, OneManifestHoldsBlocksOfBothByteOrders) {
    // Turns 13 of the 40 blocks, numbers 1, 4, 7 and so on to 37, into little-endian ones. They
    // have to pack to the same length as before, so that each fills its room exactly and the
    // recorded room sizes stay valid.
    for (std::size_t i = 1; i < BlockCount; i += 3) {
        const Bytes little = Pack(blocks[i], TestSupport::Variant::Of(false, false));
        ASSERT_EQ(little.size(), rooms[i]);
        std::copy(little.begin(), little.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(OffsetOf(i)));
    }
    folder.Write("game.img", image);
    // The planted blocks lie at multiples of 0x1000, so the alignment keeps all 40 and drops a
    // chance find elsewhere in the noise that would spoil the count.
    const Outcome extracted = Korvane("extract --order both --align 0x1000 game.img -d blocks");
    ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
    const nlohmann::json manifest = Manifest();
    ASSERT_EQ(manifest["blocks"].size(), BlockCount);
    for (std::size_t i = 0; i < BlockCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(manifest["blocks"][i]["offset"], OffsetOf(i));
        EXPECT_EQ(manifest["blocks"][i]["big_endian"], i % 3 != 1);
        EXPECT_EQ(folder.Read(FileOf(i)), blocks[i]);
    }

    ASSERT_EQ(Korvane("rebuild game.img blocks -o same.img").exitCode, 0);
    EXPECT_EQ(folder.Read("same.img"), image);
    // Block 4 is one of the little-endian ones, since 4 % 3 is 1. Reading it back as little-endian
    // shows that rebuild packs an edited block in the order its manifest entry gives.
    const Bytes smaller(blocks[4].begin(), blocks[4].begin() + 150);
    folder.Write(FileOf(4), smaller);
    const Outcome rebuilt = Korvane("rebuild game.img blocks -o new.img");
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.errors;
    const Bytes out = folder.Read("new.img");
    EXPECT_EQ(Unpacked(out, OffsetOf(4), 0, false), smaller);
    for (const std::size_t at : Changed(out)) {
        EXPECT_TRUE(at >= OffsetOf(4) && at < OffsetOf(4) + rooms[4]) << at;
    }
}

TEST_F(RoundTripSubcommands, BlocksWithoutSizeHeaderComeInThroughAHandWrittenList) {
    const Bytes first = Samples::Make(Samples::Shape::Text, 3000, 61);
    const Bytes second = Samples::Make(Samples::Shape::Tiles, 2048, 62);
    const Bytes big = Pack(first, TestSupport::NoSizeBig);
    const Bytes little = Pack(second, TestSupport::Variant::Of(true, false));
    // The blocks go into the free zeros at 0x60000 and 0x64000, which are the 393216 and 409600 of
    // the list below. The first must pack to at most 0x4000 bytes, or the second would overwrite
    // its end.
    std::copy(big.begin(), big.end(), image.begin() + FreeStart);
    std::copy(little.begin(), little.end(), image.begin() + FreeStart + 0x4000);
    folder.Write("game.img", image);
    const std::string list =
        R"({"blocks": [{"offset": 393216, "size_header": false, "big_endian": true, "size": 3000},)"
        R"( {"offset": 409600, "size_header": false, "big_endian": false, "size": 2048}]})";
    folder.Write("list.json", Bytes(list.begin(), list.end()));

    const Outcome extracted = Korvane("extract --from list.json game.img -d blocks");
    ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
    EXPECT_EQ(folder.Read("blocks/0x00060000.bin"), first);
    EXPECT_EQ(folder.Read("blocks/0x00064000.bin"), second);
    const nlohmann::json manifest = Manifest();
    ASSERT_EQ(manifest["blocks"].size(), 2u);
    EXPECT_EQ(manifest["blocks"][1]["packed"], little.size());

    ASSERT_EQ(Korvane("rebuild game.img blocks -o same.img").exitCode, 0);
    EXPECT_EQ(folder.Read("same.img"), image);
    const Bytes smaller(first.begin(), first.begin() + 1000);
    folder.Write("blocks/0x00060000.bin", smaller);
    const Outcome rebuilt = Korvane("rebuild game.img blocks -o new.img");
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.errors;
    // The edited block is now 1000 bytes long and has no header to say so, so it has to be read
    // back with that size and not the 3000 of the list.
    EXPECT_EQ(Unpacked(folder.Read("new.img"), FreeStart, 1000), smaller);
}

TEST_F(RoundTripSubcommands, PointersFindsTheTableAndWriteRecordsItOnceAsExtractDoes) {
    Extract();
    const Outcome found = Korvane("pointers --json game.img blocks");
    ASSERT_EQ(found.exitCode, 0) << found.errors;
    const nlohmann::json findings = nlohmann::json::parse(found.out);
    ASSERT_EQ(findings["tables"].size(), 1u);
    EXPECT_EQ(findings["tables"][0]["start"], TableOffset);
    EXPECT_EQ(findings["tables"][0]["entries"].size(), BlockCount);
    EXPECT_EQ(Manifest()["blocks"][0]["pointers"], nlohmann::json::array())
        << "written without --write";
    // The hits in no table are counted, and listed one by one only with --hits: each a value
    // of the image that points at its block, as many as counted.
    ASSERT_TRUE(findings.contains("stray_counts"));
    EXPECT_FALSE(findings.contains("stray_hits"));
    const Outcome listed = Korvane("pointers --json --hits game.img blocks");
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    nlohmann::json withHits = nlohmann::json::parse(listed.out);
    std::size_t counted = 0;
    for (const nlohmann::json& kind : withHits["stray_counts"]) {
        counted += kind["count"].get<std::size_t>();
    }
    ASSERT_GT(counted, 0u) << "the image holds block offsets outside the table";
    ASSERT_EQ(withHits["stray_hits"].size(), counted);
    for (const nlohmann::json& hit : withHits["stray_hits"]) {
        // Works the hit out again from the image: the bytes at its offset are read with the
        // reported width and order, then unit and base turn the value into a file offset. That
        // must be the offset of the block the hit claims to point at.
        const std::uint64_t value = Commands::ValueInImage(
            image, hit["offset"], hit["width"].get<unsigned>(), hit["big_endian"]);
        EXPECT_EQ(Commands::OffsetHeldBy(value, hit["unit"], hit["base"]),
                  hit["block_offset"].get<std::uint64_t>());
        EXPECT_EQ(hit["table"], nullptr);
    }
    withHits.erase("stray_hits");
    EXPECT_EQ(withHits, findings);

    const Outcome written = Korvane("pointers --write game.img blocks");
    ASSERT_EQ(written.exitCode, 0) << written.errors;
    EXPECT_NE(written.errors.find("Recorded 40 pointers, 0 fields and 0 blocks"), std::string::npos)
        << written.errors;
    const nlohmann::json manifest = Manifest();
    for (std::size_t i = 0; i < BlockCount; ++i) {
        SCOPED_TRACE(i);
        // The recorded entry also gives base 0 and unit 1, meaning that the stored value is the
        // block's offset as it stands. This is the full form of the entry that the rebuild tests
        // write by hand.
        EXPECT_EQ(
            manifest["blocks"][i]["pointers"],
            nlohmann::json::parse(R"([{"offset": )" + std::to_string(PointerAt(i)) +
                                  R"(, "width": 4, "big_endian": false, "base": 0, "unit": 1}])"));
    }
    const Outcome again = Korvane("pointers --write game.img blocks");
    EXPECT_NE(again.errors.find("Recorded 0 pointers"), std::string::npos) << again.errors;
    EXPECT_EQ(Manifest(), manifest);

    // The finder reads the image again after extract's pass, so extract --pointers records what
    // the two commands record; standard input, which cannot be read twice, is refused before any
    // work and leaves no folder.
    const Outcome extracted = Korvane("extract --pointers game.img -d together");
    ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
    EXPECT_EQ(nlohmann::json::parse(Text(folder.Path("together/manifest.json")))["blocks"],
              manifest["blocks"]);
    const Outcome piped = Korvane("extract --pointers - -d piped < game.img");
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_NE(piped.errors.find("\"standard input\" is a stream"), std::string::npos)
        << piped.errors;
    EXPECT_FALSE(std::filesystem::exists(folder.Path("piped")));
}

// A file name is bytes: one that is not UTF-8 names an image that is extracted, and an output
// that is rebuilt with its manifest, each manifest keeping the name byte for byte, and the next
// round starts from it. (printf writes the byte, as /bin/sh has no $'\xff'.)
TEST_F(RoundTripSubcommands, NamesThatAreNotUtf8AreExtractedAndRebuiltWithTheirManifests) {
    // 0xFF cannot occur in UTF-8, so the name is invalid at its second byte. The shell commands
    // below produce the same byte through printf as octal 377, which is 255.
    std::filesystem::copy_file(folder.Path("game.img"), folder.Path("g\xFF.img"));
    const Outcome extracted = Korvane("extract \"$(printf 'g\\377.img')\" -d blocks");
    ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
    EXPECT_EQ(Manifest()["image"]["name"], "g\\xFF.img");
    // The name entry is for reading and shows the odd byte as an escape; name_bytes is the exact
    // name in hexadecimal: 67 is g, ff the byte itself, 2e the period and 69 6d 67 the letters
    // img.
    EXPECT_EQ(Manifest()["image"]["name_bytes"], "67ff2e696d67");
    const Outcome rebuilt = Korvane(
        "rebuild \"$(printf 'g\\377.img')\" blocks -o \"$(printf 'o\\377.img')\" --manifest-out "
        "new.json");
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.errors;
    EXPECT_NE(rebuilt.errors.find("Wrote " + folder.Path("o\xFF.img") + ": 0 blocks packed again"),
              std::string::npos)
        << rebuilt.errors;
    EXPECT_EQ(nlohmann::json::parse(Text(folder.Path("new.json")))["image"]["name_bytes"],
              "6fff2e696d67");
    const Outcome again =
        Korvane("rebuild --manifest new.json \"$(printf 'o\\377.img')\" blocks -o again.img");
    ASSERT_EQ(again.exitCode, 0) << again.errors;
    EXPECT_EQ(folder.Read("again.img"), image);
}

TEST_F(RoundTripSubcommands, UsageErrorsAndFailuresWriteNothing) {
    Extract();
    folder.Write("other.img", Bytes(image.begin(), image.end() - 1));
    folder.Write("taken.img", {9});
    struct Refusal {
        const char* arguments;
        int exitCode;
        const char* said;
    };
    // Status 2 marks arguments refused for themselves, 1 a command that was understood and then
    // failed. The --from cases name list.json, which does not exist here, so their refusal as
    // excluded must not depend on the file. The range 0x70000:0x70010 starts exactly at the
    // image's end, and --base stops at -9223372036854775807, one short of the lowest 64-bit value,
    // which makes its range the same on both sides of zero.
    const Refusal refusals[] = {
        {"rebuild --free 0x60000 game.img blocks -o out.img", 2, "is not START:END"},
        {"rebuild --free 0x60000:x game.img blocks -o out.img", 2, "--free"},
        {"rebuild --fill 256 game.img blocks -o out.img", 2, "--fill"},
        {"rebuild --free automatic game.img blocks -o out.img", 2, "is not START:END"},
        {"rebuild --align 0 game.img blocks -o out.img", 2, "--align"},
        {"rebuild game.img blocks", 2, "OUTPUT is required unless --dry-run"},
        {"rebuild --json game.img blocks -o -", 2,
         "the image and the JSON report cannot both go to standard output"},
        {"rebuild --json game.img blocks -o out.img --manifest-out -", 2,
         "the manifest and the JSON report cannot both go to standard output"},
        {"extract --from list.json --little game.img -d more", 2, "excludes"},
        {"extract --from list.json --order both game.img -d more", 2, "excludes"},
        {"extract --from list.json --align 16 game.img -d more", 2, "excludes"},
        {"extract game.img", 2, "--folder"},
        {"extract --from - - -d more", 1, "cannot both be standard input"},
        {"rebuild other.img blocks -o out.img", 1, "belongs to another image"},
        {"rebuild game.img blocks -o taken.img", 1, "exists already; use -f"},
        {"rebuild -f game.img blocks -o game.img", 1, "is the image itself"},
        {"rebuild --free 0x70000:0x70010 game.img blocks -o out.img", 1, "reaches past the end"},
        {"rebuild game.img missing -o out.img", 1, "manifest.json"},
        {"pointers --unit 0 game.img blocks", 2, "--unit"},
        {"pointers --hits game.img blocks", 2, "--hits requires --json"},
        {"pointers --base x game.img blocks", 2, "--base"},
        {"pointers --base -0x8000000000000000 game.img blocks", 2,
         "--base: -9223372036854775808 is not in the range -9223372036854775807 to "
         "9223372036854775807"},
        {"pointers --write other.img blocks", 1, "belongs to another image"},
        {"pointers --write - blocks", 1,
         "\"standard input\" is a stream, which cannot be read again where the tables lie as "
         "korvane pointers needs: give the image as a file"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.arguments);
        const Outcome result = Korvane(r.arguments);
        EXPECT_EQ(result.exitCode, r.exitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.errors.find(r.said), std::string::npos) << result.errors;
    }
    EXPECT_EQ(folder.Names(),
              (std::set<std::string>{"blocks", "game.img", "other.img", "taken.img"}));
    EXPECT_EQ(folder.Read("game.img"), image);
    EXPECT_EQ(folder.Read("taken.img"), (Bytes{9}));
}

TEST_F(RoundTripSubcommands, ASignalDuringExtractLeavesNoWorkingFilesAndTheFolderAsItWas) {
    // Standard output is a FIFO whose buffer is already full, so extract stops in its report,
    // with every file written and none moved into place, until the signal comes (env gives it
    // back the signals that a shell has a command in the background ignore).
    struct Ending {
        // The shell's kill takes the name and the test the number: a process ended by signal n
        // gives status 128 + n, so INT, which is 2, is expected as 130.
        const char* signal;
        int number;
    };
    for (const Ending ending :
         {Ending{"INT", SIGINT}, Ending{"TERM", SIGTERM}, Ending{"HUP", SIGHUP}}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(ending.signal) + (existing ? " into a folder" : " new"));
            // Each turn starts without the folder and the pipe, because mkfifo fails on an
            // existing name and the result for a new folder depends on out not being there.
            std::filesystem::remove_all(folder.Path("out"));
            std::filesystem::remove_all(folder.Path("fifo"));
            if (existing) {
                std::filesystem::create_directory(folder.Path("out"));
            }
            // Descriptor 3 opens the pipe for reading and writing, so opening it does not block
            // and a reader stays in place; 65536 zero bytes then fill it. The loop waits for the
            // manifest in the working folder for at most 200 turns of 0.05 seconds, about 10
            // seconds, and the further 0.2 seconds let extract reach the blocked write. env
            // replaces itself with the program, so $! is the process to signal.
            const Outcome ended = TestSupport::RunShell(
                folder, streams,
                std::string("mkfifo fifo; exec 3<>fifo; head -c 65536 /dev/zero >&3; "
                            "env --default-signal \"$K\" extract game.img -d out >fifo & "
                            "i=0; until [ -e out/.korvane-*/manifest.json ] || [ $i = 200 ]; do "
                            "sleep 0.05; i=$((i+1)); done; sleep 0.2; kill -") +
                    ending.signal + " $!; wait $!");
            EXPECT_EQ(ended.exitCode, 128 + ending.number) << ended.errors;
            EXPECT_EQ(std::filesystem::exists(folder.Path("out")), existing);
            if (existing) {
                EXPECT_TRUE(std::filesystem::is_empty(folder.Path("out")));
            }
        }
    }
    std::filesystem::remove_all(folder.Path("fifo"));
    // A file grown past the size limit: SIGXFSZ ends it the same way; ignored, the write fails
    // and the message names the file in the folder, not the working path.
    const Outcome limited =
        TestSupport::RunShell(folder, streams, "ulimit -f 8; \"$K\" extract game.img -d out");
    EXPECT_EQ(limited.exitCode, 128 + SIGXFSZ);
    // A signal that the shell ignores stays ignored in the programs it starts, so here the
    // oversized write returns an error instead of ending the process.
    const Outcome tooLarge = TestSupport::RunShell(
        folder, streams, "trap '' XFSZ; ulimit -f 8; \"$K\" extract game.img -d out");
    EXPECT_EQ(tooLarge.exitCode, 1);
    const std::string written = "korvane: Cannot write to file \"" + folder.Path("out/");
    EXPECT_EQ(tooLarge.errors.substr(0, written.size()), written);
    EXPECT_EQ(tooLarge.errors.find(".korvane"), std::string::npos) << tooLarge.errors;
    EXPECT_TRUE(tooLarge.errors.ends_with("\". File too large.\n")) << tooLarge.errors;
    // The last turn of the loop above left an existing empty out, so both limited runs write into
    // it and have to leave it empty again.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("out")));
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"game.img", "out"}));
}

// SIGKILL cannot be caught: an extract killed outright leaves its hidden working folder, which
// no listing shows. The next extract into the folder, with -f or without, removes it as the
// dead one's and writes the folder as if it had never been there.
TEST_F(RoundTripSubcommands, WhatAnExtractKilledOutrightLeftTheNextOneRemoves) {
    // Blocks extract on a full pipe as in the signal test, but needs no env, since SIGKILL cannot
    // be ignored, and no extra wait, since the working folder is there as soon as its manifest is.
    const auto killed = [&](const std::string& options) {
        std::filesystem::remove_all(folder.Path("fifo"));
        return TestSupport::RunShell(
            folder, streams,
            "mkfifo fifo; exec 3<>fifo; head -c 65536 /dev/zero >&3; \"$K\" extract " + options +
                " game.img -d out >fifo & i=0; until [ -e out/.korvane-*/manifest.json ] || "
                "[ $i = 200 ]; do sleep 0.05; i=$((i+1)); done; kill -KILL $!; wait $!");
    };
    // Adds 1 for each entry whose name starts with .korvane-, as the comparison gives a bool. It
    // needs out to exist, or the iterator throws.
    const auto hidden = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path("out"))) {
            count += entry.path().filename().string().starts_with(".korvane-");
        }
        return count;
    };
    for (const char* options : {"", "-f"}) {
        SCOPED_TRACE(options);
        std::filesystem::remove_all(folder.Path("out"));
        EXPECT_EQ(killed(options).exitCode, 128 + SIGKILL);
        ASSERT_EQ(hidden(), 1u);
        const Outcome next = Korvane(std::string("extract ") + options + " game.img -d out");
        EXPECT_EQ(next.exitCode, 0) << next.errors;
        EXPECT_EQ(hidden(), 0u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path("out")),
                                std::filesystem::directory_iterator()),
                  static_cast<std::ptrdiff_t>(BlockCount + 1));
    }
    // Into a folder written already, only with -f, which a killed one does not change.
    EXPECT_EQ(killed("-f").exitCode, 128 + SIGKILL);
    // The loop left the 40 blocks in out, and the killed run with -f did not move its own into
    // place, so an extract without -f still finds a folder in use and refuses it.
    const Outcome refused = Korvane("extract game.img -d out");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("is not empty; use -f"), std::string::npos) << refused.errors;
    EXPECT_EQ(Korvane("extract -f game.img -d out").exitCode, 0);
    EXPECT_EQ(hidden(), 0u);
    std::filesystem::remove_all(folder.Path("fifo"));
    // What it cannot prove to be a dead extract's stays, and is named, as no listing shows it.
    std::filesystem::remove_all(folder.Path("out"));
    std::filesystem::create_directories(folder.Path("out/.korvane-NoMark"));
    // The prefix alone does not make a folder a dead extract's: this one was made by the test, so
    // it blocks the extract and must still be there at the end.
    EXPECT_EQ(Korvane("extract game.img -d out").errors,
              "korvane: The folder \"" + folder.Path("out") +
                  "\" is not empty (it holds only hidden files, such as \".korvane-NoMark\"); use "
                  "-f to write the blocks into it.\n");
    EXPECT_EQ(hidden(), 1u);
}

TEST_F(RoundTripSubcommands, AReportThatCannotBePrintedLeavesNothingWritten) {
    Extract();
    // Writing to /dev/full fails with no space left, so the report is lost. A result that cannot
    // be reported counts as a failure, and the listing below shows that neither the folder nor,
    // for rebuild, the new image is kept.
    const Outcome extract = Korvane("extract game.img -d more >/dev/full");
    EXPECT_EQ(extract.exitCode, 1);
    EXPECT_EQ(extract.errors,
              "korvane: Cannot write to standard output. No space left on device.\n");
    const Outcome rebuild = Korvane("rebuild --json game.img blocks -o out.img >/dev/full");
    EXPECT_EQ(rebuild.exitCode, 1);
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"blocks", "game.img"}));
    // Printed, the same commands keep what they wrote.
    EXPECT_EQ(Korvane("rebuild --json game.img blocks -o out.img").exitCode, 0);
    EXPECT_EQ(folder.Read("out.img"), image);
}

TEST_F(RoundTripSubcommands, ExtractWritesIntoTheFolderItIsGivenAndSaysWhyItCannot) {
    std::filesystem::create_directory(folder.Path("here"));
    // Extract runs inside the target folder, named as a single period, and the message must give
    // its full path. ls lists the directory the shell is standing in, so 41 entries, 40 blocks and
    // the manifest, show that extract filled this folder instead of putting a new one in its
    // place.
    const Outcome here = TestSupport::RunShell(
        folder, streams, "cd here && \"$K\" extract ../game.img -d . && pwd && ls | wc -l");
    EXPECT_EQ(here.exitCode, 0) << here.errors;
    EXPECT_EQ(here.out, "Extracted 40 blocks of " + folder.Path("game.img") + " into " +
                            folder.Path("here") + ", with manifest.json\n" + folder.Path("here") +
                            "\n41\n");
    std::filesystem::create_symlink(folder.Path("gone"), folder.Path("dangling"));
    const struct {
        const char* folder;
        std::string message;
    } refusals[] = {
        {"dangling", "Cannot write into the folder \"" + folder.Path("dangling") +
                         "\". It is a symbolic link to \"" + folder.Path("gone") +
                         "\", which does not exist."},
        {"''", "Cannot write into the folder \"\". The name is empty."},
        {"game.img", "Cannot write into the folder \"" + folder.Path("game.img") +
                         "\". It is a file, not a folder."},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.folder);
        // The folder text goes to the shell as it stands, so the two single quotes arrive as an
        // empty argument and not as a missing one.
        const Outcome refused = Korvane(std::string("extract game.img -d ") + refusal.folder);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.errors, "korvane: " + refusal.message + "\n");
    }
}

TEST_F(RoundTripSubcommands, HostileManifestsAreRefusedWithShortEscapedMessages) {
    Extract();
    // 50000 nested arrays are cheap to write but would take a parser that recurses once per level
    // deep into its stack. The limit of 16 levels has to stop it long before that, with an
    // ordinary error.
    const std::string deep =
        "{\"blocks\":[" + std::string(50000, '[') + std::string(50000, ']') + "]}";
    folder.Write("deep.json", Bytes(deep.begin(), deep.end()));
    const Outcome fromDeep = Korvane("extract --from deep.json game.img -d more");
    EXPECT_EQ(fromDeep.exitCode, 1);
    EXPECT_NE(fromDeep.errors.find("nested more than 16 levels deep"), std::string::npos)
        << fromDeep.errors;
    // A list rebuild would refuse is refused at extract, and the message, ending in a block's
    // name, ends with a full stop too.
    const std::string list =
        R"({"blocks": [{"offset": 4096, "size_header": true, "big_endian": )"
        R"(true, "pointers": [{"offset": 4100, "width": 4, "big_endian": false}]}]})";
    folder.Write("list.json", Bytes(list.begin(), list.end()));
    // The pointer at 4100 lies 4 bytes into block 0, which starts at 4096. Rewriting it would
    // damage the packed data, so the list is refused; in hexadecimal the two are the 0x1004 and
    // 0x1000 of the message.
    const Outcome inside = Korvane("extract --from list.json game.img -d more");
    EXPECT_EQ(inside.exitCode, 1);
    EXPECT_EQ(inside.errors,
              "korvane: block 0 (offset 0x00001000), pointer 0 (offset 0x00001004): the pointer "
              "overlaps block 0 (offset 0x00001000).\n");
    std::filesystem::remove(folder.Path("list.json"));
    nlohmann::json manifest = Manifest();
    // Escape sequences for a colour and for erasing the line, with a carriage return before the
    // second. They are valid UTF-8, so the manifest can be written as JSON and the name reaches
    // the error message.
    manifest["blocks"][3]["file"] = "\x1B[31mred\r\x1B[2K";
    WriteManifest(manifest);
    const Outcome rebuild = Korvane("rebuild game.img blocks -o out.img");
    EXPECT_EQ(rebuild.exitCode, 1);
    // The control characters must come out as \x1B and \x0D in plain text. The rest, such as
    // [31mred, stays readable, as without its control character it does nothing in a terminal.
    EXPECT_EQ(rebuild.errors, "korvane: Cannot open file \"" + folder.Path("blocks/") +
                                  "\\x1B[31mred\\x0D\\x1B[2K\". No such file or directory.\n");
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"blocks", "deep.json", "game.img"}));
}

}  // namespace
