// Pins the exhaustive match finder's answers — longest match, lowest start on ties, overlap, the
// data's end — which fix every choice the default packer makes and which the index must reproduce.
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <gtest/gtest.h>

#include <string>

using LZSS::ByteArray;
using LZSS::TLZ;

namespace {

struct Case {
    const char* name;
    std::string data;
    std::uint32_t position;
    std::uint32_t length;  // 1: no match
    std::uint32_t offset;  // when length >= 3
};

// In laterLongerReplaces, position 9 matches 3 bytes from offset 0, where X meets d, then 4 from
// offset 4, so the longer wins. A match may overlap its own output: overlapToTheEnd takes 9 bytes
// from 1 back.
const Case kCases[] = {
    {"nothingAtPositionZero", "aaaaaa", 0, 1, 0},
    {"repeatAfterARun", "abcabcabcabcXabc", 3, 9, 0},
    {"repeatAfterTheX", "abcabcabcabcXabc", 13, 3, 0},
    {"overlapToTheEnd", "aaaaaaaaaa", 1, 9, 0},
    {"earlierOfTwoEqualWins", "abcXabcYabc", 8, 3, 0},
    {"laterLongerReplaces", "abcXabcdYabcd", 9, 4, 4},
    {"equalAfterLongerKeepsLonger", "abcdXabcYabcd", 9, 4, 0},
    {"fewerThanThreeLeft", "abcabcab", 6, 1, 0},
    {"exactlyThreeLeft", "abcabc", 3, 3, 0},
    {"twoBytesIsNoMatch", "abXab", 3, 1, 0},
    {"periodTwoOverlap", "ababababa", 2, 7, 0},
};

// GoogleTest calls this to print a failing row by name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExhaustiveScan : public ::testing::TestWithParam<Case> {};

TEST_P(ExhaustiveScan, FindsTheLongestEarliestMatch) {
    const Case& c = GetParam();
    ByteArray data(c.data.begin(), c.data.end());
    TLZ lz;
    // Set by hand, these fields let the search run without packing; data must outlive lz, which
    // keeps a pointer to it.
    lz.Unpacked = &data;
    lz.UnpackedSize = static_cast<std::uint32_t>(data.size());
    lz.Position = c.position;
    lz.MatchOffset = 777;  // kept when nothing is found
    const bool found = lz.FindMatch();
    EXPECT_EQ(found, c.length >= 3);
    EXPECT_EQ(lz.MatchLength, c.length);
    // 777 lies beyond every row's data, so it cannot pass for a found offset.
    EXPECT_EQ(lz.MatchOffset, found ? c.offset : 777u);
    // The first call's results are still in MatchLength and MatchOffset here and must not sway the
    // second.
    EXPECT_EQ(lz.FindMatch(), found) << "asking again gives the same answer";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExhaustiveScan, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SameBytes, ComparesExactlyTheGivenCount) {
    ByteArray data = {1, 2, 3, 4, 5, 9, 1, 2, 3, 4, 5, 6};
    TLZ lz;
    lz.Unpacked = &data;
    EXPECT_TRUE(lz.SameBytes(0, 6, 5));
    // The first five pairs are equal; the sixth is 9 against 6.
    EXPECT_FALSE(lz.SameBytes(0, 6, 6));
    EXPECT_TRUE(lz.SameBytes(3, 9, 0));
}

}  // namespace
