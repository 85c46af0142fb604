// The C API over the codec: the same blocks as LZSS::Pack, a bound that every block fits, each
// failure as its status with a message and nothing written, and one last error per thread.
#include "bindings/c/korvane.h"

#include "codec/LZSS.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned kLayouts[] = {0, KORVANE_NO_SIZE_HEADER, KORVANE_LITTLE_ENDIAN,
                                 KORVANE_NO_SIZE_HEADER | KORVANE_LITTLE_ENDIAN};

LZSS::BlockLayout LayoutOf(unsigned flags, std::uint32_t size) {
    return {(flags & KORVANE_NO_SIZE_HEADER) != 0, (flags & KORVANE_LITTLE_ENDIAN) == 0, size};
}

Bytes PackWithC(const Bytes& data, unsigned flags) {
    Bytes block(korvane_pack_bound(data.size(), flags));
    size_t length = 0;
    EXPECT_EQ(korvane_pack(data.data(), data.size(), block.data(), block.size(), flags, &length),
              KORVANE_OK)
        << korvane_last_error();
    block.resize(length);
    return block;
}

TEST(CApi, PacksTheCodecsBlocksAndUnpacksThemInEveryLayout) {
    const Bytes data = Samples::Make(Samples::Shape::Text, 5000, 1);
    for (const unsigned layout : kLayouts) {
        for (const unsigned best : {0u, KORVANE_BEST}) {
            const unsigned flags = layout | best;
            SCOPED_TRACE("flags " + std::to_string(flags));
            const Bytes block = PackWithC(data, flags);
            EXPECT_EQ(block, LZSS::Pack(data, LayoutOf(flags, 0),
                                        best ? LZSS::Parse::Optimal : LZSS::Parse::Greedy));

            Bytes followed = block;
            followed.insert(followed.end(), {0xFF, 0xFF, 0xFF});  // bytes after the block
            Bytes unpacked(data.size());
            size_t size = 0, used = 0;
            ASSERT_EQ(korvane_unpack(followed.data(), followed.size(), unpacked.data(),
                                     unpacked.size(), flags, data.size(), &size, &used),
                      KORVANE_OK)
                << korvane_last_error();
            EXPECT_EQ(unpacked, data);
            EXPECT_EQ(size, data.size());
            EXPECT_EQ(used, block.size());
        }
    }
}

TEST(CApi, EveryBlockFitsItsBound) {
    // Incompressible data packs to its longest blocks: one literal run holding every byte.
    const std::size_t sizes[] = {0, 1, 2, 3, 100, 4096, 40000, 65528};
    for (const std::size_t size : sizes) {
        for (const Bytes& data :
             {Samples::WithoutRepeats(size), Samples::Make(Samples::Shape::Random, size, 7)}) {
            for (const unsigned layout : kLayouts) {
                for (const unsigned best : {0u, KORVANE_BEST}) {
                    SCOPED_TRACE("size " + std::to_string(size) + " flags " +
                                 std::to_string(layout | best));
                    const size_t bound = korvane_pack_bound(size, layout | best);
                    Bytes block(bound);
                    size_t length = 0;
                    const int status = korvane_pack(data.data(), data.size(), block.data(),
                                                    block.size(), layout | best, &length);
                    if (status == KORVANE_ERROR_LIMIT)
                        continue;  // random data over the literal area's limit
                    ASSERT_EQ(status, KORVANE_OK) << korvane_last_error();
                    EXPECT_LE(length, bound);
                }
            }
        }
    }
    EXPECT_EQ(korvane_pack_bound(LZSS::MaxUnpackedSize + 1, 0), 0u);
}

TEST(CApi, FailuresGiveTheirStatusAndMessageAndWriteNothing) {
    const Bytes data = Samples::Make(Samples::Shape::Text, 300, 2);
    const Bytes block = PackWithC(data, 0);
    Bytes corrupt = block;
    corrupt.resize(block.size() - 2);  // the bit stream runs past the end
    const Bytes oversized(LZSS::MaxUnpackedSize + 1, 0x41);
    const size_t untouched = 12345;

    struct Case {
        const char* name;
        int status;
        std::function<int(size_t*, size_t*)> call;
    };
    Bytes out(70000, 0);
    const Case cases[] = {
        {"pack into a short array", KORVANE_ERROR_TARGET_TOO_SMALL,
         [&](size_t* length, size_t*) {
             return korvane_pack(data.data(), data.size(), out.data(), block.size() - 1, 0, length);
         }},
        {"pack over the limit", KORVANE_ERROR_LIMIT,
         [&](size_t* length, size_t*) {
             return korvane_pack(oversized.data(), oversized.size(), out.data(), out.size(), 0,
                                 length);
         }},
        {"pack with an unknown flag", KORVANE_ERROR_ARGUMENT,
         [&](size_t* length, size_t*) {
             return korvane_pack(data.data(), data.size(), out.data(), out.size(), 8u, length);
         }},
        {"pack from null", KORVANE_ERROR_ARGUMENT,
         [&](size_t* length, size_t*) {
             return korvane_pack(nullptr, 3, out.data(), out.size(), 0, length);
         }},
        {"unpack a cut block", KORVANE_ERROR_CORRUPT,
         [&](size_t* size, size_t* used) {
             return korvane_unpack(corrupt.data(), corrupt.size(), out.data(), out.size(), 0, 0,
                                   size, used);
         }},
        {"unpack into a short array", KORVANE_ERROR_TARGET_TOO_SMALL,
         [&](size_t* size, size_t* used) {
             return korvane_unpack(block.data(), block.size(), out.data(), data.size() - 1, 0, 0,
                                   size, used);
         }},
        {"unpack without header into a short array", KORVANE_ERROR_TARGET_TOO_SMALL,
         [&](size_t* size, size_t* used) {
             return korvane_unpack(block.data(), block.size(), out.data(), 10,
                                   KORVANE_NO_SIZE_HEADER, 11, size, used);
         }},
        {"unpack without header over the limit", KORVANE_ERROR_LIMIT,
         [&](size_t* size, size_t* used) {
             return korvane_unpack(block.data(), block.size(), out.data(), out.size(),
                                   KORVANE_NO_SIZE_HEADER, size_t{1} << 40, size, used);
         }},
        {"unpack to null sizes", KORVANE_ERROR_ARGUMENT,
         [&](size_t*, size_t*) {
             return korvane_unpack(block.data(), block.size(), out.data(), out.size(), 0, 0,
                                   nullptr, nullptr);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::fill(out.begin(), out.end(), 0);
        size_t first = untouched, second = untouched;
        EXPECT_EQ(test.call(&first, &second), test.status);
        EXPECT_NE(std::string(korvane_last_error()), "");
        EXPECT_EQ(first, untouched);
        EXPECT_EQ(second, untouched);
        if (test.status != KORVANE_ERROR_CORRUPT) {
            EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
        }
    }
}

TEST(CApi, TheLastErrorBelongsToTheCallingThread) {
    size_t length = 0;
    ASSERT_EQ(korvane_pack(nullptr, 1, nullptr, 0, 0, &length), KORVANE_ERROR_ARGUMENT);
    const std::string mine = korvane_last_error();

    std::string theirs;
    std::thread other([&] {
        theirs = korvane_last_error();
        const Bytes big(LZSS::MaxUnpackedSize + 1);
        Bytes block(16);
        korvane_pack(big.data(), big.size(), block.data(), block.size(), 0, &length);
    });
    other.join();
    EXPECT_EQ(theirs, "");
    EXPECT_EQ(korvane_last_error(), mine);
}

}  // namespace
