// Guards that every block the packers write unpacks to its input, in all four variants, over the
// shapes of data users pack: a packer or unpacker fault on any shape loses their data.
#include "LZSS.h"
#include "SampleData.h"

#include <gtest/gtest.h>

#include <string>

using LZSS::ByteArray;
using LZSS::TLZ;

namespace {

// Packs generated data with both the greedy and the best packer, unpacks each block with a fresh
// TLZ and compares the result with the input. Unpack serves all three tests, and a Variant carries
// the same two format flags to packing and unpacking, which must agree.
struct Variant {
    bool noSizeHeader;
    bool bigEndian;
};
constexpr Variant kVariants[] = {{false, true}, {false, false}, {true, true}, {true, false}};

ByteArray Unpack(ByteArray& block, std::size_t size, Variant v) {
    // Without a size header the target's length tells the unpacker how much to produce, so it must
    // be exact. With one, the target has room for the largest block and is cut to size afterwards.
    ByteArray target(v.noSizeHeader ? size : LZSS::MaxUnpackedSize);
    TLZ lz;
    lz.Decompress(block, target, v.noSizeHeader, v.bigEndian);
    target.resize(size);
    return target;
}

TEST(RoundTrip, EveryShapeAndSizeUnpacksToItsInputInEveryVariant) {
    const std::size_t sizes[] = {0, 1, 2, 3, 4, 17, 256, 4096, 20000};
    for (const Samples::Shape shape : Samples::AllShapes) {
        for (const std::size_t size : sizes) {
            ByteArray input = Samples::Make(shape, size, 7);
            for (const Variant v : kVariants) {
                SCOPED_TRACE(std::string(Samples::Name(shape)) + " size " + std::to_string(size) +
                             (v.noSizeHeader ? " without size" : " with size") +
                             (v.bigEndian ? " big" : " little"));
                ByteArray greedy;
                TLZ packer;
                packer.Compress(input, greedy, static_cast<std::uint32_t>(size), v.noSizeHeader, v.bigEndian);
                EXPECT_EQ(Unpack(greedy, size, v), input);

                ByteArray best;
                TLZ bestPacker;
                bestPacker.CompressBest(input, best, static_cast<std::uint32_t>(size), v.noSizeHeader,
                                        v.bigEndian);
                EXPECT_EQ(Unpack(best, size, v), input);
                // Equal sizes pass, since some inputs leave the best packer nothing to gain.
                EXPECT_LE(best.size(), greedy.size());
            }
        }
    }
}

TEST(RoundTrip, FullSizeBlocksOfCompressibleShapes) {
    // Random is left out because its bytes do not fit a block at this size.
    for (const Samples::Shape shape : {Samples::Shape::Text, Samples::Shape::Code, Samples::Shape::Tiles,
                                       Samples::Shape::Runs, Samples::Shape::FarRepeats}) {
        SCOPED_TRACE(std::string(Samples::Name(shape)));
        ByteArray input = Samples::Make(shape, LZSS::MaxUnpackedSize, 11);
        ByteArray block;
        TLZ packer;
        packer.Compress(input, block, LZSS::MaxUnpackedSize, false, true);
        EXPECT_EQ(Unpack(block, input.size(), {false, true}), input);
    }
}

TEST(RoundTrip, ARunOfOneByteIsOneLiteralAndOneOverlappingMatch) {
    // Starts at 4 because gamma codes begin at 1, and size - 3 is coded.
    for (const std::size_t size : {4u, 5u, 1000u, 65535u}) {
        SCOPED_TRACE(size);
        ByteArray input(size, 0x5A);
        ByteArray block;
        TLZ packer;
        packer.Compress(input, block, static_cast<std::uint32_t>(size), false, true);
        // Header, one literal, then run 1 (1 bit), offset 0 (1 bit), gamma(size - 3).
        const std::size_t bits = 2 + 2 * (std::bit_width(size - 3) - 1) + 1;
        // For 1000, gamma(997) takes 19 bits, so 21 bits round up to 3 bytes and the block has 8.
        EXPECT_EQ(block.size(), 4 + 1 + (bits + 7) / 8);
        // Low byte of the big-endian field at byte 2, counted from that field: the bit stream
        // starts at 2 + 3 = 5, after the header and the literal.
        EXPECT_EQ(block[3], 3);  // S = 1 + 2
        EXPECT_EQ(Unpack(block, size, {false, true}), input);
    }
}

}  // namespace
