// The C API over the codec: the same blocks as LZSS::Pack, a bound that every block fits, each
// failure as its status with a message and nothing written, and one last error per thread.
#include "bindings/c/korvane.h"

#include "korvane/LZSS.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The four ways a block can be laid out: 0 is a big-endian block with its size header, and each
// flag takes one of these properties away.
constexpr unsigned kLayouts[] = {0, KORVANE_NO_SIZE_HEADER, KORVANE_LITTLE_ENDIAN,
                                 KORVANE_NO_SIZE_HEADER | KORVANE_LITTLE_ENDIAN};

// Gives the codec's layout for a set of C flags. Both flags name the exception, so the header flag
// is taken as it is and the byte order flag is inverted: flags 0 gives {false, true, size}.
// KORVANE_BEST has no part here, since it picks the parse and not the layout.
LZSS::BlockLayout LayoutOf(unsigned flags, std::uint32_t size) {
    return {(flags & KORVANE_NO_SIZE_HEADER) != 0, (flags & KORVANE_LITTLE_ENDIAN) == 0, size};
}

// Packs into an array of exactly the promised bound and cuts it to the length reported. It uses
// EXPECT because a fatal assertion needs a function that returns void; length starts at 0, so a
// failed pack that leaves it alone gives an empty block.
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
        // With the four layouts this makes eight sets of flags, each packed greedily or optimally.
        for (const unsigned best : {0u, KORVANE_BEST}) {
            const unsigned flags = layout | best;
            SCOPED_TRACE("flags " + std::to_string(flags));
            const Bytes block = PackWithC(data, flags);
            // Equality byte by byte, not merely a block that unpacks: the C flags have to select
            // the same layout and parse as the C++ arguments do.
            EXPECT_EQ(block, LZSS::Pack(data, LayoutOf(flags, 0),
                                        best ? LZSS::Parse::Optimal : LZSS::Parse::Greedy));

            Bytes followed = block;
            // The unpacker has to find the block's end by itself, so used is compared with
            // block.size() and not with the length of the array it was given.
            followed.insert(followed.end(), {0xFF, 0xFF, 0xFF});  // bytes after the block
            Bytes unpacked(data.size());
            size_t size = 0, used = 0;
            // The size is passed for every layout, though only a block without a header depends on
            // it; a block with one carries the same number.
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
            // Eight sizes, two kinds of data, four layouts and two parses give 128 packs, less
            // those the format refuses.
            for (const unsigned layout : kLayouts) {
                for (const unsigned best : {0u, KORVANE_BEST}) {
                    SCOPED_TRACE("size " + std::to_string(size) + " flags " +
                                 std::to_string(layout | best));
                    const size_t bound = korvane_pack_bound(size, layout | best);
                    Bytes block(bound);
                    size_t length = 0;
                    const int status = korvane_pack(data.data(), data.size(), block.data(),
                                                    block.size(), layout | best, &length);
                    // This status is the format's refusal of the data. A bound that is too small
                    // would come back as KORVANE_ERROR_TARGET_TOO_SMALL instead, because the array
                    // is exactly as long as the bound, and would fail the assertion below.
                    if (status == KORVANE_ERROR_LIMIT)
                        continue;  // random data over the literal area's limit
                    ASSERT_EQ(status, KORVANE_OK) << korvane_last_error();
                    EXPECT_LE(length, bound);
                }
            }
        }
    }
    // One byte over the largest size has no block at all, which the bound tells by being 0.
    EXPECT_EQ(korvane_pack_bound(LZSS::MaxUnpackedSize + 1, 0), 0u);
}

TEST(CApi, FailuresGiveTheirStatusAndMessageAndWriteNothing) {
    // 300 bytes packed with a size header give the block that the unpack cases below use whole,
    // cut or under wrong arguments.
    const Bytes data = Samples::Make(Samples::Shape::Text, 300, 2);
    const Bytes block = PackWithC(data, 0);
    Bytes corrupt = block;
    corrupt.resize(block.size() - 2);  // the bit stream runs past the end
    const Bytes oversized(LZSS::MaxUnpackedSize + 1, 0x41);
    // A value that no length or size from 300 bytes of data could equal, so that a write to an
    // output shows.
    const size_t untouched = 12345;

    struct Case {
        const char* name;
        korvane_status status;
        // One signature serves both functions: the pack cases take the first pointer as their
        // length and ignore the second, the unpack cases take both as size and used.
        std::function<korvane_status(size_t*, size_t*)> call;
        // Left empty, it matches every message, since find of an empty string gives position 0.
        std::string message = "";  // a part of the message, when it matters
    };
    // The cases share this array by reference. It has ample room for 300 bytes, so that a case
    // with other wrong arguments does not fail for want of space.
    Bytes out(70000, 0);
    const Case cases[] = {
        {"pack into a short array", KORVANE_ERROR_TARGET_TOO_SMALL,
         [&](size_t* length, size_t*) {
             // One byte less than the block is known to need, which tests the exact edge of the
             // room check.
             return korvane_pack(data.data(), data.size(), out.data(), block.size() - 1, 0, length);
         }},
        {"pack over the limit", KORVANE_ERROR_LIMIT,
         [&](size_t* length, size_t*) {
             return korvane_pack(oversized.data(), oversized.size(), out.data(), out.size(), 0,
                                 length);
         }},
        {"pack with an unknown flag", KORVANE_ERROR_ARGUMENT,
         [&](size_t* length, size_t*) {
             return korvane_pack(data.data(), data.size(), out.data(), out.size(), 0x80u, length);
         }},
        {"pack from null", KORVANE_ERROR_ARGUMENT,
         [&](size_t* length, size_t*) {
             // Null goes with a length of 3, so there are bytes to read that cannot be there.
             return korvane_pack(nullptr, 3, out.data(), out.size(), 0, length);
         }},
        {"unpack a cut block", KORVANE_ERROR_CORRUPT,
         [&](size_t* size, size_t* used) {
             return korvane_unpack(corrupt.data(), corrupt.size(), out.data(), out.size(), 0, 0,
                                   size, used);
         },
         "of the buffer is not well formed: the bit stream runs past the end"},
        {"unpack a cut block leniently", KORVANE_ERROR_CORRUPT,
         [&](size_t* size, size_t* used) {
             // Lenience does not help here: the missing bits are needed to decode the data, so the
             // status is the same as in the strict case before.
             return korvane_unpack(corrupt.data(), corrupt.size(), out.data(), out.size(),
                                   KORVANE_LENIENT, 0, size, used);
         }},
        {"unpack into a short array", KORVANE_ERROR_TARGET_TOO_SMALL,
         [&](size_t* size, size_t* used) {
             // The header asks for 300 bytes and the array is said to hold 299.
             return korvane_unpack(block.data(), block.size(), out.data(), data.size() - 1, 0, 0,
                                   size, used);
         }},
        {"unpack without header into a short array", KORVANE_ERROR_TARGET_TOO_SMALL,
         [&](size_t* size, size_t* used) {
             // The size asked for, 11, is one more than the 10 bytes of room. The expected status
             // speaks of the room, although the block's bytes, which do have a header, do not fit
             // the flag either.
             return korvane_unpack(block.data(), block.size(), out.data(), 10,
                                   KORVANE_NO_SIZE_HEADER, 11, size, used);
         }},
        {"unpack without header over the limit", KORVANE_ERROR_LIMIT,
         [&](size_t* size, size_t* used) {
             // Two to the power of 40 has only zeros in its low 32 bits, so a size narrowed before
             // the check would pass as 0. The message has to quote the number in full.
             return korvane_unpack(block.data(), block.size(), out.data(), out.size(),
                                   KORVANE_NO_SIZE_HEADER, size_t{1} << 40, size, used);
         },
         "An unpacked size of 1099511627776 bytes is over the block limit"},
        {"unpack without header at the largest size", KORVANE_ERROR_LIMIT,
         [&](size_t* size, size_t* used) {
             // Anything added to this value wraps round to a small number, so the limit has to be
             // judged on the size as given.
             return korvane_unpack(block.data(), block.size(), out.data(), out.size(),
                                   KORVANE_NO_SIZE_HEADER, SIZE_MAX, size, used);
         },
         "An unpacked size of " + std::to_string(SIZE_MAX) + " bytes"},
        {"unpack to null sizes", KORVANE_ERROR_ARGUMENT,
         [&](size_t*, size_t*) {
             // Both outputs are null here and the lambda's own pointers go unused.
             return korvane_unpack(block.data(), block.size(), out.data(), out.size(), 0, 0,
                                   nullptr, nullptr);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The lenient case may leave decoded bytes behind, which the count of zeros in a later
        // case would take for its own.
        std::fill(out.begin(), out.end(), 0);
        size_t first = untouched, second = untouched;
        EXPECT_EQ(test.call(&first, &second), test.status);
        EXPECT_NE(std::string(korvane_last_error()), "");
        // The message is read straight after the call, before another failure on this thread can
        // replace it.
        EXPECT_NE(std::string(korvane_last_error()).find(test.message), std::string::npos)
            << korvane_last_error();
        EXPECT_EQ(first, untouched);
        EXPECT_EQ(second, untouched);
        // Only a lenient unpack writes the bytes before the fault.
        if (std::string(test.name).find("leniently") == std::string::npos) {
            // Every byte still being 0 shows that nothing was written. std::count gives a signed
            // number, hence the cast for the comparison.
            EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
        }
    }
}

// The bytes of a block that the unpacker reads past but the inspector refuses, each as the
// library takes it by default (refused, nothing written) and with KORVANE_LENIENT.
TEST(CApi, UnpackIsStrictUnlessLenient) {
    struct Case {
        const char* name;
        Bytes block;
        Bytes lenient;  // what a lenient unpack gives
        const char* verdict;
    };
    const Case cases[] = {
        {"fill bits not zero",
         {0x00, 0x06, 0x00, 0x05, 0x61, 0x62, 0x63, 0x65},
         {'a', 'b', 'c', 'a', 'b', 'c'},
         "the fill bits after the last token are not zero"},
        {"a literal byte left over",
         {0x00, 0x06, 0x00, 0x06, 0x61, 0x62, 0x63, 0x7A, 0x64},
         {'a', 'b', 'c', 'a', 'b', 'c'},
         "literal area left over"},
        // Empty data's block holds its stream byte, as docs/FORMAT.md has it, but nothing reads
        // it: `korvane unpack --lenient` takes the block without it too.
        {"empty data without its stream byte",
         {0x00, 0x00, 0x00, 0x02},
         {},
         "the bit stream runs past the end"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // 16 bytes are more than the six of the longest result, so room is never the reason for a
        // refusal.
        Bytes out(16, 0);
        size_t size = 0, used = 0;
        // The strict call comes first, while the array is still all zeros, so that the check
        // further down can tell that it wrote nothing.
        EXPECT_EQ(korvane_unpack(test.block.data(), test.block.size(), out.data(), out.size(), 0, 0,
                                 &size, &used),
                  KORVANE_ERROR_CORRUPT);
        const std::string message = korvane_last_error();
        EXPECT_NE(message.find(test.verdict), std::string::npos) << message;
        // Besides the verdict, a strict refusal also tells where in the unpacked data the fault
        // lies.
        EXPECT_NE(message.find("unpacked position"), std::string::npos) << message;
        EXPECT_EQ(out, Bytes(16, 0));
        ASSERT_EQ(korvane_unpack(test.block.data(), test.block.size(), out.data(), out.size(),
                                 KORVANE_LENIENT, 0, &size, &used),
                  KORVANE_OK)
            << korvane_last_error();
        // Only the first size bytes are the result; for the block of empty data size is 0 and both
        // sides are empty.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(size)), test.lenient);
    }
}

TEST(CApi, TellsItsVersion) {
    // The library's string has to equal both the header's macro and the project's, so a change to
    // only one of the three fails here.
    EXPECT_STREQ(korvane_version(), KORVANE_VERSION);
    EXPECT_STREQ(korvane_version(), KORVANE_PROJECT_VERSION);
}

TEST(CApi, TheLastErrorBelongsToTheCallingThread) {
    size_t length = 0;
    // A failure on this thread first, so that there is a message the other thread could wrongly
    // see or replace.
    ASSERT_EQ(korvane_pack(nullptr, 1, nullptr, 0, 0, &length), KORVANE_ERROR_ARGUMENT);
    // Kept as a string of its own, since the pointer's text may change with a later error.
    const std::string mine = korvane_last_error();

    std::string theirs;
    std::thread other([&] {
        // Read before the thread makes a call of its own: a thread without a failure has an empty
        // message.
        theirs = korvane_last_error();
        // One byte over the limit makes the pack below fail, which sets an error on this thread
        // only.
        const Bytes big(LZSS::MaxUnpackedSize + 1);
        Bytes block(16);
        korvane_pack(big.data(), big.size(), block.data(), block.size(), 0, &length);
    });
    // Joining first makes theirs and length, both written by the other thread, ready to be read
    // here.
    other.join();
    EXPECT_EQ(theirs, "");
    EXPECT_EQ(korvane_last_error(), mine);
}

}  // namespace
