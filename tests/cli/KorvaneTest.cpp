// Fails when the korvane command line packs or unpacks the wrong bytes, overwrites without -f, prints output on failure, or exits with the wrong code.
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/wait.h>

namespace {

using TestSupport::Bytes;
using TestSupport::BytesOf;

struct Outcome {
    int exitCode;
    std::string standardError;
};

class KorvaneTest : public ::testing::Test {
protected:
    // Runs korvane with the arguments (shell words) in the test's folder; redirections may be
    // part of them. Standard error goes to a file outside the folder's names.
    Outcome Korvane(const std::string& arguments) {
        const std::string errors = errorFolder.Path("stderr");
        const std::string command = "cd '" + folder.Path("") + "' && '" KORVANE_EXECUTABLE "' " +
                                    arguments + " 2>'" + errors + "'";
        const int status = std::system(command.c_str());
        std::ifstream in(errors);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    }

    TestSupport::TemporaryFolder folder;
    TestSupport::TemporaryFolder errorFolder;
};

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
    const Row rows[] = {
        {"", ""},
        {"--little", "--little"},
        {"--best", ""},
        {"--no-size", "--size 4000"},
        {"--no-size --little", "--size 0xFA0 --little"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("pack " + row.packOptions + " / unpack " + row.unpackOptions);
        ASSERT_EQ(Korvane("pack " + row.packOptions + " -f data -o block").exitCode, 0);
        // The block embedded at offset 16 of a larger file, as in a data image.
        Bytes image(16, 0xEE);
        const Bytes block = folder.Read("block");
        image.insert(image.end(), block.begin(), block.end());
        image.resize(image.size() + 100, 0xEE);
        folder.Write("image", image);
        const Outcome unpacked = Korvane("unpack --offset '$10' " + row.unpackOptions + " -f image -o out");
        EXPECT_EQ(unpacked.exitCode, 0) << unpacked.standardError;
        EXPECT_EQ(folder.Read("out"), data);
    }
}

TEST_F(KorvaneTest, StandardInputAndOutputStandForDash) {
    folder.Write("abc", BytesOf("abcabc"));
    ASSERT_EQ(Korvane("pack - -o - <abc >block").exitCode, 0);
    EXPECT_EQ(folder.Read("block"), (Bytes{0x00, 0x06, 0x00, 0x05, 0x61, 0x62, 0x63, 0x64}));
    ASSERT_EQ(Korvane("unpack - -o - <block >out").exitCode, 0);
    EXPECT_EQ(folder.Read("out"), BytesOf("abcabc"));
}

TEST_F(KorvaneTest, AnExistingOutputIsReplacedOnlyWithForce) {
    folder.Write("abc", BytesOf("abcabc"));
    folder.Write("out", BytesOf("precious"));
    const Outcome refused = Korvane("pack abc -o out");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardError, "korvane: The output file \"" + folder.Path("out") +
                                         "\" exists already; use -f to replace it.\n");
    EXPECT_EQ(folder.Read("out"), BytesOf("precious"));

    EXPECT_EQ(Korvane("pack -f abc -o out").exitCode, 0);
    EXPECT_EQ(folder.Read("out").size(), 8U);
}

TEST_F(KorvaneTest, AFailureIsReportedWithTheWindowsMessageAndWritesNothing) {
    folder.Write("short", Bytes(3, 0));
    const struct {
        std::string arguments;
        std::string message;
    } rows[] = {
        {"pack missing -o out",
         "korvane: Cannot open file \"" + folder.Path("missing") + "\". No such file or directory.\n"},
        {"unpack --offset 100000 short -o out", "korvane: Stream read error.\n"},
        {"unpack short -o - >stdout", "korvane: At offset 0 the file has only 3 bytes left, too "
                                      "few for the 4-byte block header.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments);
        const Outcome failed = Korvane(row.arguments);
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_EQ(failed.standardError, row.message);
    }
    // Standard output received nothing from the failed command.
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"short", "stdout"}));
    EXPECT_TRUE(folder.Read("stdout").empty());
}

TEST_F(KorvaneTest, UsageErrorsExitWithTwo) {
    folder.Write("abc", BytesOf("abcabc"));
    for (const std::string arguments :
         {"", "pack abc", "pack -o out", "unpack --offset abc abc -o out", "pack --size 4 abc -o out",
          "frobnicate abc -o out"}) {
        SCOPED_TRACE(arguments);
        const Outcome usage = Korvane(arguments);
        EXPECT_EQ(usage.exitCode, 2);
        EXPECT_EQ(usage.standardError.rfind("korvane: ", 0), 0U) << usage.standardError;
    }
    EXPECT_EQ(Korvane("unpack --offset abc abc -o out").standardError,
              "korvane: --offset: 'abc' is not a valid integer value\n"
              "Run with --help for more information.\n");
    EXPECT_EQ(folder.Names(), std::set<std::string>{"abc"});
}

TEST_F(KorvaneTest, HelpAndVersionExitWithZero) {
    EXPECT_EQ(Korvane("--help >help").exitCode, 0);
    EXPECT_NE(folder.Read("help").size(), 0U);
    EXPECT_EQ(Korvane("--version >version").exitCode, 0);
    EXPECT_EQ(folder.Read("version"), BytesOf("korvane " KORVANE_VERSION "\n"));
}

}  // namespace
