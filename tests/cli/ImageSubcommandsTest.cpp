// Fails when korvane's info, scan, insert or pack --verify report wrong figures, break their JSON, exit with the wrong status, or write or change a file they should have left alone.
#include "LZSS.h"
#include "SampleData.h"
#include "TemporaryFolder.h"
#include "Variants.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using TestSupport::Bytes;

struct Outcome {
    int exitCode;
    std::string out;
    std::string errors;
};

using TestSupport::Pack;

Bytes Concatenate(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class ImageSubcommands : public ::testing::Test {
protected:
    // Runs korvane with the arguments (shell words) in the test's folder. Its standard output and
    // error go to files outside the folder's names.
    Outcome Korvane(const std::string& arguments) {
        const std::string out = streams.Path("stdout");
        const std::string errors = streams.Path("stderr");
        const std::string command = "cd '" + folder.Path("") + "' && '" KORVANE_EXECUTABLE "' " +
                                    arguments + " >'" + out + "' 2>'" + errors + "' </dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(out), Text(errors)};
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
    Bytes data;
    Bytes block;
    Bytes image;
};

TEST_F(ImageSubcommands, InfoReportsAWellFormedBlockAndExitsZero) {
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
    const Outcome result = Korvane("info --offset 5001 --json image.bin");
    EXPECT_EQ(result.exitCode, 1);
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["well_formed"], false);
    EXPECT_TRUE(report.contains("fault") && report.contains("fault_offset")) << result.out;
    EXPECT_NE(result.errors.find("is not well formed"), std::string::npos) << result.errors;

    // The same block read as one without size header, with the wrong size.
    const Bytes noSize = Pack(data, TestSupport::NoSizeBig);
    folder.Write("nosize.bin", noSize);
    EXPECT_EQ(Korvane("info --size " + std::to_string(data.size()) + " nosize.bin").exitCode, 0);
    EXPECT_EQ(Korvane("info --size " + std::to_string(data.size() + 1) + " nosize.bin").exitCode,
              1);
    EXPECT_EQ(Korvane("info --offset 999999 image.bin").exitCode, 1);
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
    EXPECT_EQ(folder.Names(),
              (std::set<std::string>{"big.bin", "image.bin", "new.txt", "out.bin"}));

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

}  // namespace
