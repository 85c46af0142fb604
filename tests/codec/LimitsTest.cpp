// Guards the format's limits: an input the block cannot hold must be refused with the limit named,
// before anything is written, and everything up to the limit must still pack and unpack.
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <string>

using LZSS::ByteArray;
using LZSS::TLZ;

namespace {

using Samples::WithoutRepeats;

// Each row drives one Compress call, and refusal picks the path: null asks for a round trip
// through Decompress, text for a LimitError with exactly that message.
struct LimitCase {
    const char* name;
    ByteArray input;
    bool noSizeHeader;
    const char* refusal;  // nullptr: packs
};

// Rows sit on both sides of a limit. With the size the header takes 4 bytes, so 4 + 65528 + 4 =
// 65536 just fits; without it the header takes 2, which leaves room for 65530 literals. The last
// row would also pack too long (2 + 65534 + 4 = 65540), so its text pins that the literal area is
// what gets reported.
std::vector<LimitCase> Cases() {
    return {
        {"largestInput", ByteArray(65535, 'z'), false, nullptr},
        {"inputOneOver", ByteArray(65536, 'z'), false,
         "An input of 65536 bytes is over the block limit of 65535 bytes by 1"},
        // Unmatched input costs the header, the literals and a 31-bit gamma code (4 bytes).
        {"largestLiteralBlockWithSize", WithoutRepeats(65528), false, nullptr},
        {"literalBlockWithSizeOneOver", WithoutRepeats(65529), false,
         "A packed block of 65537 bytes is over the block limit of 65536 bytes by 1"},
        {"largestLiteralBlockWithoutSize", WithoutRepeats(65530), true, nullptr},
        {"literalBlockWithoutSizeOneOver", WithoutRepeats(65531), true,
         "A packed block of 65537 bytes is over the block limit of 65536 bytes by 1"},
        {"literalAreaOneOver", WithoutRepeats(65534), true,
         "A literal area of 65534 bytes is over the block limit of 65533 bytes by 1"},
    };
}

TEST(Limits, BlocksUpToEachLimitPackAndBeyondItAreRefusedUntouched) {
    for (const LimitCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ByteArray input = c.input;
        // A one-byte marker, so that clearing, growing or overwriting the target all show up.
        ByteArray target = {0xCC};
        TLZ lz;
        // 32 bits wide because 65536 would wrap to 0 in 16.
        const auto size = static_cast<std::uint32_t>(input.size());
        if (c.refusal != nullptr) {
            try {
                lz.Compress(input, target, size, c.noSizeHeader, true);
                // Records the failure without leaving the test, so the target is still compared
                // below.
                ADD_FAILURE() << "packed without complaint";
            } catch (const LZSS::LimitError& e) {
                EXPECT_EQ(std::string(e.what()), c.refusal);
            }
            EXPECT_EQ(target, ByteArray{0xCC}) << "nothing is written on refusal";
            continue;
        }
        const std::uint32_t length = lz.Compress(input, target, size, c.noSizeHeader, true);
        EXPECT_LE(length, LZSS::MaxPackedLength);
        // Without a stored size the buffer has exactly the input's length; otherwise it starts at
        // 65535, the largest input that packs, and is trimmed before the comparison.
        ByteArray unpacked(c.noSizeHeader ? input.size() : 65535);
        TLZ reader;
        reader.Decompress(target, unpacked, c.noSizeHeader, true);
        unpacked.resize(input.size());
        EXPECT_EQ(unpacked, input);
    }
}

// 11 bytes is far below the block limits, so only the comparison with the 10-byte source can
// refuse it.
TEST(Limits, ASizeBeyondTheSourceIsRefusedUntouched) {
    ByteArray input(10);
    ByteArray target = {0xCC};
    TLZ lz;
    try {
        lz.Compress(input, target, 11, false, true);
        ADD_FAILURE() << "packed without complaint";
    } catch (const LZSS::CodecError& e) {
        EXPECT_STREQ(e.what(), "Compress: 11 bytes asked for, the source holds 10");
    }
    EXPECT_EQ(target, ByteArray{0xCC});
}

}  // namespace
