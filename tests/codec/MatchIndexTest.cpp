// If this fails, the match index answers some position differently from the exhaustive scan, and Compress no longer writes the bytes the block format's packer writes.
#include "codec/MatchIndex.h"
#include "codec/PrefixBuckets.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/support/SampleData.h"
#include "tests/support/ScanPacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using LZSS::ByteArray;
using LZSS::MatchCandidate;
using LZSS::MatchIndex;

ByteArray Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Below 3 bytes the scan reports nothing; the index still promises the longest (1 or 2) and the
// lowest start among equals, which a direct search of two bytes settles.
MatchCandidate ShortestPromise(const ByteArray& data, std::uint32_t p) {
    MatchCandidate best;
    for (std::uint32_t i = 0; i < p; ++i) {
        std::uint32_t shared = 0;
        while (shared < 2 && p + shared < data.size() && data[i + shared] == data[p + shared]) {
            ++shared;
        }
        if (shared > best.length) {
            best = {shared, i};
        }
    }
    return best;
}

::testing::AssertionResult AgreesWithScan(const ByteArray& data, const MatchIndex& index,
                                          Reference::ExhaustiveScan& scan, std::uint32_t p) {
    const MatchCandidate got = index.LongestAt(p);
    MatchCandidate expected;
    if (const auto found = scan.At(p)) {
        expected = *found;
    } else {
        expected = ShortestPromise(data, p);
        if (expected.length == 0) {
            expected.offset = got.offset;  // nothing shared: the offset means nothing
        }
    }
    if (got.length == expected.length && got.offset == expected.offset) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "at position " << p << " of " << data.size() << ": index gives length " << got.length
           << " from " << got.offset << ", the scan length " << expected.length << " from "
           << expected.offset;
}

// An index that may name any start: the scan's length, and a start before p that shares it.
::testing::AssertionResult AnyStartAgreesWithScan(const ByteArray& data, const MatchIndex& index,
                                                  const MatchIndex& lowest, std::uint32_t p) {
    const MatchCandidate got = index.LongestAt(p);
    const MatchCandidate expected = lowest.LongestAt(p);
    const bool shares =
        got.length == 0 ||
        (got.offset < p && std::equal(data.begin() + got.offset,
                                      data.begin() + got.offset + got.length, data.begin() + p));
    if (got.length == expected.length && shares) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "at position " << p << " of " << data.size() << ": the index of any start gives "
           << "length " << got.length << " from " << got.offset << ", the scan length "
           << expected.length;
}

::testing::AssertionResult AgreesWithScanEverywhere(const ByteArray& data) {
    const MatchIndex index(data);
    MatchIndex::Workspace workspace(data.size());
    const MatchIndex anyStart(data, workspace, MatchIndex::Start::Any);
    Reference::ExhaustiveScan scan(data);
    // Position n too: nothing is left there, so there is no match.
    for (std::uint32_t p = 0; p <= data.size(); ++p) {
        if (auto result = AgreesWithScan(data, index, scan, p); !result) {
            return result;
        }
        if (auto result = AnyStartAgreesWithScan(data, anyStart, index, p); !result) {
            return result;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(MatchIndex, AgreesWithScanOnEveryBinaryStringUpToTwelveBytes) {
    for (std::uint32_t length = 0; length <= 12; ++length) {
        for (std::uint32_t bits = 0; bits < (1u << length); ++bits) {
            ByteArray data(length);
            for (std::uint32_t i = 0; i < length; ++i) {
                data[i] = (bits >> i & 1u) != 0 ? 'b' : 'a';
            }
            ASSERT_TRUE(AgreesWithScanEverywhere(data)) << std::string(data.begin(), data.end());
        }
    }
}

struct IndexCase {
    std::string name;
    ByteArray data;
};
// A failing row names itself.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

ByteArray Repeat(std::string_view unit, std::size_t count) {
    ByteArray out;
    for (std::size_t i = 0; i < count; ++i) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// Two copies of one random stretch far apart, with random bytes between and a near copy that
// differs in its last byte: the far copy must win only where it is longer.
ByteArray FarTwins() {
    std::mt19937 engine(7);
    ByteArray out(3000);
    std::generate(out.begin(), out.end(), [&] { return static_cast<std::uint8_t>(engine()); });
    std::copy_n(out.begin() + 100, 400, out.begin() + 2000);
    std::copy_n(out.begin() + 100, 399, out.begin() + 1200);
    out[1599] = static_cast<std::uint8_t>(out[499] + 1);
    return out;
}

std::vector<IndexCase> IndexCases() {
    std::vector<IndexCase> cases{
        {"empty", {}},
        {"one_byte", Bytes("a")},
        {"three_equal", Bytes("aaa")},
        {"ten_equal_overlapping", Bytes("aaaaaaaaaa")},
        {"repeat_then_other", Bytes("abcabcabcabcXabc")},
        {"repeat_cut_by_end", Bytes("abcab")},
        {"equal_lengths_lowest_wins", Bytes("abcQabcRabcSabc")},
        {"later_longer_wins", Bytes("abcXabcdYabcdeZabcde")},
        {"longest_reaches_end", Bytes("xyzwvxyzwvxyzwv")},
        {"run_of_700", ByteArray(700, 0x55)},
        {"period_two", Repeat("ab", 400)},
        {"period_three_with_break",
         [] {
             ByteArray d = Repeat("abc", 300);
             d[450] = 'X';
             return d;
         }()},
        {"far_twins", FarTwins()},
        {"all_byte_values_twice",
         [] {
             ByteArray d(512);
             for (std::size_t i = 0; i < d.size(); ++i)
                 d[i] = static_cast<std::uint8_t>(i);
             return d;
         }()},
    };
    for (const Samples::Shape shape : Samples::AllShapes) {
        for (const std::size_t size : {2, 17, 300, 2000}) {
            for (const std::uint32_t seed : {1u, 2u}) {
                cases.push_back({std::string(Samples::Name(shape)) + "_" + std::to_string(size) +
                                     "_seed" + std::to_string(seed),
                                 Samples::Make(shape, size, seed)});
            }
        }
    }
    return cases;
}

class MatchIndexAgreesWithScan : public ::testing::TestWithParam<IndexCase> {};

TEST_P(MatchIndexAgreesWithScan, AtEveryPosition) {
    EXPECT_TRUE(AgreesWithScanEverywhere(GetParam().data));
}

INSTANTIATE_TEST_SUITE_P(Inputs, MatchIndexAgreesWithScan, ::testing::ValuesIn(IndexCases()),
                         [](const auto& row) { return row.param.name; });

// Prefix buckets keyed by k bytes promise the scan's answer from k bytes on, and nothing below:
// the greedy packer asks them with keys of 3 bytes and of 5 to 16.
constexpr std::uint32_t BucketKeys[] = {3, 5, 12, 16};

::testing::AssertionResult BucketsAgreeWithScanEverywhere(const ByteArray& data) {
    Reference::ExhaustiveScan scan(data);
    std::vector<MatchCandidate> scanned;
    for (std::uint32_t p = 0; p <= data.size(); ++p) {
        scanned.push_back(scan.At(p).value_or(MatchCandidate{}));
    }
    LZSS::PrefixBuckets buckets(data.size());
    for (const std::uint32_t key : BucketKeys) {
        buckets.Fill(data, key);
        for (std::uint32_t p = 0; p <= data.size(); ++p) {
            const MatchCandidate expected =
                scanned[p].length >= key ? scanned[p] : MatchCandidate{};
            // Told the longest there is, the scan stops at its first start: still the lowest.
            for (const std::uint32_t longestPossible :
                 {std::numeric_limits<std::uint32_t>::max(), std::max(expected.length, key)}) {
                const MatchCandidate got = buckets.LongestAt(p, longestPossible);
                if (got.length != expected.length || got.offset != expected.offset) {
                    return ::testing::AssertionFailure()
                           << "at position " << p << " of " << data.size() << ": buckets by " << key
                           << " bytes, told no match passes " << longestPossible << ", give length "
                           << got.length << " from " << got.offset << ", the scan length "
                           << expected.length << " from " << expected.offset;
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(PrefixBuckets, AgreeWithScanOnEveryBinaryStringUpToTwelveBytes) {
    for (std::uint32_t length = 0; length <= 12; ++length) {
        for (std::uint32_t bits = 0; bits < (1u << length); ++bits) {
            ByteArray data(length);
            for (std::uint32_t i = 0; i < length; ++i) {
                data[i] = (bits >> i & 1u) != 0 ? 'b' : 'a';
            }
            ASSERT_TRUE(BucketsAgreeWithScanEverywhere(data))
                << std::string(data.begin(), data.end());
        }
    }
}

class PrefixBucketsAgreeWithScan : public ::testing::TestWithParam<IndexCase> {};

TEST_P(PrefixBucketsAgreeWithScan, AtEveryPosition) {
    EXPECT_TRUE(BucketsAgreeWithScanEverywhere(GetParam().data));
}

INSTANTIATE_TEST_SUITE_P(Inputs, PrefixBucketsAgreeWithScan, ::testing::ValuesIn(IndexCases()),
                         [](const auto& row) { return row.param.name; });

// Full-size inputs: the deepest stacks, the longest intervals, and positions and lengths at the
// top of 16 bits. A run has a known answer everywhere; the shapes are checked against the scan at
// a spread of positions.
TEST(MatchIndex, FullSizeBlocks) {
    const ByteArray run(65536, 'a');
    const MatchIndex runIndex(run);
    for (std::uint32_t p = 1; p < run.size(); ++p) {
        const MatchCandidate got = runIndex.LongestAt(p);
        ASSERT_EQ(got.length, run.size() - p) << "at " << p;
        ASSERT_EQ(got.offset, 0u) << "at " << p;
    }
    for (const Samples::Shape shape : Samples::AllShapes) {
        SCOPED_TRACE(std::string(Samples::Name(shape)));
        const ByteArray data = Samples::Make(shape, LZSS::MaxUnpackedSize, 3);
        const MatchIndex index(data);
        Reference::ExhaustiveScan scan(data);
        for (std::uint32_t p = 0; p <= data.size(); p += 1021) {
            ASSERT_TRUE(AgreesWithScan(data, index, scan, p));
        }
        ASSERT_TRUE(AgreesWithScan(data, index, scan, static_cast<std::uint32_t>(data.size()) - 3));
    }
}

// Full-size blocks, where the buckets' places reach the top of 16 bits: at every position the
// buckets by 3 bytes give the index's answer (checked against the scan above) from 3 bytes on.
TEST(PrefixBuckets, FullSizeBlocksAgreeWithTheIndexEverywhere) {
    LZSS::PrefixBuckets buckets(LZSS::MaxUnpackedSize);
    for (const Samples::Shape shape : Samples::AllShapes) {
        SCOPED_TRACE(std::string(Samples::Name(shape)));
        const ByteArray data = Samples::Make(shape, LZSS::MaxUnpackedSize, 3);
        const MatchIndex index(data);
        buckets.Fill(data, LZSS::MinMatchLength);
        for (std::uint32_t p = 0; p <= data.size(); ++p) {
            MatchCandidate expected = index.LongestAt(p);
            if (expected.length < LZSS::MinMatchLength) {
                expected = {};
            }
            const MatchCandidate got = buckets.LongestAt(p);
            ASSERT_TRUE(got.length == expected.length && got.offset == expected.offset)
                << "at " << p << ": buckets give length " << got.length << " from " << got.offset
                << ", the index length " << expected.length << " from " << expected.offset;
        }
    }
}

TEST(MatchIndex, RefusesMoreThanItsPositionsHold) {
    const ByteArray tooLong(65537, 'a');
    try {
        const MatchIndex index(tooLong);
        FAIL() << "an index over 65537 bytes was built";
    } catch (const LZSS::LimitError& error) {
        EXPECT_STREQ(error.what(), "A match index covers at most 65536 bytes, not 65537");
    }
}

// The whole packer with the index against the packer with the scan, byte for byte.
TEST(MatchIndexInCompress, WritesTheBytesOfTheScanDrivenPacker) {
    bool noSizeHeader = false;
    for (const Samples::Shape shape : Samples::AllShapes) {
        for (const std::uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(Samples::Name(shape)) + " seed " + std::to_string(seed));
            ByteArray data = Samples::Make(shape, 6000, seed);
            noSizeHeader = !noSizeHeader;
            const bool bigEndian = seed == 1;
            const ByteArray expected = Reference::PackByScan(data, noSizeHeader, bigEndian);
            LZSS::TLZ codec;
            ByteArray packed;
            const std::uint32_t length = codec.Compress(
                data, packed, static_cast<std::uint32_t>(data.size()), noSizeHeader, bigEndian);
            EXPECT_EQ(length, expected.size());
            EXPECT_EQ(packed, expected);
        }
    }
}

// Greedy packing leaves the prefix buckets for the match index once they try too many starts a
// byte: over two symbols with a few others strewn in (too many symbols for the long prefix), that
// comes after a few thousand bytes. Wherever it falls, from the start, after a stretch the buckets
// find cheap, or not at all, the block is the scan-driven packer's; so it is over two and four
// symbols alone, where the long prefix keeps the buckets cheap and the short one finds what is
// shorter than it.
TEST(GreedyMatchesInCompress, HandingOverToTheIndexKeepsTheBytesOfTheScanDrivenPacker) {
    const auto noise = [](std::size_t size, std::uint32_t symbols, bool strewn) {
        std::mt19937 engine(11);
        ByteArray out(size);
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = static_cast<std::uint8_t>(strewn && i % 61 == 0 ? 'A' + i / 61 % 16
                                                                     : 'a' + engine() % symbols);
        }
        return out;
    };
    const auto then = [](ByteArray first, const ByteArray& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    const struct {
        std::string name;
        ByteArray data;
    } rows[] = {
        {"strewn noise from the start", noise(20000, 2, true)},
        {"random, then strewn noise",
         then(Samples::Make(Samples::Shape::Random, 6000, 3), noise(16000, 2, true))},
        {"text, then strewn noise, then text",
         then(then(Samples::Make(Samples::Shape::Text, 4000, 3), noise(12000, 2, true)),
              Samples::Make(Samples::Shape::Text, 4000, 4))},
        {"noise too short to hand over, then code",
         then(noise(1500, 2, true), Samples::Make(Samples::Shape::Code, 12000, 3))},
        {"two symbols", noise(20000, 2, false)},
        {"four symbols", noise(20000, 4, false)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ByteArray packed = LZSS::Pack(row.data, {false, true, 0}, LZSS::Parse::Greedy);
        const ByteArray expected = Reference::PackByScan(row.data, false, true);
        EXPECT_TRUE(packed == expected)
            << "blocks of " << packed.size() << " and " << expected.size() << " bytes differ";
    }
}

}  // namespace
