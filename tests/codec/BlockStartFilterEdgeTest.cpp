// Fails when a way of the block-start filter reads a byte past the image's end, or when its lanes
// judge a block by a bit they did not read: the faults that change a scan's candidates only
// rarely, and that comparing candidates over ordinary images therefore misses.
#include "codec/BitReader.h"
#include "codec/BitWriter.h"
#include "codec/BlockStartFilter.h"
#include "korvane/LZSS.h"
#include "tests/support/GuardedBytes.h"
#include "tests/support/SampleData.h"
#include "tests/support/Variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

using LZSS::ByteArray;
using Instructions = LZSS::BlockStartFilter::Instructions;

namespace {

constexpr std::size_t RunLength = LZSS::BlockStartFilter::RunLength;

// Every way the processor has: the portable way, the AVX2 way with eight lanes, and sixteen lanes
// where it has AVX-512 too.
std::vector<LZSS::BlockStartFilter> EveryWay(bool bigEndian, std::uint32_t minSize) {
    std::vector<LZSS::BlockStartFilter> ways{{bigEndian, minSize, Instructions::Portable}};
    if (LZSS::BlockStartFilter(bigEndian, minSize, Instructions::Avx2).UsesAvx2()) {
        ways.emplace_back(bigEndian, minSize, Instructions::Avx2);
    }
    if (LZSS::BlockStartFilter(bigEndian, minSize).UsesAvx512()) {
        ways.emplace_back(bigEndian, minSize, Instructions::Fastest);
    }
    return ways;
}

const char* WayName(const LZSS::BlockStartFilter& way) {
    return way.UsesAvx512() ? "16 lanes" : way.UsesAvx2() ? "8 lanes" : "portable";
}

// The candidates of count offsets from first, asked as a scan asks: in runs, with one memory.
std::vector<std::uint64_t> CandidatesInRuns(const LZSS::BlockStartFilter& way,
                                            std::span<const std::uint8_t> image, std::size_t first,
                                            std::size_t count,
                                            std::span<const std::uint64_t> wanted) {
    std::vector<std::uint64_t> candidates((count + 63) / 64);
    LZSS::RepeatedWalks repeats;
    for (std::size_t done = 0; done < count; done += RunLength) {
        const std::size_t run = std::min(RunLength, count - done);
        way.CandidatesInRun(image, first + done, run, repeats,
                            wanted.subspan(done / 64, (run + 63) / 64),
                            std::span(candidates).subspan(done / 64, (run + 63) / 64));
    }
    return candidates;
}

// Each 64 offsets of the image in turn, from first on, as Candidates gives them.
std::vector<std::uint64_t> CandidatesBySixtyFour(const LZSS::BlockStartFilter& way,
                                                 std::span<const std::uint8_t> image,
                                                 std::size_t first) {
    std::vector<std::uint64_t> candidates;
    LZSS::RepeatedWalks repeats;
    for (std::size_t at = first; at < image.size(); at += 64) {
        candidates.push_back(
            way.Candidates(image, at, std::min<std::size_t>(64, image.size() - at), repeats));
    }
    return candidates;
}

ByteArray Repeated(const ByteArray& pattern, std::size_t length) {
    ByteArray bytes;
    while (bytes.size() < length) {
        bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    }
    bytes.resize(length);
    return bytes;
}

// What an image may end in: where walks near the end take the last bytes, stop short of them or
// would go on past them.
std::vector<std::pair<std::string, ByteArray>> Endings(bool bigEndian) {
    std::vector<std::pair<std::string, ByteArray>> endings;
    for (const auto& [shape, size] : {std::pair{Samples::Shape::Text, 3},
                                      {Samples::Shape::Text, 40},
                                      {Samples::Shape::Text, 1000},
                                      {Samples::Shape::Runs, 2000},
                                      {Samples::Shape::Random, 9},
                                      {Samples::Shape::Random, 600},
                                      {Samples::Shape::Tiles, 500}}) {
        const ByteArray block =
            TestSupport::Pack(Samples::Make(shape, static_cast<std::size_t>(size), 61),
                              TestSupport::Variant::Of(false, bigEndian), LZSS::Parse::Greedy);
        const std::string name =
            std::to_string(static_cast<int>(shape)) + " of " + std::to_string(size);
        // Whole, and cut short in its last bytes.
        for (std::size_t cut = 0; cut <= 3; ++cut) {
            endings.emplace_back(name + " cut by " + std::to_string(cut),
                                 ByteArray(block.begin(), block.end() - static_cast<long>(cut)));
        }
    }
    const auto header = [&](std::uint16_t size, std::uint16_t streamOffset) {
        return bigEndian ? ByteArray{static_cast<std::uint8_t>(size >> 8),
                                     static_cast<std::uint8_t>(size), 0,
                                     static_cast<std::uint8_t>(streamOffset)}
                         : ByteArray{static_cast<std::uint8_t>(size),
                                     static_cast<std::uint8_t>(size >> 8),
                                     static_cast<std::uint8_t>(streamOffset), 0};
    };
    // Codes that run to the end: a first run whose pairs 01 never stop, and a run of 2 and a
    // match whose length code runs on in the same way.
    for (const std::size_t tail : {1, 2, 3, 5, 9}) {
        ByteArray firstRun = header(0x4000, 4);
        firstRun.insert(firstRun.end(), {'a', 'b'});
        ByteArray pairs(tail, 0x55);
        firstRun.insert(firstRun.end(), pairs.begin(), pairs.end());
        endings.emplace_back("first run to the end in " + std::to_string(tail), firstRun);
        ByteArray lengthCode = header(0x4000, 4);
        lengthCode.insert(lengthCode.end(), {'a', 'b', 0x25});  // run 2, offset 01, 01...
        lengthCode.insert(lengthCode.end(), pairs.begin(), pairs.end());
        endings.emplace_back("length code to the end in " + std::to_string(tail), lengthCode);
    }
    endings.emplace_back("zeros", ByteArray(80, 0));
    endings.emplace_back("noise", Samples::Make(Samples::Shape::Random, 300, 62));
    // A record whose walks read some 400 bytes before they fail, so that the walks of the last
    // few hundred offsets all run into the end.
    endings.emplace_back("long walks", Repeated(bigEndian ? ByteArray{0x07, 0x02, 0x00, 0x6A}
                                                          : ByteArray{0x02, 0x07, 0x6A, 0x00},
                                                1200));
    return endings;
}

}  // namespace

// The image's last byte is the last before a page that may not be read, so that a read past the
// end stops the test, whatever the bytes after the image would have made of the walk. Each ending
// comes after noise of every length modulo 64, so that the end falls at each place of a 64-offset
// chunk and of a lane's 8 bytes; each way is asked in runs from the image's start, in one run
// that ends at the image's end, and 64 offsets at a time. Every way must keep what the portable
// way keeps.
TEST(BlockStartFilter, NeverReadsPastTheImagesEnd) {
    const ByteArray noise = Samples::Make(Samples::Shape::Random, 3000 + 64, 63);
    const std::vector<std::uint64_t> everyOffset((noise.size() + 4096) / 64 + 64,
                                                 ~std::uint64_t{0});
    for (const bool bigEndian : {true, false}) {
        // The least size that keeps the most offsets, whose walks read the most.
        const std::vector<LZSS::BlockStartFilter> ways = EveryWay(bigEndian, 1);
        const LZSS::BlockStartFilter& portable = ways.front();
        for (const auto& [name, ending] : Endings(bigEndian)) {
            for (std::size_t lead = 3000; lead < 3000 + 64; ++lead) {
                SCOPED_TRACE(name + " after " + std::to_string(lead) + " bytes" +
                             (bigEndian ? " big" : " little"));
                ByteArray bytes(noise.begin(), noise.begin() + static_cast<long>(lead));
                bytes.insert(bytes.end(), ending.begin(), ending.end());
                const TestSupport::GuardedBytes guarded(bytes);
                const std::span<const std::uint8_t> image = guarded.Bytes();
                const std::size_t lastRun = image.size() - RunLength;
                const std::vector<std::uint64_t> fromStart =
                    CandidatesInRuns(portable, image, 0, image.size(), everyOffset);
                const std::vector<std::uint64_t> inLastRun =
                    CandidatesInRuns(portable, image, lastRun, RunLength, everyOffset);
                const std::vector<std::uint64_t> bySixtyFour =
                    CandidatesBySixtyFour(portable, image, lastRun);
                for (const LZSS::BlockStartFilter& way : ways) {
                    SCOPED_TRACE(WayName(way));
                    ASSERT_EQ(CandidatesInRuns(way, image, 0, image.size(), everyOffset),
                              fromStart);
                    ASSERT_EQ(CandidatesInRuns(way, image, lastRun, RunLength, everyOffset),
                              inLastRun);
                    ASSERT_EQ(CandidatesBySixtyFour(way, image, lastRun), bySixtyFour);
                    for (std::size_t at = lastRun; at < image.size(); at += 64) {
                        const std::size_t count = std::min<std::size_t>(64, image.size() - at);
                        ASSERT_EQ(way.FirstLook(image, at, count),
                                  portable.FirstLook(image, at, count));
                    }
                }
            }
        }
    }
}

namespace {

// A well-formed block at the start of an image, and the bit of the image right after the window
// of the lane that reads its second match.
struct EdgeBlock {
    ByteArray image;
    std::uint64_t edge;
};

// A lane's step reads the 8 bytes from its offset's byte, and of them at most 32 bits from the
// flag after the match on: its window ends where the first of the two limits falls. The block is
// a literal run, a match with the flag 1, a second match with the flag 0 and a literal run that
// ends on its window's last bit (or its stop bit lies on the bit after it, where the parity of
// the codes asks so), and a last match of 3 from an offset of zero then ones: the bit after the
// window either makes that offset too large or ends the run, so that the block's verdict hangs
// on it. Sets of fields that do not fit a block give none.
std::optional<EdgeBlock> WriteEdgeBlock(bool bigEndian, std::mt19937& random) {
    const auto pick = [&random](std::uint32_t below) {
        return static_cast<std::uint32_t>(random() % below);
    };
    constexpr std::array<std::uint32_t, 3> Spreads{10, 1000, 30000};
    const std::uint32_t firstRun = 1 + pick(Spreads[pick(3)]);
    const std::uint32_t firstLength = 3 + pick(Spreads[pick(3)]);
    const std::uint32_t second = firstRun + firstLength;
    const std::uint32_t secondLength = 3 + pick(Spreads[pick(3)]);
    const auto width = [](std::uint32_t position) {
        return static_cast<std::uint32_t>(std::bit_width(position));
    };
    const auto bits = [](std::uint32_t value) {
        return LZSS::Bits::GammaOf(value).length;
    };
    const std::uint32_t secondBit = bits(firstRun) + width(firstRun) + bits(firstLength - 2) + 1;
    const std::uint32_t leadBit = secondBit + width(second) + bits(secondLength - 2);
    const std::uint32_t windowEnd = std::min(secondBit / 8 * 8 + 64, leadBit + 32);
    // The flag and the run's code in the window, or all but the run's stop bit.
    const std::uint32_t runBits = windowEnd - leadBit - 1 + (windowEnd - leadBit) % 2;
    if (runBits < 1 || runBits > LZSS::Bits::MaxGammaBits) {
        return std::nullopt;
    }
    const std::uint32_t runFloor = 1u << (runBits - 1) / 2;
    const std::uint32_t run = runFloor + pick(runFloor);
    const std::uint32_t last = second + secondLength + run;
    const std::uint32_t size = last + 3;
    const std::uint32_t literals = firstRun + run;
    if (size > LZSS::MaxUnpackedSize || literals + 2 > 0xFFFF) {
        return std::nullopt;
    }
    ByteArray stream;
    std::uint32_t index = 0;
    std::uint32_t buffer = 0;
    std::uint32_t count = 0;
    LZSS::Bits::BitWriter writer(stream, index, buffer, count);
    writer.WriteGamma(firstRun);
    writer.Write(pick(firstRun), width(firstRun));
    writer.WriteGamma(firstLength - 2);
    writer.Write(1, 1);
    writer.Write(pick(second), width(second));
    writer.WriteGamma(secondLength - 2);
    writer.Write(0, 1);
    writer.WriteGamma(run);
    writer.Write((1u << (width(last) - 1)) - 1, width(last));
    writer.WriteGamma(1);
    writer.Flush();
    const ByteArray literalArea = Samples::Make(Samples::Shape::Random, literals, pick(~0u));
    const ByteArray after = Samples::Make(Samples::Shape::Random, 64, pick(~0u));
    EdgeBlock block;
    block.image.resize(LZSS::SizeHeaderLength);
    const std::array<std::uint32_t, 2> fields{size, literals + 2};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        block.image[2 * i + (bigEndian ? 0 : 1)] = static_cast<std::uint8_t>(fields[i] >> 8);
        block.image[2 * i + (bigEndian ? 1 : 0)] = static_cast<std::uint8_t>(fields[i]);
    }
    for (const ByteArray* part : {&literalArea, static_cast<const ByteArray*>(&stream), &after}) {
        block.image.insert(block.image.end(), part->begin(), part->end());
    }
    block.edge = (LZSS::SizeHeaderLength + literals) * 8 + windowEnd;
    return block;
}

}  // namespace

// A lane decides a step by itself only when the step's tokens lie in its window, and hands it to
// the scalar walk otherwise. Past the window a lane's bits are zeros, which end no code; a lane
// that took them from memory instead and trusted one would judge the block by a bit it never
// should have read. With the bit after the window set either way, the lanes must keep the block
// exactly when the portable way does. The blocks put that bit at every place in a byte, at both
// limits of the window, on a run's stop bit and after a whole run.
TEST(BlockStartFilter, LanesJudgeNoBlockByTheBitAfterTheirWindow) {
    std::mt19937 pick(71);
    for (const bool bigEndian : {true, false}) {
        std::vector<LZSS::BlockStartFilter> lanes = EveryWay(bigEndian, 1);
        if (lanes.size() == 1) {
            GTEST_SKIP() << "the processor has no AVX2 and BMI2";
        }
        const LZSS::BlockStartFilter portable = lanes.front();
        lanes.erase(lanes.begin());
        std::array<std::size_t, 8> edgesInByte{};
        std::array<std::size_t, 2> keptWithBit{};
        for (std::size_t blocks = 0; blocks < 1000;) {
            std::optional<EdgeBlock> block = WriteEdgeBlock(bigEndian, pick);
            if (!block) {
                continue;
            }
            ++blocks;
            ++edgesInByte[block->edge % 8];
            for (const int bit : {0, 1}) {
                SCOPED_TRACE("block " + std::to_string(blocks) + ", bit " +
                             std::to_string(block->edge) + " set to " + std::to_string(bit) +
                             (bigEndian ? " big" : " little"));
                std::uint8_t& byte = block->image[block->edge / 8];
                const auto mask = static_cast<std::uint8_t>(0x80 >> (block->edge % 8));
                byte = static_cast<std::uint8_t>(bit != 0 ? byte | mask : byte & ~mask);
                const std::array<std::uint64_t, 1> wanted{1};
                const std::vector<std::uint64_t> expected =
                    CandidatesInRuns(portable, block->image, 0, 1, wanted);
                keptWithBit[bit] += expected[0];
                for (const LZSS::BlockStartFilter& way : lanes) {
                    ASSERT_EQ(CandidatesInRuns(way, block->image, 0, 1, wanted), expected)
                        << WayName(way);
                }
            }
        }
        for (const std::size_t edges : edgesInByte) {
            EXPECT_GE(edges, 10u);
        }
        // Either bit completes some of the blocks.
        EXPECT_GT(keptWithBit[0], 0u);
        EXPECT_GT(keptWithBit[1], 0u);
    }
}
