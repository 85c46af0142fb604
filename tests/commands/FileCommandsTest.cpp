// Fails when a file command saves the wrong bytes, takes a block from the wrong place, writes anything after a cancel or a failure, or shows a failure with the wrong message.
#include "commands/files/FileCommands.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "platform/Failures.h"
#include "platform/Streams.h"
#include "tests/support/SampleData.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/Variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using TestSupport::Bytes;
using TestSupport::BytesOf;

// Answers the commands like a user at the window would, from the test's script.
class ScriptedHost final : public Commands::CommandHost {
public:
    // An empty path plays a cancelled dialog. Both paths start empty, so a test has to set them
    // before a command can run through to a saved file.
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::string offset = "$0";
    std::string size = "$0100";
    bool bigEndian = true;
    bool best = false;
    // True by default because several tests save to the same "out" in a loop, each pass over the
    // result of the one before.
    bool replace = true;
    // Set by AskOutputFile and not cleared by it, so a test that runs several commands on one host
    // has to reset it before each check.
    bool outputAsked = false;
    // Makes SizeText throw std::bad_alloc, which puts a failed allocation in the middle of a
    // command without using up real memory.
    bool sizeRunsOutOfMemory = false;

    std::optional<std::string> AskInputFile() override { return input; }
    std::optional<std::string> AskOutputFile() override {
        outputAsked = true;
        return output;
    }
    std::string OffsetText() const override { return offset; }
    std::string SizeText() const override {
        if (sizeRunsOutOfMemory) {
            throw std::bad_alloc();
        }
        return size;
    }
    bool BigEndian() const override { return bigEndian; }
    bool BestPacking() const override { return best; }
    bool ReplaceExistingOutput() const override { return replace; }
};

enum class Command { Compress, CompressWithoutSize, Decompress, DecompressWithoutSize };

// Filled by hand: a new enumerator has to be added here as well as to the switches in NameOf and
// Run, or the cancel test passes it by.
const Command AllCommands[] = {Command::Compress, Command::CompressWithoutSize, Command::Decompress,
                               Command::DecompressWithoutSize};

std::string NameOf(Command command) {
    switch (command) {
        case Command::Compress:
            return "Compress";
        case Command::CompressWithoutSize:
            return "Compress Wihtout Size";
        case Command::Decompress:
            return "Decompress";
        case Command::DecompressWithoutSize:
            return "Decompress Without Size";
    }
    // Reached only by a value outside the enumerators; every listed case returns above.
    return "?";
}

// Text with repeats near and far, so that a block holds literal runs and matches.
Bytes SampleData(std::size_t size) {
    // The content depends on the size alone, so a test may call SampleData again for the expected
    // bytes instead of keeping a copy.
    Bytes data;
    const std::string words[] = {"korvane ", "codec ", "block ", "offset ", "literal ", "run "};
    for (std::size_t i = 0; data.size() < size; ++i) {
        const std::string& word = words[(i * 7 + i / 5) % 6];
        data.insert(data.end(), word.begin(), word.end());
        data.push_back(static_cast<std::uint8_t>('0' + i % 10));
    }
    // The loop adds whole words and can run past the size. Cutting here gives the exact length,
    // which tests rely on when they type it as text, such as "3000". For size 0 the loop does not
    // run and the result is empty.
    data.resize(size);
    return data;
}

// Builds input blocks without going through FileCommands, so the unpacking tests do not depend on
// the compress commands. With noSizeHeader true the block suits DecompressWithoutSize, otherwise
// Decompress.
Bytes PackWithCodec(const Bytes& data, bool noSizeHeader, bool bigEndian) {
    return TestSupport::Pack(data, TestSupport::Variant::Of(noSizeHeader, bigEndian));
}

class CommandsTest : public ::testing::Test {
protected:
    // Each run gets its own FileCommands object, which is destroyed before Run returns or lets an
    // exception out. Checks on the folder after Run therefore see what is left once the object is
    // gone; PackUnderASizeLimit builds its own object to look earlier.
    void Run(Command command) {
        Commands::FileCommands commands(host);
        switch (command) {
            case Command::Compress:
                commands.Compress();
                break;
            case Command::CompressWithoutSize:
                commands.CompressWithoutSize();
                break;
            case Command::Decompress:
                commands.Decompress();
                break;
            case Command::DecompressWithoutSize:
                commands.DecompressWithoutSize();
                break;
        }
    }

    // The message of the failure the command ends with, or "(no failure)".
    std::string FailureOf(Command command) {
        // Only types derived from std::exception are turned into text. Anything else leaves this
        // method and fails the test by itself.
        try {
            Run(command);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "(no failure)";
    }

    // GoogleTest builds a new fixture for each test, so names such as "in" and "out" cannot clash
    // between tests, and the host starts from its defaults.
    TestSupport::TemporaryFolder folder;
    ScriptedHost host;
};

// "abcabc" is 6 bytes long, so its block with a size opens with 00 06 in big-endian order and 06
// 00 in little-endian order. CompressWithoutSize leaves those two bytes out and keeps the rest.
// Byte order changes the header fields only, and empty data still gives a block.
TEST_F(CommandsTest, PackingGivesTheFormatsExampleBlocks) {
    struct Row {
        std::string data;
        Command command;
        bool bigEndian;
        Bytes block;
    };
    // clang-format off
    const Row rows[] = {
        {"abcabc", Command::Compress, true, {0x00, 0x06, 0x00, 0x05, 0x61, 0x62, 0x63, 0x64}},
        {"abcabc", Command::Compress, false, {0x06, 0x00, 0x05, 0x00, 0x61, 0x62, 0x63, 0x64}},
        {"abcabc", Command::CompressWithoutSize, true, {0x00, 0x05, 0x61, 0x62, 0x63, 0x64}},
        {"abcabc", Command::CompressWithoutSize, false, {0x05, 0x00, 0x61, 0x62, 0x63, 0x64}},
        {"", Command::Compress, true, {0x00, 0x00, 0x00, 0x02, 0x80}},
        {"", Command::CompressWithoutSize, true, {0x00, 0x02, 0x80}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(NameOf(row.command) + " of '" + row.data +
                     (row.bigEndian ? "' big" : "' little"));
        host.input = folder.Write("in", BytesOf(row.data));
        host.output = folder.Path("out");
        host.bigEndian = row.bigEndian;
        Run(row.command);
        // "out" still holds the previous row's block until the command replaces it. Neighbouring
        // rows expect different blocks, so a command that saves nothing fails here.
        EXPECT_EQ(folder.Read("out"), row.block);
    }
}

TEST_F(CommandsTest, BestPackingWritesTheOptimalBlock) {
    Bytes data = SampleData(5000);
    host.input = folder.Write("in", data);
    host.output = folder.Path("out");
    host.best = true;
    Run(Command::Compress);

    Bytes best;
    LZSS::TLZ codec;
    // The expected block comes straight from the codec. The last two arguments ask for a size
    // header and big-endian order, which match Compress and the host's default.
    codec.CompressBest(data, best, static_cast<std::uint32_t>(data.size()), false, true);
    EXPECT_EQ(folder.Read("out"), best);
}

TEST_F(CommandsTest, UnpacksABlockEmbeddedInALargerFile) {
    // The block sits 1000 bytes into a file that runs on for more than 65535 bytes after it,
    // as in a data image, so the take is capped and the bytes after the block are ignored.
    const Bytes data = SampleData(3000);
    constexpr std::size_t BlockOffset = 1000;
    for (const bool noSizeHeader : {false, true}) {
        for (const bool bigEndian : {true, false}) {
            // The filler differs before and after the block and is not zero, so a take from the
            // wrong place meets bytes that do not look like an empty header.
            Bytes image(BlockOffset, 0xA5);
            const Bytes block = PackWithCodec(data, noSizeHeader, bigEndian);
            image.insert(image.end(), block.begin(), block.end());
            image.resize(image.size() + 70000, 0x5A);
            host.input = folder.Write("image", image);
            host.output = folder.Path("out");
            host.bigEndian = bigEndian;
            // Only DecompressWithoutSize needs this text; Decompress gets the length from the
            // block's header.
            host.size = "3000";
            // The same offset in the three accepted spellings: 3E8 in hexadecimal is 3 * 256 + 14
            // * 16 + 8 = 1000.
            for (const std::string offset : {"1000", "$3E8", "0x3e8"}) {
                SCOPED_TRACE((noSizeHeader ? "without size, " : "with size, ") +
                             std::string(bigEndian ? "big, " : "little, ") + offset);
                host.offset = offset;
                Run(noSizeHeader ? Command::DecompressWithoutSize : Command::Decompress);
                EXPECT_EQ(folder.Read("out"), data);
            }
        }
    }
}

TEST_F(CommandsTest, UnpacksTheLongestBlockThePackerWrites) {
    // Data without repeats packs into blocks of 65536 bytes, one more than the size field holds;
    // inside an image the bytes after the block are taken along and ignored.
    for (const bool noSizeHeader : {false, true}) {
        SCOPED_TRACE(noSizeHeader ? "without size" : "with size");
        // The two lengths differ by the 2 bytes of the size field, so that both variants come out
        // at the same block length: 65530 + 6 and 65528 + 8 are both 65536.
        const Bytes data = Samples::WithoutRepeats(noSizeHeader ? 65530 : 65528);
        const Bytes block = PackWithCodec(data, noSizeHeader, true);
        // Stops the test if the packer gives another length, because the rest would then no longer
        // exercise the longest block.
        ASSERT_EQ(block.size(), 65536U);
        // 16 bytes stand before the block, which is the offset $10 set below, and 100 bytes follow
        // it.
        Bytes image(16 + block.size() + 100, 0xEE);
        std::copy(block.begin(), block.end(), image.begin() + 16);
        host.input = folder.Write("image", image);
        host.output = folder.Path("out");
        host.offset = "$10";
        host.size = std::to_string(data.size());
        Run(noSizeHeader ? Command::DecompressWithoutSize : Command::Decompress);
        EXPECT_EQ(folder.Read("out"), data);
    }
}

TEST_F(CommandsTest, ASmallerSizeGivesTheFirstBytes) {
    const Bytes data = SampleData(3000);
    host.input = folder.Write("block", PackWithCodec(data, true, true));
    host.output = folder.Path("out");
    // Hexadecimal 64 is 100, far below the 3000 bytes packed in the block, so unpacking has to
    // stop early without an error.
    host.size = "$64";
    Run(Command::DecompressWithoutSize);
    EXPECT_EQ(folder.Read("out"), Bytes(data.begin(), data.begin() + 100));
}

TEST_F(CommandsTest, UnpacksFromADataImageAbove4GiB) {
    // The rest of the file from the offset is 4 GiB + 10 bytes; cut to 32 bits it would be
    // taken as 10 bytes, too few for the block at its start.
    const std::string path = folder.Write("image", PackWithCodec(SampleData(60000), false, true));
    // The shift is done in 64 bits because 1 << 32 does not fit an int. Truncating to a greater
    // length extends the file with zeros after the block.
    ASSERT_EQ(::truncate(path.c_str(), (std::int64_t{1} << 32) + 10), 0);  // sparse: no disk used
    host.input = path;
    host.output = folder.Path("out");
    // The host's size is still its default $0100, yet 60000 bytes are expected: Decompress goes by
    // the size in the header.
    Run(Command::Decompress);
    EXPECT_EQ(folder.Read("out"), SampleData(60000));
}

TEST_F(CommandsTest, CancellingWritesNothing) {
    const std::string withSize =
        folder.Write("with", PackWithCodec(BytesOf("abcabc"), false, true));
    const std::string withoutSize =
        folder.Write("without", PackWithCodec(BytesOf("abcabc"), true, true));
    // Taken after both inputs are written, so any later difference is a file that a command left
    // behind.
    const std::set<std::string> inputs = folder.Names();
    for (const Command command : AllCommands) {
        SCOPED_TRACE(NameOf(command));
        // Cancel at the open dialog: nothing runs, no save dialog.
        host.input.reset();
        host.outputAsked = false;
        EXPECT_EQ(FailureOf(command), "(no failure)");
        EXPECT_FALSE(host.outputAsked);
        // Cancel at the save dialog after a successful run: the result is dropped silently.
        host.input = command == Command::DecompressWithoutSize ? withoutSize : withSize;
        host.output.reset();
        // The unpacked length of "abcabc", which DecompressWithoutSize cannot learn from its
        // block.
        host.size = "6";
        EXPECT_EQ(FailureOf(command), "(no failure)");
        // Shows that the command got as far as the save dialog; without this check, a command that
        // gave up early would also leave the folder unchanged.
        EXPECT_TRUE(host.outputAsked);
        EXPECT_EQ(folder.Names(), inputs);
    }
}

TEST_F(CommandsTest, AFailureShowsItsMessageAndWritesNothing) {
    // Every row fails before anything is saved; the existing output file must survive whole.
    const Bytes precious = BytesOf("precious output");
    const std::string block = folder.Write("block", PackWithCodec(SampleData(100), false, true));
    // With 10 bytes in the file, the offsets 10, 7 and 9 in the rows leave 0, 3 and 1 bytes, each
    // less than the header the command needs.
    const std::string shortFile = folder.Write("short", Bytes(10, 0));
    // One byte over the limit of 65535, the smallest input that has to be refused.
    const std::string bigFile = folder.Write("big", Bytes(65536, 'b'));
    // A match that copies from its own position: 1 literal, then offset 1 at position 1.
    const Bytes corrupt = {0x00, 0x0A, 0x00, 0x03, 0x61, 0xC0};
    // Serves both decompress commands: from offset 0 it is a block with a size, and from offset 2,
    // past the size field, it is the same block without one.
    const std::string corruptFile = folder.Write("corrupt", corrupt);
    // The expected text is taken from the codec itself, so the rows check that the command passes
    // the message on unchanged and do not depend on its wording.
    const std::string corruptMessage = [&] {
        Bytes source = corrupt;
        Bytes target(LZSS::MaxUnpackedSize);
        try {
            LZSS::TLZ().Decompress(source, target, false, true);
        } catch (const LZSS::CodecError& failure) {
            return std::string(failure.what());
        }
        // If the codec throws nothing, this text becomes the expected message, and both corrupt
        // rows fail with a readable reason.
        return std::string("(the codec took the corrupt block)");
    }();

    struct Row {
        std::string situation;
        Command command;
        std::string input;
        // Read as a signed 32-bit number: $FFFFFFF0 is 4294967280, and less 4294967296 that gives
        // the -16 in the expected message.
        std::string offset;
        std::string size;
        std::string message;
        // Extra setup for a row, doing nothing unless the row supplies its own. It runs after the
        // common host fields are set, so it can override them.
        std::function<void()> arrange = [] {
        };
    };
    const std::string missing = folder.Path("missing");
    // The parent folder is never created, so creating the file fails even though its name is
    // valid.
    const std::string nowhere = folder.Path("no-folder/out");
    // clang-format off
    const Row rows[] = {
        {"input missing", Command::Compress, missing, "$0", "$0",
         "Cannot open file \"" + missing + "\". No such file or directory"},
        {"output folder missing", Command::Decompress, block, "$0", "$0",
         "Cannot create file \"" + nowhere + "\". No such file or directory",
         [&] { host.output = nowhere; }},
        {"offset beyond the end", Command::Decompress, block, "$10000", "$0", "Stream read error"},
        {"offset beyond the end", Command::DecompressWithoutSize, block, "100000", "$10",
         "Stream read error"},
        {"offset not a number", Command::Decompress, block, "abc", "$0",
         "'abc' is not a valid integer value"},
        {"size not a number", Command::DecompressWithoutSize, block, "$0", "12q",
         "'12q' is not a valid integer value"},
        {"negative size", Command::DecompressWithoutSize, block, "$0", "-1", "Range check error"},
        {"negative offset", Command::Decompress, block, "-4", "$0",
         "The offset -4 lies before the start of the file"},
        {"negative offset", Command::DecompressWithoutSize, block, "$FFFFFFF0", "$10",
         "The offset -16 lies before the start of the file"},
        {"offset at the end", Command::Decompress, shortFile, "10", "$0",
         "At offset 0x0000000A (10) the file has only 0 bytes left, too few for the 4-byte block header"},
        {"offset near the end", Command::Decompress, shortFile, "7", "$0",
         "At offset 0x00000007 (7) the file has only 3 bytes left, too few for the 4-byte block header"},
        {"offset near the end", Command::DecompressWithoutSize, shortFile, "9", "$10",
         "At offset 0x00000009 (9) the file has only 1 byte left, too few for the 2-byte block header"},
        {"size over the limit", Command::DecompressWithoutSize, block, "$0", "$10000",
         "The size 65536 is over the block limit of 65535 bytes"},
        {"huge size", Command::DecompressWithoutSize, block, "$0", "2147483647",
         "The size 2147483647 is over the block limit of 65535 bytes"},
        {"input over the limit", Command::Compress, bigFile, "$0", "$0",
         "Cannot pack \"" + bigFile + "\": its 65536 bytes are over the block limit of 65535 bytes"},
        {"input over the limit", Command::CompressWithoutSize, bigFile, "$0", "$0",
         "Cannot pack \"" + bigFile + "\": its 65536 bytes are over the block limit of 65535 bytes"},
        {"corrupt block", Command::Decompress, corruptFile, "$0", "$0", corruptMessage},
        {"corrupt block", Command::DecompressWithoutSize, corruptFile, "2", "$10", corruptMessage},
        {"output exists and is kept", Command::Compress, block, "$0", "$0",
         "Cannot create file \"" + folder.Path("out") + "\". File exists",
         [&] { host.replace = false; }},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(NameOf(row.command) + ": " + row.situation);
        // Written again for each row, so damage done by one row is not reported by the rows after
        // it.
        folder.Write("out", precious);
        const auto before = folder.Names();
        // Starts from the defaults again, so that what one row arranged, such as replace = false,
        // does not reach the next. This must come before the fields below are filled.
        host = ScriptedHost();
        host.input = row.input;
        host.output = folder.Path("out");
        host.offset = row.offset;
        host.size = row.size;
        row.arrange();
        EXPECT_EQ(FailureOf(row.command), row.message);
        EXPECT_EQ(folder.Read("out"), precious);
        // Comparing all names also catches a temporary file left beside the output.
        EXPECT_EQ(folder.Names(), before);
    }
}

TEST_F(CommandsTest, AnInputHeldByAnotherInstanceIsRefused) {
    const std::string path = folder.Write("block", PackWithCodec(BytesOf("abcabc"), false, true));
    // The handle has to stay in a variable until the command has run; a discarded result would
    // close the file at once. Both opens happen in this process, so the refusal has to work
    // between two handles of one process too.
    const auto otherInstance = Platform::OpenInput(path);
    host.input = path;
    host.output = folder.Path("out");
    EXPECT_EQ(FailureOf(Command::Decompress),
              "Cannot open file \"" + path + "\". The file is in use by another process");
    EXPECT_EQ(folder.Names(), std::set<std::string>{"block"});
}

}  // namespace

namespace {

// Packs in a child process whose files are limited to 16 bytes, so that the save fails as on a
// full disk; true when the command ends with "Stream write error" and, while the commands
// object still lives, neither the output nor a temporary file is left in the folder.
bool PackUnderASizeLimit(const TestSupport::TemporaryFolder& folder, ScriptedHost& host) {
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit fails with an error that the command can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Both the soft and the hard limit are 16 bytes, and they cover every file this process
    // writes. The inputs must therefore be written beforehand, by the parent.
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Declared outside the try block so that it is still alive in the handler; a cleanup done only
    // by its destructor would be too late for the check there.
    Commands::FileCommands commands(host);
    try {
        commands.Compress();
    } catch (const Platform::WriteError&) {
        return folder.Names() == std::set<std::string>{"in", "out"} &&
               folder.Read("out") == BytesOf("precious");
    }
    // Reached when Compress returns without a failure, which means the limit was never hit.
    return false;
}

TEST_F(CommandsTest, AFailedWriteShowsItsMessageAndLeavesTheOutputAsItWas) {
    host.input = folder.Write("in", SampleData(5000));
    host.output = folder.Write("out", BytesOf("precious"));
    // The child turns the result into an exit code, the only thing the parent checks here; the
    // empty pattern accepts any error output. The file size limit ends with the child, and
    // std::exit does not destroy the fixture, so the folder remains for the parent.
    EXPECT_EXIT(std::exit(PackUnderASizeLimit(folder, host) ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
    EXPECT_EQ(folder.Read("out"), BytesOf("precious"));
}

TEST_F(CommandsTest, AFailedAllocationShowsOutOfMemory) {
    host.input = folder.Write("block", PackWithCodec(BytesOf("abcabc"), true, true));
    host.output = folder.Path("out");
    // DecompressWithoutSize asks the host for the size, so the exception starts inside the
    // command. The message expected below is fixed, while the text of std::bad_alloc itself
    // depends on the standard library.
    host.sizeRunsOutOfMemory = true;
    EXPECT_EQ(FailureOf(Command::DecompressWithoutSize), "Out of memory");
    EXPECT_EQ(folder.Names(), std::set<std::string>{"block"});
}

}  // namespace
