// Guards that every block the packers write unpacks to its input, in all four variants, over the
// shapes of data users pack: a packer or unpacker fault on any shape loses their data.
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/support/SampleData.h"
#include "tests/support/Variants.h"

#include <gtest/gtest.h>

#include <string>

using LZSS::ByteArray;
using LZSS::Parse;
using LZSS::TLZ;
using TestSupport::AllVariants;
using TestSupport::Pack;
using TestSupport::Variant;
using TestSupport::WithSizeBig;

namespace {

// The block unpacked by Decompress, as the commands call it; Unpack must give the same data and
// consume the whole block.
ByteArray Unpack(ByteArray& block, std::size_t size, const Variant& v) {
    ByteArray target(v.noSizeHeader ? size : LZSS::MaxUnpackedSize);
    TLZ lz;
    lz.Decompress(block, target, v.noSizeHeader, v.bigEndian);
    target.resize(size);

    ByteArray typed(size);
    const LZSS::UnpackResult result =
        LZSS::Unpack(block, typed, v.Layout(static_cast<std::uint32_t>(size)));
    EXPECT_EQ(result.consumed, block.size());
    EXPECT_EQ(typed, target);
    return target;
}

TEST(RoundTrip, EveryShapeAndSizeUnpacksToItsInputInEveryVariant) {
    const std::size_t sizes[] = {0, 1, 2, 3, 4, 17, 256, 4096, 20000};
    for (const Samples::Shape shape : Samples::AllShapes) {
        for (const std::size_t size : sizes) {
            ByteArray input = Samples::Make(shape, size, 7);
            for (const Variant& v : AllVariants) {
                SCOPED_TRACE(std::string(Samples::Name(shape)) + " size " + std::to_string(size) +
                             " " + v.name);
                ByteArray greedy = Pack(input, v);
                EXPECT_EQ(Unpack(greedy, size, v), input);

                ByteArray best = Pack(input, v, Parse::Optimal);
                EXPECT_EQ(Unpack(best, size, v), input);
                EXPECT_LE(best.size(), greedy.size());
            }
        }
    }
}

TEST(RoundTrip, FullSizeBlocksOfCompressibleShapes) {
    for (const Samples::Shape shape :
         {Samples::Shape::Text, Samples::Shape::Code, Samples::Shape::Tiles, Samples::Shape::Runs,
          Samples::Shape::FarRepeats}) {
        SCOPED_TRACE(std::string(Samples::Name(shape)));
        ByteArray input = Samples::Make(shape, LZSS::MaxUnpackedSize, 11);
        ByteArray block = Pack(input);
        EXPECT_EQ(Unpack(block, input.size(), WithSizeBig), input);
    }
}

TEST(RoundTrip, ARunOfOneByteIsOneLiteralAndOneOverlappingMatch) {
    for (const std::size_t size : {4u, 5u, 1000u, 65535u}) {
        SCOPED_TRACE(size);
        ByteArray input(size, 0x5A);
        ByteArray block = Pack(input);
        // Header, one literal, then run 1 (1 bit), offset 0 (1 bit), gamma(size - 3).
        const std::size_t bits = 2 + 2 * (std::bit_width(size - 3) - 1) + 1;
        EXPECT_EQ(block.size(), 4 + 1 + (bits + 7) / 8);
        EXPECT_EQ(block[3], 3);  // S = 1 + 2
        EXPECT_EQ(Unpack(block, size, WithSizeBig), input);
    }
}

}  // namespace
