// Fails when block inspection passes a block that breaks a rule, blames the wrong rule or byte, misjudges where a block ends, or disagrees with the unpacker on blocks the packers write.
#include "codec/BlockStartFilter.h"
#include "korvane/Inspect.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/support/SampleData.h"
#include "tests/support/Variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

using LZSS::BlockFault;
using LZSS::BlockLayout;
using LZSS::BlockReport;
using LZSS::ByteArray;
using Instructions = LZSS::BlockStartFilter::Instructions;

namespace {

constexpr BlockLayout WithSize{false, true, 0};
constexpr BlockLayout WithSizeLittle{false, false, 0};
constexpr BlockLayout WithoutSize(std::uint32_t size, bool bigEndian = true) {
    return {true, bigEndian, size};
}

struct WellFormedCase {
    const char* name;
    ByteArray block;
    BlockLayout layout;
    std::uint32_t unpackedSize;
    std::uint32_t literalCount;
    std::uint32_t bitStreamBits;
    std::uint32_t packedLength;
};
// A failing row names itself.
void PrintTo(const WellFormedCase& c, std::ostream* os) { *os << c.name; }

// The format's examples in their variants, and one block followed by bytes that are not its own.
// clang-format off
const WellFormedCase kWellFormed[] = {
    {"repeat", {0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 0x64}, WithSize, 6, 3, 6, 8},
    {"repeatLittle", {0x06, 0x00, 0x05, 0x00, 'a', 'b', 'c', 0x64}, WithSizeLittle, 6, 3, 6, 8},
    {"repeatWithoutSize", {0x00, 0x05, 'a', 'b', 'c', 0x64}, WithoutSize(6), 6, 3, 6, 6},
    {"repeatWithoutSizeLittle", {0x05, 0x00, 'a', 'b', 'c', 0x64}, WithoutSize(6, false), 6, 3, 6, 6},
    {"overlappingMatch", {0x00, 0x0A, 0x00, 0x03, 'a', 0x96}, WithSize, 10, 1, 7, 6},
    {"flagThenRun",
     {0x00, 0x10, 0x00, 0x06, 'a', 'b', 'c', 'X', 0x62, 0xD0, 0x80},
     WithSize, 16, 4, 17, 11},
    {"noRepeat", {0x00, 0x05, 0x00, 0x07, 'a', 'b', 'c', 'a', 'b', 0x18}, WithSize, 5, 5, 5, 10},
    {"empty", {0x00, 0x00, 0x00, 0x02, 0x80}, WithSize, 0, 0, 1, 5},
    {"emptyWithoutSize", {0x00, 0x02, 0x80}, WithoutSize(0), 0, 0, 1, 3},
    {"trailingBytesIgnored",
     {0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 0x64, 0xFF, 0x13, 0x00},
     WithSize, 6, 3, 6, 8},
};
// clang-format on

class WellFormedBlock : public ::testing::TestWithParam<WellFormedCase> {};

TEST_P(WellFormedBlock, ReportsItsFieldsAndWhereItEnds) {
    const WellFormedCase& c = GetParam();
    const BlockReport r = LZSS::InspectBlock(c.block, c.layout);
    EXPECT_TRUE(r.WellFormed()) << LZSS::FaultText(r);
    EXPECT_EQ(r.unpackedSize, c.unpackedSize);
    EXPECT_EQ(r.literalCount, c.literalCount);
    EXPECT_EQ(r.streamOffsetField, c.literalCount + 2);
    EXPECT_EQ(r.bitStreamBits, c.bitStreamBits);
    EXPECT_EQ(r.bitStreamBytes, (c.bitStreamBits + 7) / 8);
    EXPECT_EQ(r.packedLength, c.packedLength);
    EXPECT_EQ(LZSS::FaultText(r), "");
}

INSTANTIATE_TEST_SUITE_P(Examples, WellFormedBlock, ::testing::ValuesIn(kWellFormed),
                         [](const auto& row) { return std::string(row.param.name); });

struct FaultCase {
    const char* name;
    ByteArray block;
    BlockLayout layout;
    BlockFault fault;
    std::uint32_t position;
    std::uint32_t byte;
    const char* textPart;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// One hand-built block per rule. "abcabc" packs to 00 06 00 05 61 62 63 64: a run of 3 (011),
// a match from 0 (00) of 3 (1), two fill bits.
// clang-format off
const FaultCase kFaults[] = {
    {"headerTooShort", {0x00, 0x06, 0x00}, WithSize, BlockFault::HeaderTooShort, 0, 0,
     "3 bytes are too few for the 4-byte header"},
    {"headerTooShortWithoutSize", {0x00}, WithoutSize(6), BlockFault::HeaderTooShort, 0, 0,
     "1 byte is too few for the 2-byte header"},
    {"streamOffsetBelowTwo", {0x00, 0x06, 0x00, 0x01, 0x64}, WithSize,
     BlockFault::StreamOffsetTooSmall, 0, 2, "stream offset field holds 1"},
    {"moreLiteralsThanData", {0x00, 0x02, 0x00, 0x05, 'a', 'b', 'c', 0x60}, WithSize,
     BlockFault::LiteralAreaOverSize, 0, 2, "literal area of 3 bytes is larger than the unpacked size of 2"},
    {"literalAreaPastTheEnd", {0x00, 0x06, 0x00, 0x05, 'a', 'b'}, WithSize,
     BlockFault::LiteralAreaPastEnd, 0, 2, "reaches past the end of the 6 bytes available"},
    {"noBitStream", {0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c'}, WithSize,
     BlockFault::BitStreamPastEnd, 0, 7, "bit stream runs past the end of the 7 bytes available at position 0"},
    // A run of 1, then the match at 1 needs more bits than the one byte holds.
    {"matchPastTheEnd", {0x00, 0x40, 0x00, 0x03, 'a', 0x80}, WithSize,
     BlockFault::BitStreamPastEnd, 1, 5, "at position 1"},
    // The match of 3 completes 6 bytes, but 7 are asked for: its flag bit is still in the byte
    // (0, a literal run follows), the run's code is not.
    {"flagThenNothing", {0x00, 0x05, 'a', 'b', 'c', 0x64}, WithoutSize(7),
     BlockFault::BitStreamPastEnd, 6, 5, "at position 6"},
    {"runPastLiteralArea", {0x00, 0x06, 0x00, 0x03, 'a', 0x60}, WithSize,
     BlockFault::LiteralRunPastLiteralArea, 0, 5, "literal run of 3 bytes at position 0 takes bytes past the end of the literal area of 1 byte"},
    {"runPastSize", {0x00, 0x02, 0x00, 0x04, 'a', 'b', 0x60}, WithSize,
     BlockFault::LiteralRunPastSize, 0, 6, "literal run of 3 bytes at position 0 reaches past the unpacked size of 2 bytes"},
    {"emptyDataWithARun", {0x00, 0x00, 0x00, 0x02, 0x20}, WithSize,
     BlockFault::LiteralRunPastSize, 0, 4, "unpacked size of 0 bytes"},
    // 48 zero bits: a run length code that never stops within the 33 bits the longest one has.
    {"overlongRunCode", {0x00, 0x40, 0x00, 0x02, 0, 0, 0, 0, 0, 0}, WithSize,
     BlockFault::LiteralRunPastSize, 0, 4, "literal run of more than 65535 bytes"},
    // Run of 3, then a 2-bit offset of 3 at position 3.
    {"matchFromItsOwnPosition", {0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 0b0111'1100}, WithSize,
     BlockFault::MatchNotBelowPosition, 3, 7, "match at position 3 copies from offset 3, which is not below its position"},
    {"matchPastSize", {0x00, 0x05, 0x00, 0x05, 'a', 'b', 'c', 0x64}, WithSize,
     BlockFault::MatchPastSize, 3, 7, "match of 3 bytes at position 3 reaches past the unpacked size of 5 bytes"},
    {"matchPastSizeWithoutSize", {0x00, 0x05, 'a', 'b', 'c', 0x64}, WithoutSize(5),
     BlockFault::MatchPastSize, 3, 5, "match of 3 bytes"},
    {"literalLeftOver", {0x00, 0x06, 0x00, 0x06, 'a', 'b', 'c', 'X', 0x64}, WithSize,
     BlockFault::LiteralsLeftOver, 6, 7, "complete with 1 byte of the literal area left over"},
    {"fillBitsSet", {0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 0x65}, WithSize,
     BlockFault::FillBitsNotZero, 6, 7, "fill bits after the last token are not zero (byte 7)"},
    {"fillBitsSetLittle", {0x06, 0x00, 0x05, 0x00, 'a', 'b', 'c', 0x66}, WithSizeLittle,
     BlockFault::FillBitsNotZero, 6, 7, "fill bits"},
    {"emptyFillBitsSet", {0x00, 0x02, 0x81}, WithoutSize(0), BlockFault::FillBitsNotZero, 0, 2,
     "fill bits"},
};
// clang-format on

class FaultyBlock : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyBlock, NamesTheRuleItBreaksAndWhere) {
    const FaultCase& c = GetParam();
    const BlockReport r = LZSS::InspectBlock(c.block, c.layout);
    EXPECT_EQ(r.fault, c.fault) << LZSS::FaultText(r);
    EXPECT_EQ(r.faultPosition, c.position);
    EXPECT_EQ(r.faultByte, c.byte);
    EXPECT_NE(LZSS::FaultText(r).find(c.textPart), std::string::npos) << LZSS::FaultText(r);
    EXPECT_LE(r.packedLength, c.block.size()) << "the reader claims bytes it does not have";
}

INSTANTIATE_TEST_SUITE_P(OneRuleEach, FaultyBlock, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(InspectBlock, RefusesAnUnpackedSizeNoBlockCanHave) {
    const ByteArray block{0x00, 0x02, 0x80};
    EXPECT_THROW(LZSS::InspectBlock(block, WithoutSize(65536)), LZSS::LimitError);
}

using LZSS::Parse;
using TestSupport::Variant;

std::string Describe(Samples::Shape shape, std::size_t size, const Variant& v, Parse parse) {
    return std::string(Samples::Name(shape)) + " size " + std::to_string(size) + " " + v.name +
           (parse == Parse::Optimal ? " best" : " greedy");
}

// A fixture of packed blocks of every shape, so that each property below runs over all of them.
class PackedBlocks : public ::testing::Test {
protected:
    template <class Check>
    void ForEachBlock(Check check) {
        for (const Samples::Shape shape : Samples::AllShapes) {
            for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5},
                                           std::size_t{300}, std::size_t{5000}}) {
                ByteArray data = Samples::Make(shape, size, 3);
                for (const Variant& v : TestSupport::AllVariants) {
                    for (const Parse parse : {Parse::Greedy, Parse::Optimal}) {
                        SCOPED_TRACE(Describe(shape, size, v, parse));
                        check(data, TestSupport::Pack(data, v, parse),
                              v.Layout(static_cast<std::uint32_t>(size)));
                    }
                }
            }
        }
    }
};

TEST_F(PackedBlocks, AreWellFormedAndEndWhereThePackerStopped) {
    ForEachBlock([](const ByteArray& data, const ByteArray& block, const BlockLayout& layout) {
        const BlockReport r = LZSS::InspectBlock(block, layout);
        ASSERT_TRUE(r.WellFormed()) << LZSS::FaultText(r);
        EXPECT_EQ(r.packedLength, block.size());
        EXPECT_EQ(r.unpackedSize, data.size());
        EXPECT_EQ(r.packedLength, r.headerLength + r.literalCount + r.bitStreamBytes);
    });
}

TEST_F(PackedBlocks, AgreeWithTheUnpackerOnDataAndLength) {
    ForEachBlock([](const ByteArray& data, const ByteArray& block, const BlockLayout& layout) {
        const BlockReport r = LZSS::InspectBlock(block, layout);
        ByteArray exact(block.begin(), block.begin() + r.packedLength);
        ByteArray target(layout.noSizeHeader ? data.size() : LZSS::MaxUnpackedSize);
        LZSS::TLZ unpacker;
        const std::uint32_t end =
            unpacker.Decompress(exact, target, layout.noSizeHeader, layout.bigEndian);
        target.resize(data.size());
        EXPECT_EQ(target, data);
        // The unpacker fetches two bytes at a time and reads nothing after the header of empty data.
        const std::uint32_t streamStart = r.headerLength + r.literalCount;
        EXPECT_EQ(end, streamStart + (data.empty() ? 0 : (r.bitStreamBits + 15) / 16 * 2));
    });
}

TEST_F(PackedBlocks, TruncatedAreNeverWellFormedAndTrailingBytesChangeNothing) {
    std::mt19937 noise(5);
    ForEachBlock([&](const ByteArray&, const ByteArray& block, const BlockLayout& layout) {
        const BlockReport whole = LZSS::InspectBlock(block, layout);
        // Every cut of a short block; of a long one a spread of cuts and each of its last bytes.
        const std::size_t stride = std::max<std::size_t>(1, block.size() / 256);
        for (std::size_t length = 0; length < block.size();
             length += length + 16 >= block.size() ? 1 : stride) {
            const BlockReport cut = LZSS::InspectBlock(std::span(block).first(length), layout);
            ASSERT_FALSE(cut.WellFormed()) << "well formed when cut to " << length << " bytes";
            ASSERT_TRUE(cut.fault == BlockFault::HeaderTooShort ||
                        cut.fault == BlockFault::LiteralAreaPastEnd ||
                        cut.fault == BlockFault::BitStreamPastEnd)
                << LZSS::FaultText(cut);
        }
        ByteArray longer = block;
        for (int i = 0; i < 16; ++i) {
            longer.push_back(static_cast<std::uint8_t>(noise()));
        }
        const BlockReport extended = LZSS::InspectBlock(longer, layout);
        EXPECT_TRUE(extended.WellFormed());
        EXPECT_EQ(extended.packedLength, whole.packedLength);
        EXPECT_EQ(extended.bitStreamBits, whole.bitStreamBits);
    });
}

// Bit flips in real blocks reach every rule; whatever the verdict, a well-formed one must unpack
// without complaint from exactly its reported bytes.
TEST(InspectBlock, WellFormedAfterCorruptionStillUnpacksFromItsOwnBytes) {
    ByteArray data = Samples::Make(Samples::Shape::Code, 2000, 9);
    const ByteArray block = TestSupport::Pack(data);
    std::mt19937 pick(17);
    int wellFormed = 0;
    for (int round = 0; round < 3000; ++round) {
        ByteArray changed = block;
        const auto bit = pick() % (changed.size() * 8);
        changed[bit / 8] = static_cast<std::uint8_t>(changed[bit / 8] ^ (0x80u >> (bit % 8)));
        const BlockReport r = LZSS::InspectBlock(changed, WithSize);
        if (!r.WellFormed()) {
            continue;
        }
        ++wellFormed;
        SCOPED_TRACE("bit " + std::to_string(bit));
        ByteArray exact(changed.begin(), changed.begin() + r.packedLength);
        ByteArray fromExact(LZSS::MaxUnpackedSize);
        ByteArray fromAll(LZSS::MaxUnpackedSize);
        LZSS::TLZ first;
        LZSS::TLZ second;
        ASSERT_NO_THROW(first.Decompress(exact, fromExact, false, true));
        ASSERT_NO_THROW(second.Decompress(changed, fromAll, false, true));
        EXPECT_EQ(fromExact, fromAll);
    }
    // Flips of literal bytes keep a block well formed, so some rounds must have checked this.
    EXPECT_GT(wellFormed, 0);
}

}  // namespace

// The scan trusts the filter to rule out only offsets at which no block can start: a fault here
// makes a scan miss blocks. Tiny least sizes make noise pass for blocks often, so the filter's
// every shortcut meets real hits.
TEST(BlockStartFilter, KeepsEveryOffsetAtWhichAWellFormedBlockStarts) {
    ByteArray image = Samples::Make(Samples::Shape::Random, 1 << 17, 21);
    const ByteArray text = Samples::Make(Samples::Shape::Text, 1 << 16, 22);
    image.insert(image.end(), text.begin(), text.end());
    std::mt19937 pick(23);
    for (const bool bigEndian : {true, false}) {
        for (std::size_t at = 1000; at + 2000 < image.size(); at += 4001) {
            ByteArray data =
                Samples::Make(Samples::AllShapes[at % Samples::AllShapes.size()], pick() % 300, 24);
            const ByteArray block = TestSupport::Pack(data, Variant::Of(false, bigEndian),
                                                      at % 2 == 0 ? Parse::Optimal : Parse::Greedy);
            std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        }
        for (const auto& [minSize, instructions] : {std::pair{1u, Instructions::Fastest},
                                                    {3u, Instructions::Fastest},
                                                    {40u, Instructions::Fastest},
                                                    {1u, Instructions::Portable},
                                                    {40u, Instructions::Portable}}) {
            SCOPED_TRACE(std::to_string(minSize) + (bigEndian ? " big" : " little") +
                         (instructions == Instructions::Portable ? " portable" : ""));
            const LZSS::BlockStartFilter filter(bigEndian, minSize, instructions);
            // Asked about runs of offsets, as a scan asks, with one memory across the image.
            constexpr std::size_t RunLength = LZSS::BlockStartFilter::RunLength;
            std::vector<std::uint64_t> inRuns((image.size() + 63) / 64);
            LZSS::RepeatedWalks runRepeats;
            const std::vector<std::uint64_t> everyOffset(RunLength / 64, ~std::uint64_t{0});
            for (std::size_t first = 0; first < image.size(); first += RunLength) {
                const std::size_t count = std::min(RunLength, image.size() - first);
                filter.CandidatesInRun(image, first, count, runRepeats,
                                       std::span(everyOffset).first((count + 63) / 64),
                                       std::span(inRuns).subspan(first / 64, (count + 63) / 64));
            }
            std::size_t found = 0;
            LZSS::RepeatedWalks repeats;
            for (std::size_t first = 0; first < image.size(); first += 64) {
                const std::size_t count = std::min<std::size_t>(64, image.size() - first);
                const std::uint64_t kept = filter.Candidates(image, first, count);
                // Asked for some offsets only (as a scan of aligned offsets asks), it keeps the
                // same of those.
                const std::uint64_t wanted = 0x1111'1111'1111'1111u << (first / 64 % 4);
                ASSERT_EQ(filter.Candidates(image, first, count, repeats, wanted), kept & wanted);
                for (std::size_t i = 0; i < 64 && first + i < image.size(); ++i) {
                    const BlockReport r = LZSS::InspectBlock(std::span(image).subspan(first + i),
                                                             {false, bigEndian, 0});
                    if (r.WellFormed() && r.unpackedSize >= minSize) {
                        ++found;
                        ASSERT_NE(kept >> i & 1, 0u) << "ruled out a block at " << first + i;
                        ASSERT_NE(inRuns[first / 64] >> i & 1, 0u)
                            << "ruled out a block at " << first + i << " in a run";
                    }
                }
            }
            EXPECT_GE(found, 40u);
        }
    }
}

namespace {

// Asks both filters about runs of offsets of every length up to RunLength, from every
// alignment, the runs that end in the last 64 KiB among them (where the lanes must hand their
// walks to the scalar walk before they read past the end: the bytes after the image are not
// zeros, as the scalar walk reads them), some with every offset wanted and some with those that
// an alignment divides; the fast ways walk each run's candidates in eight or sixteen lanes and
// must keep exactly what the portable way keeps. Each run has a memory of its own, as a scan's first run
// has.
void ExpectSameCandidatesInRuns(const LZSS::BlockStartFilter& fastest,
                                const LZSS::BlockStartFilter& portable, const ByteArray& bytes,
                                std::mt19937& pick) {
    constexpr std::size_t RunLength = LZSS::BlockStartFilter::RunLength;
    ByteArray backing = bytes;
    backing.resize(bytes.size() + 64, 0xA5);
    const std::span<const std::uint8_t> image = std::span(backing).first(bytes.size());
    const std::size_t nearEnd = image.size() - (1 << 16) - RunLength;
    for (std::size_t first = 0; first < image.size();) {
        const std::size_t count = std::min<std::size_t>(
            pick() % 3 == 0 ? 1 + pick() % RunLength : RunLength, image.size() - first);
        const std::size_t align = pick() % 2 == 0 ? 1 : 1 + pick() % 9;
        std::array<std::uint64_t, RunLength / 64> wanted{};
        for (std::size_t i = (align - first % align) % align; i < count; i += align) {
            wanted[i / 64] |= std::uint64_t{1} << (i % 64);
        }
        const std::size_t chunks = (count + 63) / 64;
        std::array<std::uint64_t, RunLength / 64> expected{};
        std::array<std::uint64_t, RunLength / 64> lanes{};
        LZSS::RepeatedWalks portableRepeats;
        LZSS::RepeatedWalks fastestRepeats;
        portable.CandidatesInRun(image, first, count, portableRepeats,
                                 std::span(wanted).first(chunks), expected);
        fastest.CandidatesInRun(image, first, count, fastestRepeats,
                                std::span(wanted).first(chunks), lanes);
        for (std::size_t c = 0; c < chunks; ++c) {
            ASSERT_EQ(lanes[c], expected[c])
                << "offsets " << first + 64 * c << " to " << first + std::min(count, 64 * c + 64)
                << " of the run from " << first;
        }
        // Past the first runs, every alignment; near the end, every run's start.
        first += first < nearEnd ? (count > 64 ? count - pick() % 64 : count) : 1 + pick() % 4096;
    }
}

// The filters whose runs walk in lanes: eight with AVX2, and sixteen where the processor has
// AVX-512 too.
std::vector<LZSS::BlockStartFilter> LaneWidths(bool bigEndian, std::uint32_t minSize) {
    std::vector<LZSS::BlockStartFilter> filters{{bigEndian, minSize, Instructions::Avx2}};
    if (LZSS::BlockStartFilter(bigEndian, minSize).UsesAvx512()) {
        filters.emplace_back(bigEndian, minSize, Instructions::Fastest);
    }
    return filters;
}

}  // namespace

// The AVX2 first look and the walks compiled for BMI2 must rule out exactly what the portable
// code does, or a scan's hits would depend on the processor; the first look is compared on its
// own too, since the walks would hide most of its faults. Images of each kind with blocks
// planted in them, in both byte orders and at least sizes from none to more than any block has,
// are asked in windows of every alignment and length, the last 64 KiB among them (where the
// first look must not read past the end).
TEST(BlockStartFilter, GivesTheSameCandidatesWithAndWithoutAvx2) {
    if (!LZSS::BlockStartFilter(true, 1).UsesAvx2()) {
        GTEST_SKIP() << "the processor has no AVX2 and BMI2";
    }
    std::mt19937 pick(31);
    for (const Samples::Shape shape :
         {Samples::Shape::Random, Samples::Shape::Text, Samples::Shape::Tiles, Samples::Shape::Runs,
          Samples::Shape::SmallAlphabet}) {
        ByteArray image = Samples::Make(shape, 3 << 16, 32);
        image.resize(image.size() + 4096);  // zeros at the end
        for (const bool bigEndian : {true, false}) {
            for (std::size_t at = 500; at + 1000 < image.size(); at += 7001) {
                const ByteArray data = Samples::Make(
                    Samples::AllShapes[at % Samples::AllShapes.size()], pick() % 600, 33);
                const ByteArray block =
                    TestSupport::Pack(data, Variant::Of(false, bigEndian), Parse::Greedy);
                std::copy(block.begin(), block.end(),
                          image.begin() + static_cast<std::ptrdiff_t>(at));
            }
            for (const std::uint32_t minSize : {0u, 1u, 5u, 32u, 65535u, 65536u}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(shape)) + " " +
                             std::to_string(minSize) + (bigEndian ? " big" : " little"));
                const LZSS::BlockStartFilter fastest(bigEndian, minSize);
                const LZSS::BlockStartFilter portable(bigEndian, minSize, Instructions::Portable);
                std::size_t kept = 0;
                for (std::size_t first = 0; first < image.size();) {
                    const std::size_t count = std::min<std::size_t>(
                        pick() % 4 == 0 ? 1 + pick() % 64 : 64, image.size() - first);
                    ASSERT_EQ(fastest.FirstLook(image, first, count),
                              portable.FirstLook(image, first, count))
                        << "offsets " << first << " to " << first + count;
                    const std::uint64_t expected = portable.Candidates(image, first, count);
                    ASSERT_EQ(fastest.Candidates(image, first, count), expected)
                        << "offsets " << first << " to " << first + count;
                    kept += static_cast<std::size_t>(std::popcount(expected));
                    first += count;
                }
                if (minSize <= 5) {
                    EXPECT_GT(kept, 0u);  // some offsets went through the walks
                }
                // The runs' lanes of each width the processor has.
                for (const LZSS::BlockStartFilter& lanes : LaneWidths(bigEndian, minSize)) {
                    SCOPED_TRACE(lanes.UsesAvx512() ? "16 lanes" : "8 lanes");
                    ASSERT_NO_FATAL_FAILURE(
                        ExpectSameCandidatesInRuns(lanes, portable, image, pick));
                    // Without the zeros at the end, walks near the end read up to it.
                    const ByteArray unpadded(image.begin(), image.end() - 4096);
                    ASSERT_NO_FATAL_FAILURE(
                        ExpectSameCandidatesInRuns(lanes, portable, unpadded, pick));
                }
            }
        }
    }
}

// The lanes read the bytes of eight or sixteen walks at once and must never take a byte past the image's
// end, which the scalar walk reads as a zero: blocks at the image's end, whole and cut short,
// with the rest of each block in memory after the image, so that a lane that reads past the end
// finds bytes that complete the block. The packed blocks hold long literal runs and long matches,
// whose codes the match tail table does not hold, and first runs too long for the table of
// stream starts; the last block breaks the offset rule after the first 16 bits of its stream,
// which only the walk sees.
TEST(BlockStartFilter, GivesTheSameCandidatesWithAndWithoutAvx2AtTheImagesEnd) {
    if (!LZSS::BlockStartFilter(true, 1).UsesAvx2()) {
        GTEST_SKIP() << "the processor has no AVX2 and BMI2";
    }
    constexpr std::size_t RunLength = LZSS::BlockStartFilter::RunLength;
    const ByteArray noise = Samples::Make(Samples::Shape::Random, 3000, 51);
    for (const bool bigEndian : {true, false}) {
        const std::vector<LZSS::BlockStartFilter> laneWidths = LaneWidths(bigEndian, 1);
        const LZSS::BlockStartFilter portable(bigEndian, 1, Instructions::Portable);
        std::vector<std::pair<std::string, ByteArray>> blocks;
        for (const auto& [shape, size] : {std::pair{Samples::Shape::Text, 3},
                                          {Samples::Shape::Text, 40},
                                          {Samples::Shape::Text, 1000},
                                          {Samples::Shape::Runs, 2000},
                                          {Samples::Shape::Random, 9},
                                          {Samples::Shape::Random, 600},
                                          {Samples::Shape::Tiles, 500}}) {
            blocks.emplace_back(
                std::to_string(static_cast<int>(shape)) + " of " + std::to_string(size),
                TestSupport::Pack(Samples::Make(shape, static_cast<std::size_t>(size), 52),
                                  Variant::Of(false, bigEndian), Parse::Greedy));
        }
        // "ab", then matches at 2, 5, 8 and 11, the last from 11 itself (from 10 it would be
        // well formed), at bit 17 of the stream.
        ByteArray selfCopy{0x00, 0x0E, 0x00, 0x04, 'a', 'b', 0x26, 0xF0, 0xEE};
        if (!bigEndian) {
            std::swap(selfCopy[0], selfCopy[1]);
            std::swap(selfCopy[2], selfCopy[3]);
        }
        blocks.emplace_back("a match from its own position", selfCopy);
        for (const auto& [name, block] : blocks) {
            const bool wellFormed = LZSS::InspectBlock(block, {false, bigEndian, 0}).WellFormed();
            // Cut short by 0 to 3 bytes at the image's end, or followed by noise (-1).
            for (const int cut : {0, 1, 2, 3, -1}) {
                SCOPED_TRACE(name + " cut by " + std::to_string(cut) +
                             (bigEndian ? " big" : " little"));
                ByteArray backing = noise;
                backing.insert(backing.end(), block.begin(), block.end());
                backing.insert(backing.end(), noise.begin(), noise.begin() + 64);
                const std::size_t end =
                    cut < 0 ? backing.size() : backing.size() - 64 - static_cast<std::size_t>(cut);
                const auto image = std::span<const std::uint8_t>(backing).first(end);
                const std::size_t first = image.size() - RunLength;
                std::array<std::uint64_t, RunLength / 64> wanted;
                wanted.fill(~std::uint64_t{0});
                std::array<std::uint64_t, RunLength / 64> expected{};
                std::array<std::uint64_t, RunLength / 64> lanes{};
                LZSS::RepeatedWalks portableRepeats;
                portable.CandidatesInRun(image, first, RunLength, portableRepeats, wanted,
                                         expected);
                for (const LZSS::BlockStartFilter& fastest : laneWidths) {
                    LZSS::RepeatedWalks fastestRepeats;
                    lanes.fill(0);
                    fastest.CandidatesInRun(image, first, RunLength, fastestRepeats, wanted, lanes);
                    EXPECT_EQ(lanes, expected) << (fastest.UsesAvx512() ? "16 lanes" : "8 lanes");
                }
                const std::size_t at = noise.size() - first;
                EXPECT_EQ(expected[at / 64] >> (at % 64) & 1, wellFormed && cut <= 0 ? 1u : 0u);
            }
        }
    }
}

// In a fill of a repeating pattern the filter takes the verdict of one long walk for every later
// offset of the same phase; a fault there rules out blocks, or keeps noise, across the whole fill.
// Each image is scanned as a scan does, one memory across it, and compared with the filter asked
// about one offset at a time, which cannot share a walk. The fill repeats a 4-byte record whose
// walks read some 400 bytes of tokens before they fail: alone, with a block planted in it (which
// the walks of the fill before it read into, and which must still be kept), and with other bytes
// after it.
TEST(BlockStartFilter, GivesTheSameCandidatesInRepeatingBytesAsOneOffsetAtATime) {
    const auto repeat = [](const ByteArray& pattern, std::size_t length) {
        ByteArray image;
        while (image.size() < length) {
            image.insert(image.end(), pattern.begin(), pattern.end());
        }
        image.resize(length);
        return image;
    };
    for (const bool bigEndian : {true, false}) {
        const ByteArray record =
            bigEndian ? ByteArray{0x07, 0x02, 0x00, 0x6A} : ByteArray{0x02, 0x07, 0x6A, 0x00};
        const ByteArray block = TestSupport::Pack(Samples::Make(Samples::Shape::Text, 700, 41),
                                                  Variant::Of(false, bigEndian), Parse::Greedy);
        ByteArray withBlock = repeat(record, 1 << 14);
        const std::size_t planted = 9000;
        std::copy(block.begin(), block.end(),
                  withBlock.begin() + static_cast<std::ptrdiff_t>(planted));
        ByteArray endsInText = repeat(record, 1 << 14);
        const ByteArray text = Samples::Make(Samples::Shape::Text, 1 << 12, 42);
        endsInText.insert(endsInText.end(), text.begin(), text.end());
        const std::pair<const char*, ByteArray> images[] = {
            {"record", repeat(record, 1 << 14)},
            {"record with a block in it", withBlock},
            {"record then text", endsInText},
        };
        for (const auto& [name, image] : images) {
            SCOPED_TRACE(std::string(name) + (bigEndian ? " big" : " little"));
            const LZSS::BlockStartFilter filter(bigEndian, 1);
            LZSS::RepeatedWalks repeats;
            for (std::size_t first = 0; first < image.size(); first += 64) {
                const std::size_t count = std::min<std::size_t>(64, image.size() - first);
                const std::uint64_t candidates = filter.Candidates(image, first, count, repeats);
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(candidates >> i & 1, filter.Candidates(image, first + i, 1))
                        << "offset " << first + i;
                }
            }
            // The same asked in runs, as a scan asks, one memory across them: the runs that the
            // memory may answer and the lane walks that read far into the fill.
            constexpr std::size_t RunLength = LZSS::BlockStartFilter::RunLength;
            std::array<std::uint64_t, RunLength / 64> every;
            every.fill(~std::uint64_t{0});
            std::array<std::uint64_t, RunLength / 64> run{};
            LZSS::RepeatedWalks runRepeats;
            for (std::size_t first = 0; first < image.size(); first += RunLength) {
                const std::size_t count = std::min(RunLength, image.size() - first);
                filter.CandidatesInRun(image, first, count, runRepeats, every, run);
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(run[i / 64] >> (i % 64) & 1, filter.Candidates(image, first + i, 1))
                        << "offset " << first + i << ", asked in a run";
                }
            }
        }
        EXPECT_EQ(LZSS::BlockStartFilter(bigEndian, 1).Candidates(withBlock, planted, 1), 1u);
    }
}

// Blocks that end where the bits after them would break a rule, or where the image ends: the
// filter must not judge them by bits they never read.
TEST(BlockStartFilter, KeepsBlocksThatEndJustBeforeBitsTheyNeverRead) {
    const ByteArray images[] = {
        // "ababaX": a run of 2, a match from 0 of 3, flag 0, a run of 1, ending on a byte
        // boundary; the FF after it would read as a match at position 6 from offset 7.
        {0x00, 0x06, 0x00, 0x05, 'a', 'b', 'X', 0x25, 0xFF, 0xFF},
        // "abcabca": a run of 3 and a match from 0 of 4 that ends on the image's last bit, where
        // a match that did not complete the data would need its flag bit.
        {0x00, 0x07, 0x00, 0x05, 'a', 'b', 'c', 0x61},
    };
    for (const ByteArray& image : images) {
        SCOPED_TRACE(image.size());
        const BlockReport r = LZSS::InspectBlock(image, WithSize);
        ASSERT_TRUE(r.WellFormed()) << LZSS::FaultText(r);
        EXPECT_EQ(LZSS::BlockStartFilter(true, 6).Candidates(image, 0, image.size()) & 1, 1u);
    }
}
