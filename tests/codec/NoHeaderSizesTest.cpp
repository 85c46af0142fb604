// Fails when the sizes listed for a block without size header miss a size at which InspectBlock
// finds the bytes well formed, list one at which it does not, give another packed length than it
// does, or come in another order than largest first.
#include "codec/NoHeaderSizes.h"
#include "korvane/Inspect.h"
#include "korvane/LZSS.h"
#include "tests/support/SampleData.h"
#include "tests/support/Variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using LZSS::ByteArray;
using LZSS::NoHeaderSize;

namespace {

// The sizes up to highest at which InspectBlock finds bytes a well-formed block without size
// header, largest first: one inspection per size.
std::vector<NoHeaderSize> InspectEverySize(std::span<const std::uint8_t> bytes, bool bigEndian,
                                           std::uint32_t highest) {
    std::vector<NoHeaderSize> sizes;
    for (std::uint32_t size = highest + 1; size-- > 0;) {
        const LZSS::BlockReport report = LZSS::InspectBlock(bytes, {true, bigEndian, size});
        if (report.WellFormed()) {
            sizes.push_back({size, report.packedLength});
        }
    }
    return sizes;
}

// Sizes listed above highest cannot be compared with every size below; each is inspected alone.
std::vector<NoHeaderSize> CheckedUpTo(std::span<const std::uint8_t> bytes, bool bigEndian,
                                      std::uint32_t highest) {
    std::vector<NoHeaderSize> listed = LZSS::NoHeaderSizes(bytes, bigEndian);
    std::erase_if(listed, [&](const NoHeaderSize& found) {
        if (found.unpackedSize <= highest) {
            return false;
        }
        const LZSS::BlockReport report =
            LZSS::InspectBlock(bytes, {true, bigEndian, found.unpackedSize});
        EXPECT_TRUE(report.WellFormed()) << found.unpackedSize;
        EXPECT_EQ(report.packedLength, found.packedLength) << found.unpackedSize;
        return true;
    });
    return listed;
}

// Every block of a header, a literal area of 0 or 1 byte and a bit stream of one or two bytes,
// in both byte orders. With B bits of stream a block unpacks to at most its literals plus one
// match of 2^(B/2) + 1 bytes (the longest length code that fits), so 300 covers every size.
TEST(NoHeaderSizes, EveryShortBlockAgreesWithAnInspectionAtEverySize) {
    constexpr std::uint32_t Highest = 300;
    std::size_t withSeveralSizes = 0;
    for (const bool bigEndian : {true, false}) {
        for (const std::uint8_t literals : {std::uint8_t{0}, std::uint8_t{1}}) {
            for (std::uint32_t stream = 0; stream < 0x10100; ++stream) {
                // 0..0xFF: one stream byte; 0x100..0x100FF: two.
                ByteArray block{0, static_cast<std::uint8_t>(2 + literals)};
                if (!bigEndian) {
                    std::swap(block[0], block[1]);
                }
                block.insert(block.end(), literals, 'k');
                if (stream >= 0x100) {
                    block.push_back(static_cast<std::uint8_t>((stream - 0x100) >> 8));
                }
                block.push_back(static_cast<std::uint8_t>(stream));
                const std::vector<NoHeaderSize> expected =
                    InspectEverySize(block, bigEndian, Highest);
                ASSERT_EQ(CheckedUpTo(block, bigEndian, Highest), expected)
                    << bigEndian << ' ' << int{literals} << ' ' << stream;
                withSeveralSizes += expected.size() > 1;
            }
        }
    }
    EXPECT_GT(withSeveralSizes, 0u);  // the case the listing is for
}

// Blocks the packer writes, followed by bytes of their image, checked at every size a block has;
// the size packed is always among those listed.
TEST(NoHeaderSizes, PackedBlocksInTheirImagesAgreeWithAnInspectionAtEverySize) {
    std::mt19937 pick(5);
    for (std::uint32_t i = 0; i < 24; ++i) {
        const auto shape = Samples::AllShapes[i % Samples::AllShapes.size()];
        const bool bigEndian = i % 2 == 0;
        const ByteArray data = Samples::Make(shape, i * i * 7 % 3000, i);
        SCOPED_TRACE(testing::Message() << i << ' ' << data.size());
        ByteArray bytes = TestSupport::Pack(data, TestSupport::Variant::Of(true, bigEndian));
        const std::size_t packed = bytes.size();
        const ByteArray after = Samples::Make(Samples::Shape::Random, 64, 100 + i);
        bytes.insert(bytes.end(), after.begin(), after.end());
        bytes.resize(bytes.size() - pick() % 64);
        const std::vector<NoHeaderSize> listed = LZSS::NoHeaderSizes(bytes, bigEndian);
        EXPECT_EQ(listed, InspectEverySize(bytes, bigEndian, LZSS::MaxUnpackedSize));
        EXPECT_NE(std::ranges::find(listed, NoHeaderSize{static_cast<std::uint32_t>(data.size()),
                                                         static_cast<std::uint32_t>(packed)}),
                  listed.end());
    }
    EXPECT_TRUE(LZSS::NoHeaderSizes({}, true).empty());
    EXPECT_TRUE(LZSS::NoHeaderSizes(ByteArray{0}, true).empty());
}

}  // namespace
