// Fails when the korvane command line packs or unpacks the wrong bytes, overwrites without -f, prints output on failure, exits with the wrong code, unpacks a block that is not well formed without --lenient, or handles files unsafely: devices and FIFOs, owners, unbounded streams, failed standard output, fatal signals, locks, offsets past 4 GiB.
#include "tests/support/RunKorvane.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TestSupport::Bytes;
using TestSupport::BytesOf;

using TestSupport::Outcome;

// Runs the built command in a fresh folder for each test, since GoogleTest makes a new fixture
// object per test. A test writes its input files into the folder, passes arguments or a whole
// script to a shell, then compares the exit code, the error text and the files left behind. Exit
// code 1 stands for a failed operation and 2 for a usage error. Many tests compare the folder's
// complete list of names, so a stray or partial file fails them as surely as wrong bytes do.
class KorvaneTest : public ::testing::Test {
protected:
    // The arguments are shell text: redirections such as <abc take effect, and an offset such as
    // $10 needs single quotes or the shell expands it. File names in them are relative to the
    // folder.
    Outcome Korvane(const std::string& arguments) {
        return TestSupport::RunKorvane(folder, errorFolder, arguments);
    }
    // For what one argument string cannot express: background writers, ulimit, trap or a change of
    // user before the command starts.
    Outcome Shell(const std::string& script) {
        return TestSupport::RunShell(folder, errorFolder, script);
    }

    TestSupport::TemporaryFolder folder;
    // Kept apart from the working folder because tests compare folder.Names() with exact sets,
    // where an additional file would count as a failure.
    TestSupport::TemporaryFolder errorFolder;
};

// Gives 4000 bytes that repeat with period 14 but change slowly: after 700 bytes, which is 50
// whole repeats, each character code goes up by one. Byte 0 is 'k' and byte 700 is 'l'. The packer
// thus meets long matches as well as places where the earlier text no longer fits. The shift
// reaches 5 at most (3999 / 700), so the values stay within a byte.
Bytes SampleData() {
    Bytes data;
    for (int i = 0; i < 4000; ++i) {
        data.push_back(static_cast<std::uint8_t>("korvane codec "[i % 14] + (i / 700)));
    }
    return data;
}

TEST_F(KorvaneTest, PacksAndUnpacksRoundTripInEveryVariant) {
    const Bytes data = SampleData();
    folder.Write("data", data);
    struct Row {
        std::string packOptions;
        std::string unpackOptions;
    };
    // clang-format off
    const Row rows[] = {
        {"", ""},
        {"--little", "--little"},
        {"--best", ""},
        {"--no-size", "--size 4000"},
        {"--no-size --little", "--size 0xFA0 --little"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE("pack " + row.packOptions + " / unpack " + row.unpackOptions);
        // -f is needed from the second row on, because block is still there from the row before.
        // ASSERT stops here on failure, as the steps below would otherwise test that stale block.
        ASSERT_EQ(Korvane("pack " + row.packOptions + " -f data -o block").exitCode, 0);
        // The block embedded at offset 16 of a larger file, as in a data image.
        Bytes image(16, 0xEE);
        const Bytes block = folder.Read("block");
        image.insert(image.end(), block.begin(), block.end());
        // The 100 bytes behind the block mean that unpacking has to stop by the size, not at the
        // end of the file. Block, filler and the 16 leading bytes form one image, so a wrong start
        // shows up too.
        image.resize(image.size() + 100, 0xEE);
        folder.Write("image", image);
        // $10 is hexadecimal for 16, the length of the leading filler. Rows packed with --no-size
        // must supply the size themselves; 4000 and 0xFA0 are the same number.
        const Outcome unpacked =
            Korvane("unpack --offset '$10' " + row.unpackOptions + " -f image -o out");
        EXPECT_EQ(unpacked.exitCode, 0) << unpacked.errors;
        EXPECT_EQ(folder.Read("out"), data);
    }
}

TEST_F(KorvaneTest, StandardInputAndOutputStandForDash) {
    folder.Write("abc", BytesOf("abcabc"));
    ASSERT_EQ(Korvane("pack - -o - <abc >block").exitCode, 0);
    // The first two bytes are the size 6 and the next two the stream offset 5, both big-endian.
    // Counted from byte 2, that offset leads to byte 7, so the literals a, b, c fill bytes 4 to 6
    // and 0x64 is the bit stream that repeats them.
    EXPECT_EQ(folder.Read("block"), (Bytes{0x00, 0x06, 0x00, 0x05, 0x61, 0x62, 0x63, 0x64}));
    ASSERT_EQ(Korvane("unpack - -o - <block >out").exitCode, 0);
    EXPECT_EQ(folder.Read("out"), BytesOf("abcabc"));
}

TEST_F(KorvaneTest, AnExistingOutputIsReplacedOnlyWithForce) {
    folder.Write("abc", BytesOf("abcabc"));
    folder.Write("out", BytesOf("precious"));
    const Outcome refused = Korvane("pack abc -o out");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.errors, "korvane: The output file \"" + folder.Path("out") +
                                  "\" exists already; use -f to replace it.\n");
    // Checked besides the message, since a command that opened the file for writing before
    // refusing would have emptied it.
    EXPECT_EQ(folder.Read("out"), BytesOf("precious"));

    EXPECT_EQ(Korvane("pack -f abc -o out").exitCode, 0);
    EXPECT_EQ(folder.Read("out").size(), 8U);
}

TEST_F(KorvaneTest, AFailureIsReportedWithTheWindowsMessageAndWritesNothing) {
    // Three bytes serve two limits: offset 3 equals the file size and already counts as past the
    // end, while offset 0 is inside the file but leaves one byte too few for the 4-byte header.
    folder.Write("short", Bytes(3, 0));
    const struct {
        std::string arguments;
        std::string message;
        // clang-format off
    } rows[] = {
        {"pack missing -o out",
         "korvane: Cannot open file \"" + folder.Path("missing") + "\". No such file or directory.\n"},
        {"unpack --offset 100000 short -o out",
         "korvane: The offset 0x000186A0 (100000) lies at or past the end of the file, which has 3 bytes.\n"},
        {"unpack --offset 3 short -o out",
         "korvane: The offset 0x00000003 (3) lies at or past the end of the file, which has 3 bytes.\n"},
        {"pack short -o /dev/full",
         "korvane: Cannot write to file \"/dev/full\". No space left on device.\n"},
        {"unpack short -o - >stdout", "korvane: At offset 0x00000000 (0) the file has only 3 bytes left, too "
                                      "few for the 4-byte block header.\n"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments);
        const Outcome failed = Korvane(row.arguments);
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_EQ(failed.errors, row.message);
    }
    // Standard output received nothing from the failed command.
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"short", "stdout"}));
    // The shell creates stdout before the command starts, so the file exists even on failure and
    // only its emptiness shows that nothing was printed.
    EXPECT_TRUE(folder.Read("stdout").empty());
}

TEST_F(KorvaneTest, UsageErrorsExitWithTwo) {
    folder.Write("abc", BytesOf("abcabc"));
    // The list holds string literals, so each is converted to a std::string here and the loop
    // variable is a value. Several rows sit one step outside a range: size 65536 over 65535, fill
    // 256 over a byte, least size 0 under 1.
    for (const std::string arguments :
         {"", "pack abc", "pack -o out", "unpack --offset abc abc -o out",
          "pack --size 4 abc -o out", "frobnicate abc -o out", "unpak abc -o out",
          "unpack --size 65536 abc -o out", "unpack --offset -1 abc -o out",
          "scan --min-size 0 abc", "info --size 65536 abc", "insert --fill 256 abc abc -o out",
          "insert --no-size --size -1 abc abc -o out"}) {
        SCOPED_TRACE(arguments);
        const Outcome usage = Korvane(arguments);
        EXPECT_EQ(usage.exitCode, 2);
        // rfind with start position 0 can match only at the very beginning, so this tests for a
        // prefix; a message without it gives npos.
        EXPECT_EQ(usage.errors.rfind("korvane: ", 0), 0U) << usage.errors;
    }
    EXPECT_EQ(Korvane("unpack --offset abc abc -o out").errors,
              "korvane: --offset: 'abc' is not a valid integer value\n"
              "Run with --help for more information.\n");
    EXPECT_EQ(Korvane("unpak abc -o out").errors,
              "korvane: 'unpak' is not a subcommand; did you mean 'unpack'?\n"
              "Run with --help for more information.\n");
    EXPECT_EQ(Korvane("scan --min-size 0 abc").errors,
              "korvane: --min-size: 0 is not in the range 1 to 65535\n"
              "Run with --help for more information.\n");
    // None of the rejected command lines may have created out, though many of them name it.
    EXPECT_EQ(folder.Names(), std::set<std::string>{"abc"});
}

TEST_F(KorvaneTest, HelpAndVersionExitWithZero) {
    EXPECT_EQ(Korvane("--help >help").exitCode, 0);
    EXPECT_NE(folder.Read("help").size(), 0U);
    EXPECT_EQ(Korvane("--version >version").exitCode, 0);
    // KORVANE_VERSION has to be a string literal, because it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(folder.Read("version"), BytesOf("korvane " KORVANE_VERSION "\n"));
}

// The block of abcabc, with size header, big-endian.
const Bytes AbcBlock = {0x00, 0x06, 0x00, 0x05, 0x61, 0x62, 0x63, 0x64};

// Places the block at index before in an image of 0xEE bytes. Embedded(AbcBlock, 100, 100) gives
// 208 bytes with the block in 100 to 107, hence the end 108 that the scan test expects. With after
// at 0 the image ends with the block.
Bytes Embedded(const Bytes& block, std::size_t before, std::size_t after) {
    Bytes image(before + block.size() + after, 0xEE);
    std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(before));
    return image;
}

// Returns the type bits together with the permissions. A path that cannot be examined gives 0,
// which S_ISCHR and S_ISFIFO both reject.
mode_t ModeOf(const std::string& path) {
    // The struct keyword is required, since stat is also the name of a function.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

TEST_F(KorvaneTest, UnpacksTheLongestBlockThePackerWrites) {
    // Both rows fill a block of exactly 65536 bytes. With the size field the header takes 4 bytes,
    // without it 2, so the data may be 2 bytes longer: 4 + 65528 and 2 + 65530 both come to 65532,
    // leaving 4 bytes for the bit stream.
    const struct {
        std::size_t length;
        std::string packOptions;
        std::string unpackOptions;
    } rows[] = {{65528, "", ""}, {65530, "--no-size", "--size 65530"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.packOptions);
        const Bytes data = Samples::WithoutRepeats(row.length);
        folder.Write("data", data);
        ASSERT_EQ(Korvane("pack -f " + row.packOptions + " data -o block").exitCode, 0);
        // Pins the rows to the limit; with a shorter block the test would pass without reaching
        // it.
        ASSERT_EQ(folder.Read("block").size(), 65536U);
        // Starting at 1000, the block ends at 66536, so a reader that took only the first 64 KiB
        // of the file would cut it off.
        folder.Write("image", Embedded(folder.Read("block"), 1000, 5000));
        const Outcome unpacked =
            Korvane("unpack -f --offset 1000 " + row.unpackOptions + " image -o out");
        EXPECT_EQ(unpacked.exitCode, 0) << unpacked.errors;
        EXPECT_EQ(folder.Read("out"), data);
    }
}

TEST_F(KorvaneTest, RefusesABlockThatIsNotWellFormedUnlessLenient) {
    const struct {
        std::string situation;
        Bytes block;
        std::string fault;
        Bytes lenient;  // what the window's Decompress writes
        // clang-format off
    } rows[] = {
        {"two zero bytes", {0x00, 0x00, 0x00, 0x00, 0x01},
         "the stream offset field holds 0, below the least value 2 (byte 2); the fault is at "
         "offset 0x00000012 (18), unpacked position 0", {}},
        {"fill bits flipped", {0x00, 0x06, 0x00, 0x05, 0x61, 0x62, 0x63, 0x65},
         "the fill bits after the last token are not zero (byte 7); the fault is at offset "
         "0x00000017 (23), unpacked position 6", BytesOf("abcabc")},
        {"size one larger", {0x00, 0x07, 0x00, 0x05, 0x61, 0x62, 0x63, 0x64},
         "the bit stream runs past the end of the 8 bytes available at position 6 (byte 7); the "
         "fault is at offset 0x00000017 (23), unpacked position 6", {}},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        // No filler follows the block, because the third row depends on the file ending there: its
        // size 7 asks for one byte more than the stream yields, and further bytes would let the
        // decoder read on. The faults are reported at file offsets, so byte 2 becomes 16 + 2 = 18
        // and byte 7 becomes 23.
        const std::string image = folder.Write("image", Embedded(row.block, 16, 0));
        const Outcome strict = Korvane("unpack -f --offset 16 image -o out");
        EXPECT_EQ(strict.exitCode, 1);
        EXPECT_EQ(strict.errors, "korvane: The block at offset 0x00000010 (16) of \"" + image +
                                     "\" is not well formed: " + row.fault +
                                     ". --lenient unpacks it as far as its bytes go.\n");
        EXPECT_EQ(folder.Names(), std::set<std::string>{"image"});
        // A row with an empty lenient value has no lenient run.
        if (!row.lenient.empty()) {
            EXPECT_EQ(Korvane("unpack -f --lenient --offset 16 image -o out").exitCode, 0);
            EXPECT_EQ(folder.Read("out"), row.lenient);
            // The next row again expects image to be the only name, so the unpacked file has to
            // go.
            std::filesystem::remove(folder.Path("out"));
        }
    }
}

TEST_F(KorvaneTest, WritesIntoDevicesAndFifosAndRefusesOtherNodes) {
    folder.Write("abc", BytesOf("abcabc"));
    // No -f needed: nothing is replaced. The device stays a device.
    EXPECT_EQ(Korvane("pack abc -o /dev/null").exitCode, 0);
    EXPECT_EQ(Korvane("pack -f abc -o /dev/null").exitCode, 0);
    EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));

    // Opening a FIFO for writing blocks until a reader opens it, so cat starts in the background
    // first. The wait lets cat finish, otherwise got could be read before its last bytes arrive.
    const Outcome fifo =
        Shell("mkfifo pipe && { cat pipe >got & } && \"$K\" pack abc -o pipe; wait");
    EXPECT_EQ(fifo.exitCode, 0) << fifo.errors;
    EXPECT_EQ(folder.Read("got"), AbcBlock);
    EXPECT_TRUE(S_ISFIFO(ModeOf(folder.Path("pipe"))));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder.Path("socket");
    // Leaves room for the terminating zero, which copy does not write; it is there because address
    // starts out zeroed.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding is what creates the socket node in the folder.
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_directory(folder.Path("folder"));
    struct Refusal {
        std::string name;
        std::string reason;
    };
    // A vector, because the block device row is added only if the node could be made. Without root
    // mknod fails and the other rows still run.
    std::vector<Refusal> refusals = {
        {"socket",
         "It is a socket; only files are replaced, and character devices and FIFOs "
         "written into"},
        {"folder", "Is a directory"},
    };
    // Creating a block device node needs root.
    if (::mknod(folder.Path("disk").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0) {
        refusals.push_back({"disk",
                            "It is a block device; only files are replaced, and character "
                            "devices and FIFOs written into"});
    }
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const mode_t before = ModeOf(folder.Path(refusal.name));
        // -f is given so that the refusal comes from the kind of node, not from the rule about
        // existing files.
        const Outcome refused = Korvane("pack -f abc -o " + refusal.name);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.errors, "korvane: Cannot create file \"" + folder.Path(refusal.name) +
                                      "\". " + refusal.reason + ".\n");
        // The mode includes the file type, so a node replaced by an ordinary file would be
        // noticed.
        EXPECT_EQ(ModeOf(folder.Path(refusal.name)), before);
    }
    ::close(socket);
}

TEST_F(KorvaneTest, AReplacedFileKeepsItsOwnerButSpecialBitsOnlyForTheSameOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to other users";
    }
    folder.Write("abc", BytesOf("abcabc"));
    // Root replacing a user's setuid program: the user's it stays, with its bits.
    const std::string program = folder.Write("program", BytesOf("old"));
    // The owner is set before the mode, because Linux clears the setuid and setgid bits on chown,
    // even for root.
    ASSERT_EQ(::chown(program.c_str(), 1234, 2345), 0);
    ASSERT_EQ(::chmod(program.c_str(), 06755), 0);
    ASSERT_EQ(::link(program.c_str(), folder.Path("hard-link").c_str()), 0);
    ASSERT_EQ(Korvane("pack -f abc -o program").exitCode, 0);
    struct stat status {};
    ASSERT_EQ(::stat(program.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234U);
    EXPECT_EQ(status.st_gid, 2345U);
    // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
    // bits. Here 06755 must survive whole, as the owner stays the same.
    EXPECT_EQ(status.st_mode & 07777, 06755U);
    EXPECT_EQ(folder.Read("program"), AbcBlock);
    // A replaced file is a new file: the hard link keeps the old one.
    EXPECT_EQ(folder.Read("hard-link"), BytesOf("old"));

    // A user replacing another's setuid file it may write: the new file is the user's, without
    // the special bits.
    ASSERT_EQ(::chmod(folder.Path("").c_str(), 0777), 0);
    const std::string other = folder.Write("other", BytesOf("old"));
    ASSERT_EQ(::chown(other.c_str(), 4321, 4321), 0);
    ASSERT_EQ(::chmod(other.c_str(), 06777), 0);
    // Without supplementary groups, user 1234 reaches this file of 4321 only through the
    // permissions for others, which allow writing. The folder was opened to 0777 because the new
    // file has to be created in it.
    const Outcome asUser =
        Shell("setpriv --reuid 1234 --regid 1234 --clear-groups \"$K\" pack -f abc -o other");
    ASSERT_EQ(asUser.exitCode, 0) << asUser.errors;
    ASSERT_EQ(::stat(other.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234U);
    EXPECT_EQ(status.st_gid, 1234U);
    // 06777 loses its 06000 part: carried over, those bits would let the program run as user 1234,
    // who never granted that.
    EXPECT_EQ(status.st_mode & 07777, 0777U);
}

TEST_F(KorvaneTest, DevicesAndFifosAreReadAsStreamsWithABound) {
    folder.Write("abc", BytesOf("abcabc"));
    folder.Write("image", Embedded(AbcBlock, 100, 100));
    const std::string tooMuch =
        "it holds more than 65535 bytes, over the block limit of 65535 bytes.\n";
    // Endless inputs are refused after one byte too many, not read as empty nor to the end.
    const Outcome zero = Korvane("pack /dev/zero -o out");
    EXPECT_EQ(zero.exitCode, 1);
    EXPECT_EQ(zero.errors, "korvane: Cannot pack \"/dev/zero\": " + tooMuch);
    const Outcome insert = Korvane("insert --offset 100 image /dev/urandom -o out");
    EXPECT_EQ(insert.exitCode, 1);
    EXPECT_EQ(insert.errors, "korvane: Cannot pack \"/dev/urandom\": " + tooMuch);
    // 65536 bytes are exactly one more than the limit, so this finite stream tests the same bound
    // as the endless devices.
    const Outcome piped = Shell("head -c 65536 /dev/zero | \"$K\" pack - -o out");
    EXPECT_EQ(piped.errors, "korvane: Cannot pack \"standard input\": " + tooMuch);
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"abc", "image"}));

    // A FIFO is read from its start, as standard input is.
    const Outcome pack = Shell("mkfifo in && { cat abc >in & } && \"$K\" pack in -o packed; wait");
    // The FIFO made here is reused by the commands below, each with its own background writer,
    // which waits in open until the command starts to read.
    EXPECT_EQ(pack.exitCode, 0) << pack.errors;
    EXPECT_EQ(folder.Read("packed"), AbcBlock);
    // A FIFO cannot seek, so the 100 bytes before the block have to be read and dropped.
    const Outcome unpack =
        Shell("{ cat image >in & } && \"$K\" unpack --offset 100 in -o unpacked; wait");
    EXPECT_EQ(unpack.exitCode, 0) << unpack.errors;
    EXPECT_EQ(folder.Read("unpacked"), BytesOf("abcabc"));
    // The least size is lowered to 6 because the block unpacks to 6 bytes and the default would
    // pass over it.
    const Outcome scan =
        Shell("{ cat image >in & } && \"$K\" scan --min-size 6 --json in >found; wait");
    EXPECT_EQ(scan.exitCode, 0) << scan.errors;
    EXPECT_EQ(
        folder.Read("found"),
        BytesOf("{\"big_endian\":true,\"end\":108,\"offset\":100,\"packed\":8,\"size\":6}\n"));
    const Outcome inserted = Shell(
        "{ cat image >in & } && \"$K\" insert --offset 100 --fill 0 in abc -o inserted; wait");
    EXPECT_EQ(inserted.exitCode, 0) << inserted.errors;
    // The image already holds this very block at offset 100, so inserting abc there must reproduce
    // it byte for byte.
    EXPECT_EQ(folder.Read("inserted"), folder.Read("image"));
}

TEST_F(KorvaneTest, AFailedStandardOutputFailsTheCommand) {
    folder.Write("image", Embedded(AbcBlock, 100, 100));
    folder.Write("abc", BytesOf("abcabc"));
    // A pipe whose reader is gone, on descriptor 9 of the shell, with SIGPIPE ignored.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // A fixed one-digit number lets the scripts write >&9, and a descriptor made by dup2 stays
    // open across exec, so the shell inherits it.
    ASSERT_EQ(::dup2(ends[1], 9), 9);
    ::close(ends[1]);
    // Each way of failing gives its own error: /dev/full refuses writes for lack of space, >&-
    // leaves no descriptor at all, and the pipe has no reader. The trap matters there, because an
    // ignored SIGPIPE stays ignored in the started command and the write returns an error instead
    // of ending the process.
    const struct {
        std::string command;
        std::string reason;
        // clang-format off
    } rows[] = {
        {"\"$K\" scan --min-size 6 image >/dev/full", "No space left on device"},
        {"\"$K\" info --offset 100 image >/dev/full", "No space left on device"},
        {"\"$K\" info --offset 100 image >&-", "Bad file descriptor"},
        {"trap '' PIPE; \"$K\" scan --min-size 6 --json image >&9", "Broken pipe"},
        // Nothing to write (the block is below the least size), and the scan stops all the same.
        {"trap '' PIPE; \"$K\" scan image >&9", "Broken pipe"},
        {"\"$K\" insert --offset 100 --fill 0 image abc -o copy >/dev/full",
         "No space left on device"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const Outcome failed = Shell(row.command);
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_EQ(failed.errors, "korvane: Cannot write to standard output. " + row.reason + ".\n");
    }
    ::close(9);
}

TEST_F(KorvaneTest, AnInterruptedSaveLeavesNothingAndLongNamesWork) {
    const Bytes noise = Samples::Make(Samples::Shape::Random, 3 << 20, 40);
    folder.Write("abc", BytesOf("abcabc"));
    // The image is a little over 3 MiB, well above the limit set below whether the shell counts it
    // in blocks of 512 or 1024 bytes.
    folder.Write("image", Embedded(AbcBlock, 0, noise.size()));
    const std::set<std::string> before = folder.Names();
    // The file size limit ends the command with SIGXFSZ part way through the copy.
    const Outcome killed = Shell("(ulimit -f 1000; exec \"$K\" insert --fill 0 image abc -o copy)");
    // The subshell keeps the limit away from the outer shell, and exec puts the command in its
    // place. The outer shell then reports the death by signal as 128 plus the signal number.
    EXPECT_EQ(killed.exitCode, 128 + SIGXFSZ);
    EXPECT_EQ(folder.Names(), before);

    // 255 bytes is the usual Linux limit for one name, and 248 leaves room for only 7 more. A
    // temporary name made by lengthening the output name would therefore fail here.
    for (const std::size_t length : {248U, 255U}) {
        const std::string name(length, 'n');
        EXPECT_EQ(Korvane("pack abc -o " + name).exitCode, 0);
        EXPECT_EQ(folder.Read(name), AbcBlock);
    }
}

TEST_F(KorvaneTest, ReadersShareAnImageThatTheWindowsCommandsHoldAlone) {
    const std::string image = folder.Write("image", Embedded(AbcBlock, 100, 100));
    folder.Write("abc", BytesOf("abcabc"));
    // Another reader holds the image meanwhile.
    const int held = ::open(image.c_str(), O_RDONLY);
    // An flock lock belongs to this open of the file, so it counts against the commands, which
    // open the image themselves. A shared lock admits other shared ones but excludes an exclusive
    // one.
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    EXPECT_EQ(Korvane("scan --min-size 6 image >found").exitCode, 0);
    EXPECT_EQ(Korvane("info --offset 100 image >report").exitCode, 0);
    EXPECT_EQ(Korvane("insert --offset 100 image abc -o copy").exitCode, 0);
    // Has to fail at once: the lock is released only after this call, so a command that waited for
    // it would hang the test.
    const Outcome unpack = Korvane("unpack --offset 100 image -o out");
    EXPECT_EQ(unpack.exitCode, 1);
    EXPECT_EQ(unpack.errors, "korvane: Cannot open file \"" + image +
                                 "\". The file is in use by another process.\n");
    ::close(held);
}

TEST_F(KorvaneTest, OffsetsReachPast4GiB) {
    // A sparse image of 4 GiB and a little, with the block 16 bytes past 4 GiB.
    const std::string image = folder.Write("image", {});
    // The cast comes before the shift, since shifting a 32-bit int by 32 is undefined. The value
    // is 4294967312, or 0x100000010; cut to 32 bits it would be 16, where this file has only
    // zeros.
    constexpr std::int64_t Offset = (std::int64_t{1} << 32) + 16;
    // Growing the file this way leaves a hole that takes almost no disk space.
    ASSERT_EQ(::truncate(image.c_str(), Offset + 100), 0);
    {
        // Opening for both reading and writing keeps the length; writing alone would truncate the
        // file. The enclosing braces close the stream, so the block is on file before the commands
        // run.
        std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(Offset);
        out.write(reinterpret_cast<const char*>(AbcBlock.data()), AbcBlock.size());
    }
    // Four spellings of one number: two hexadecimal prefixes, plain decimal, and decimal with a
    // leading space and plus sign. The quotes below carry the dollar sign and the space through
    // the shell.
    for (const std::string offset : {"0x100000010", "$100000010", "4294967312", " +4294967312"}) {
        SCOPED_TRACE(offset);
        const Outcome unpacked = Korvane("unpack -f --offset '" + offset + "' image -o out");
        EXPECT_EQ(unpacked.exitCode, 0) << unpacked.errors;
        EXPECT_EQ(folder.Read("out"), BytesOf("abcabc"));
    }
    EXPECT_EQ(Korvane("info --json --offset 0x100000010 image >report").exitCode, 0);
    const Bytes written = folder.Read("report");
    const std::string report(written.begin(), written.end());
    // The printed offset must keep its full width as well, not only the parsed one.
    EXPECT_NE(report.find("\"offset\":4294967312"), std::string::npos) << report;
    // Past 2 GiB is an offset like any other, never a negative one.
    const Outcome past = Korvane("info --offset 0x80000010 abc");
    EXPECT_EQ(past.exitCode, 1);
}

}  // namespace
