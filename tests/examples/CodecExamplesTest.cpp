// Guards the exact bytes of known blocks in all four variants: if this fails, the packer writes
// blocks other readers decode differently, or the unpacker misreads stored blocks. It includes
// LZSS.h alone and links lzss, in a folder of its own: the codec's whole surface stands on it.
#include "korvane/Inspect.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

using LZSS::ByteArray;
using LZSS::TLZ;

namespace {

struct Example {
    const char* name;
    std::string data;
    ByteArray bigEndianWithSize;  // the block with size header, most significant byte first
    std::uint32_t unpackResult;   // Decompress's result for that block
};

// clang-format off
const Example kExamples[] = {
    {"repeat", "abcabc", {0x00, 0x06, 0x00, 0x05, 0x61, 0x62, 0x63, 0x64}, 9},
    {"overlappingRun", "aaaaaaaaaa", {0x00, 0x0A, 0x00, 0x03, 0x61, 0x96}, 7},
    {"flagThenRun",
     "abcabcabcabcXabc",
     {0x00, 0x10, 0x00, 0x06, 0x61, 0x62, 0x63, 0x58, 0x62, 0xD0, 0x80},
     12},
    {"noRepeat", "abcab", {0x00, 0x05, 0x00, 0x07, 0x61, 0x62, 0x63, 0x61, 0x62, 0x18}, 11},
    {"empty", "", {0x00, 0x00, 0x00, 0x02, 0x80}, 4},
    {"threeCopies", "aaa", {0x00, 0x03, 0x00, 0x05, 0x61, 0x61, 0x61, 0x60}, 9},
    {"fourCopies", "aaaa", {0x00, 0x04, 0x00, 0x03, 0x61, 0xA0}, 7},
};
// clang-format on

struct Variant {
    const char* name;
    bool noSizeHeader;
    bool bigEndian;
};

// Test names carry the rows; the parameters print as their names.
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

const Variant kVariants[] = {
    {"withSizeBig", false, true},
    {"withSizeLittle", false, false},
    {"noSizeBig", true, true},
    {"noSizeLittle", true, false},
};

// The same block in another variant: drop the size field, swap the header fields' bytes.
ByteArray InVariant(const ByteArray& bigEndianWithSize, const Variant& v) {
    ByteArray block = bigEndianWithSize;
    if (!v.bigEndian) {
        std::swap(block[0], block[1]);
        std::swap(block[2], block[3]);
    }
    if (v.noSizeHeader) {
        block.erase(block.begin(), block.begin() + 2);
    }
    return block;
}

ByteArray Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class ExampleBlocks : public ::testing::TestWithParam<std::tuple<Example, Variant>> {};

TEST_P(ExampleBlocks, PackToTheirBytes) {
    const auto& [example, variant] = GetParam();
    ByteArray source = Bytes(example.data);
    ByteArray target;
    TLZ lz;
    const std::uint32_t length =
        lz.Compress(source, target, static_cast<std::uint32_t>(source.size()), variant.noSizeHeader,
                    variant.bigEndian);
    const ByteArray expected = InVariant(example.bigEndianWithSize, variant);
    EXPECT_EQ(target, expected);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(lz.Position, source.size());
}

TEST_P(ExampleBlocks, UnpackToTheirData) {
    const auto& [example, variant] = GetParam();
    ByteArray block = InVariant(example.bigEndianWithSize, variant);
    block.push_back(0xEE);  // bytes after the block are not the block's business
    ByteArray target(variant.noSizeHeader ? example.data.size() : 65535, 0xCC);
    TLZ lz;
    const std::uint32_t result =
        lz.Decompress(block, target, variant.noSizeHeader, variant.bigEndian);
    EXPECT_EQ(ByteArray(target.begin(), target.begin() + example.data.size()), Bytes(example.data));
    if (!variant.noSizeHeader) {
        EXPECT_EQ(target[example.data.size()], 0xCC) << "nothing written past the unpacked size";
    }
    EXPECT_EQ(result, example.unpackResult - (variant.noSizeHeader ? 2 : 0));
}

// The typed core gives the same blocks, and reads them back to their exact end.
TEST_P(ExampleBlocks, PackAndUnpackThroughTheTypedCore) {
    const auto& [example, variant] = GetParam();
    const ByteArray data = Bytes(example.data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const LZSS::BlockLayout layout{variant.noSizeHeader, variant.bigEndian, size};
    const ByteArray expected = InVariant(example.bigEndianWithSize, variant);
    EXPECT_EQ(LZSS::Pack(data, layout, LZSS::Parse::Greedy), expected);
    EXPECT_LE(LZSS::Pack(data, layout, LZSS::Parse::Optimal).size(), expected.size());

    ByteArray followed = expected;
    followed.insert(followed.end(), {0xEE, 0x00, 0xFF});  // bytes after the block change nothing
    ByteArray target(size + 1, 0xCC);
    const LZSS::UnpackResult result = LZSS::Unpack(followed, target, layout);
    EXPECT_EQ(result.size, size);
    EXPECT_EQ(result.consumed, expected.size());
    EXPECT_EQ(ByteArray(target.begin(), target.begin() + size), data);
    EXPECT_EQ(target[size], 0xCC) << "nothing written past the unpacked size";
}

INSTANTIATE_TEST_SUITE_P(AllVariants, ExampleBlocks,
                         ::testing::Combine(::testing::ValuesIn(kExamples),
                                            ::testing::ValuesIn(kVariants)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::get<1>(row.param).name;
                         });

TEST(Unpack, AShortTargetReceivesTheFirstBytesAndCutsTheTokenItEndsIn) {
    const std::string data = "abcabcabcabcXabc";
    for (std::size_t length = 0; length <= data.size(); ++length) {
        SCOPED_TRACE(length);
        ByteArray block = {0x00, 0x06, 0x61, 0x62, 0x63, 0x58, 0x62, 0xD0, 0x80};
        ByteArray target(length);
        TLZ lz;
        lz.Decompress(block, target, true, true);
        EXPECT_EQ(target, Bytes(data.substr(0, length)));
    }
}

TEST(Unpack, AZeroSizeFieldReadsNothingAfterTheHeader) {
    ByteArray block = {0x00, 0x00, 0x12, 0x34};  // S is never used
    ByteArray target(16, 0xCC);
    TLZ lz;
    EXPECT_EQ(lz.Decompress(block, target, false, true), 0x1234u + 2);
    EXPECT_EQ(target, ByteArray(16, 0xCC));

    ByteArray noSize = {0x00, 0x09};
    ByteArray empty;
    TLZ other;
    EXPECT_EQ(other.Decompress(noSize, empty, true, true), 9u);
}

TEST(Unpack, AnEmptyBlockEndsAfterItsOneStreamByteWhenItHasOne) {
    // Neither unpacker reads after an empty block's header, so both take a block without the byte
    // of its empty literal run, or with a literal area past the bytes; Unpack counts the byte in
    // the block's length where it is there, and never counts past the bytes given. Inspection
    // refuses all but the packer's block.
    const struct {
        ByteArray block;
        std::uint32_t consumed;
        bool wellFormed;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x02, 0x80, 0xFF}, 5, true},  // the packer's, and a byte after it
        {{0x00, 0x00, 0x00, 0x02}, 4, false},             // cut before its stream byte
        {{0x00, 0x00, 0x12, 0x34}, 4, false},             // a literal area past the bytes
        {{0x00, 0x00, 0x00, 0x00}, 4, false},             // a stream offset field below 2
    };
    for (const auto& [block, consumed, wellFormed] : cases) {
        SCOPED_TRACE(::testing::PrintToString(block));
        ByteArray target(1, 0xCC);
        const LZSS::UnpackResult result = LZSS::Unpack(block, target, {false, true, 0});
        EXPECT_EQ(result.size, 0u);
        EXPECT_EQ(result.consumed, consumed);
        EXPECT_EQ(target, ByteArray(1, 0xCC));
        ByteArray copy = block;
        EXPECT_NO_THROW(TLZ().Decompress(copy, target, false, true));
        EXPECT_EQ(LZSS::InspectBlock(block, {false, true, 0}).WellFormed(), wellFormed);
    }
}

TEST(Unpack, AMatchOneBehindRepeatsTheLastByte) {
    // "xy" then a match at position 2 from offset 1, length 5: "xyyyyyy".
    // Bits: run 2 (001), offset 1 in 2 bits (01), gamma(3) (011).
    ByteArray block = {0x00, 0x07, 0x00, 0x04, 'x', 'y', 0b0010'1011, 0x00};
    ByteArray target(65535);
    TLZ lz;
    lz.Decompress(block, target, false, true);
    EXPECT_EQ(ByteArray(target.begin(), target.begin() + 7), Bytes("xyyyyyy"));
}

}  // namespace
