// If this fails, Pack's working memory, kept per thread from one pack to the next, leaks something
// of an earlier pack into a later one, or is shared between threads: a block would then depend on
// what its thread packed before, and no longer be the format's block for its input.
#include "codec/MatchIndex.h"
#include "korvane/LZSS.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using LZSS::ByteArray;
using LZSS::Parse;

constexpr LZSS::BlockLayout Layout{false, true, 0};

// The block a thread that has never packed before writes.
ByteArray PackOnFreshThread(const ByteArray& data, Parse parse) {
    ByteArray block;
    std::thread([&] { block = LZSS::Pack(data, Layout, parse); }).join();
    return block;
}

// Blocks compared by their first differing byte, not printed whole.
::testing::AssertionResult SameBlock(const ByteArray& got, const ByteArray& expected) {
    if (got == expected) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
        ++at;
    }
    return ::testing::AssertionFailure() << "blocks of " << got.size() << " and " << expected.size()
                                         << " bytes differ from byte " << at;
}

ByteArray Shape(Samples::Shape shape, std::size_t size, std::uint32_t seed = 3) {
    return Samples::Make(shape, size, seed);
}

ByteArray Prefix(const ByteArray& data, std::size_t size) {
    return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)};
}

struct Sequence {
    std::string name;
    ByteArray first;
    ByteArray second;
};

// A larger input before a smaller one leaves answers, lengths and stacks past the smaller one's
// end; the same bytes cut short differ only there; deep repeats before random data leave deep
// interval stacks; an empty input in either place leaves or finds nothing.
std::vector<Sequence> Sequences() {
    const ByteArray text = Shape(Samples::Shape::Text, LZSS::MaxUnpackedSize);
    const ByteArray runs = Shape(Samples::Shape::Runs, LZSS::MaxUnpackedSize);
    return {
        {"full text, then its first 1000 bytes", text, Prefix(text, 1000)},
        {"full text, then its first 3 bytes", text, Prefix(text, 3)},
        {"zeros, then far repeats", ByteArray(LZSS::MaxUnpackedSize, 0),
         Shape(Samples::Shape::FarRepeats, 30000)},
        {"runs, then random", runs, Shape(Samples::Shape::Random, 20000)},
        {"small alphabet, then tiles of the same length",
         Shape(Samples::Shape::SmallAlphabet, 40000), Shape(Samples::Shape::Tiles, 40000)},
        {"code, then nothing", Shape(Samples::Shape::Code, 50000), ByteArray{}},
        {"nothing, then font", ByteArray{}, Shape(Samples::Shape::Font, 50000)},
        {"short periods, then one byte", Shape(Samples::Shape::ShortPeriods, 65535), {7}},
    };
}

TEST(PackScratch, ASecondPackOnAThreadWritesWhatAFreshThreadWrites) {
    for (const Sequence& sequence : Sequences()) {
        for (const Parse firstParse : {Parse::Greedy, Parse::Optimal}) {
            for (const Parse secondParse : {Parse::Greedy, Parse::Optimal}) {
                SCOPED_TRACE(sequence.name + (firstParse == Parse::Greedy ? ", greedy" : ", best") +
                             (secondParse == Parse::Greedy ? " then greedy" : " then best"));
                const ByteArray expected = PackOnFreshThread(sequence.second, secondParse);
                std::thread([&] {
                    LZSS::Pack(sequence.first, Layout, firstParse);
                    EXPECT_TRUE(
                        SameBlock(LZSS::Pack(sequence.second, Layout, secondParse), expected));
                }).join();
            }
        }
    }
}

TEST(PackScratch, ThreadsPackingAtOnceWriteWhatEachWouldAlone) {
    const std::vector<Sequence> sequences = Sequences();
    std::vector<ByteArray> inputs;
    for (const Sequence& sequence : sequences) {
        inputs.push_back(sequence.first);
        inputs.push_back(sequence.second);
    }
    std::vector<ByteArray> expected;
    for (const ByteArray& input : inputs) {
        expected.push_back(PackOnFreshThread(input, Parse::Greedy));
    }
    // Each thread packs every input, starting at a different one, several times over.
    constexpr std::size_t Threads = 4;
    std::vector<std::vector<ByteArray>> got(Threads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 3 * inputs.size(); ++i) {
                got[t].push_back(
                    LZSS::Pack(inputs[(t + i) % inputs.size()], Layout, Parse::Greedy));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < Threads; ++t) {
        for (std::size_t i = 0; i < got[t].size(); ++i) {
            EXPECT_EQ(got[t][i], expected[(t + i) % inputs.size()])
                << "thread " << t << ", pack " << i;
        }
    }
}

TEST(PackScratch, AMatchIndexWorkspaceRefusesDataOverItsCapacity) {
    LZSS::MatchIndex::Workspace workspace(100);
    const ByteArray fits(100, 1);
    const ByteArray over(101, 1);
    EXPECT_EQ(LZSS::MatchIndex(fits, workspace).LongestAt(1).length, 99u);
    EXPECT_THROW(LZSS::MatchIndex(over, workspace), LZSS::LimitError);
}

}  // namespace
