// Guards the bit primitives every block depends on: a wrong width, bit order or gamma shape here
// changes every packed byte.
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <gtest/gtest.h>

#include <utility>

using LZSS::ByteArray;
using LZSS::TLZ;

namespace {

// A TLZ whose writer stores into a fresh array.
struct Writer {
    ByteArray bytes;
    TLZ lz;
    Writer() { lz.Packed = &bytes; }
    ByteArray Flushed() {
        lz.FlushBits();
        return bytes;
    }
};

// A TLZ whose reader fetches from the given bytes.
struct Reader {
    ByteArray bytes;
    TLZ lz;
    explicit Reader(ByteArray data) : bytes(std::move(data)) { lz.Packed = &bytes; }
};

}  // namespace

TEST(OffsetWidth, CountsTheSignificantBitsOfThePosition) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0},   {1, 1},    {2, 2},     {3, 2},     {4, 3},      {7, 3},      {255, 8},   {256, 9},
        {511, 9}, {512, 10}, {4095, 12}, {4096, 13}, {32767, 15}, {32768, 16}, {65535, 16}};
    for (const auto& [position, width] : cases) {
        SCOPED_TRACE(position);
        EXPECT_EQ(TLZ::OffsetWidth(position), width);
    }
    for (std::uint32_t x = 0; x < 256; ++x) {
        EXPECT_EQ(LZSS::BitLengthTable[x], std::bit_width(x)) << x;
    }
}

TEST(BitWriter, StoresMostSignificantBitFirstAndPadsTheLastByteWithZeros) {
    Writer w;
    w.lz.WriteBit(1);
    w.lz.WriteBit(0);
    w.lz.WriteBit(1);
    EXPECT_EQ(w.Flushed(), (ByteArray{0xA0}));

    Writer whole;
    whole.lz.WriteBits(0xC5, 8);
    EXPECT_EQ(whole.bytes, (ByteArray{0xC5}));
    EXPECT_EQ(whole.lz.BitCount, 0u);
    EXPECT_EQ(whole.Flushed(), (ByteArray{0xC5})) << "nothing is pending after a whole byte";

    Writer wide;
    wide.lz.WriteBits(0x1234, 12);  // only the low 12 bits: 0010 0011 0100
    EXPECT_EQ(wide.Flushed(), (ByteArray{0x23, 0x40}));
}

TEST(Gamma, InterleavesContinueBitsWithTheValueBits) {
    // Bits in stream order, from the format's own examples.
    const std::pair<std::uint32_t, const char*> cases[] = {{0, "1"},     {1, "1"},     {2, "001"},
                                                           {3, "011"},   {4, "00001"}, {5, "00011"},
                                                           {6, "01001"}, {7, "01011"}};
    for (const auto& [value, bits] : cases) {
        SCOPED_TRACE(value);
        Writer w;
        w.lz.WriteGamma(value);
        const std::string text(bits);
        Writer expected;
        for (const char bit : text) {
            expected.lz.WriteBit(bit == '1' ? 1u : 0u);
        }
        EXPECT_EQ(w.Flushed(), expected.Flushed());
    }
}

TEST(Gamma, EveryValueUpTo65535ReadsBackInOrder) {
    Writer w;
    for (std::uint32_t v = 1; v <= 65535; ++v) {
        w.lz.WriteGamma(v);
    }
    Reader r(w.Flushed());
    for (std::uint32_t v = 1; v <= 65535; ++v) {
        ASSERT_EQ(r.lz.ReadGamma(), v);
    }
}

TEST(Gamma, ACodeLongerThanAnyBlockHoldsIsRefused) {
    // All-zero bits would double the value for ever; the reader stops at 16 value bits.
    Reader r(ByteArray(8, 0x00));
    EXPECT_THROW(r.lz.ReadGamma(), LZSS::CorruptBlockError);
}

TEST(BitReader, FetchesTwoBytesAtATimeFirstByteHigh) {
    Reader r({0x12, 0x34, 0x56});
    EXPECT_EQ(r.lz.ReadBits(16), 0x1234u);
    EXPECT_EQ(r.lz.PackedIndex, 2u);
    EXPECT_EQ(r.lz.BitCount, 0u);

    // The third byte's word reaches past the data: its second byte reads as zero.
    EXPECT_EQ(r.lz.ReadBits(4), 0x5u);
    EXPECT_EQ(r.lz.PackedIndex, 4u);
    EXPECT_EQ(r.lz.ReadBits(12), 0x600u);
    EXPECT_EQ(r.lz.ReadBits(0), 0u);
}

TEST(BitReader, ReadsAcrossWordBoundariesInByteOrder) {
    Reader r({0b1011'0011, 0b1000'1111, 0b0101'0101, 0x00});
    EXPECT_EQ(r.lz.ReadBits(3), 0b101u);
    EXPECT_EQ(r.lz.ReadBits(10), 0b1'0011'1000'1u);
    EXPECT_EQ(r.lz.ReadBit(), 1u);
    EXPECT_EQ(r.lz.ReadBits(6), 0b11'0101u);
    EXPECT_EQ(r.lz.PackedIndex, 4u);
}

TEST(Offset, WidthFollowsThePosition) {
    Writer w;
    w.lz.MatchOffset = 5;
    w.lz.Position = 13;  // 4 bits
    w.lz.WriteOffset();
    w.lz.Position = 300;  // 9 bits
    w.lz.MatchOffset = 257;
    w.lz.WriteOffset();
    Reader r(w.Flushed());
    r.lz.Position = 13;
    EXPECT_EQ(r.lz.ReadOffset(), 5u);
    r.lz.Position = 300;
    EXPECT_EQ(r.lz.ReadOffset(), 257u);
    EXPECT_EQ(r.lz.PackedIndex, 2u) << "13 bits fit one word";
}
