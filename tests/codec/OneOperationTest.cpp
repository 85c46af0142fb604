// Guards the one-operation rule of TLZ: an instance keeps the fields its operation left, so a
// second whole-block operation on it would start from them and write wrong bytes or none at all.
// It is refused, and leaves the caller's arrays as they were.
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using LZSS::ByteArray;
using LZSS::TLZ;

namespace {

const ByteArray kData = {'a', 'b', 'c', 'a', 'b', 'c'};
const ByteArray kBlock = {0x00, 0x06, 0x00, 0x05, 0x61, 0x62, 0x63, 0x64};  // kData, packed

struct Operation {
    const char* name;
    std::function<void(TLZ&, ByteArray& out)> run;  // out: the array the operation writes to
};

const Operation kOperations[] = {
    {"Compress",
     [](TLZ& lz, ByteArray& out) {
         ByteArray source = kData;
         lz.Compress(source, out, 6, false, true);
     }},
    {"CompressBest",
     [](TLZ& lz, ByteArray& out) {
         ByteArray source = kData;
         lz.CompressBest(source, out, 6, false, true);
     }},
    {"Decompress",
     [](TLZ& lz, ByteArray& out) {
         ByteArray source = kBlock;
         lz.Decompress(source, out, false, true);
     }},
};

TEST(OneOperation, ASecondWholeBlockOperationIsRefusedAndWritesNothing) {
    for (const Operation& first : kOperations) {
        for (const Operation& second : kOperations) {
            SCOPED_TRACE(std::string(first.name) + " then " + second.name);
            TLZ lz;
            ByteArray firstOut(16);
            first.run(lz, firstOut);
            const ByteArray untouched(16, 0x5A);
            ByteArray secondOut = untouched;
            try {
                second.run(lz, secondOut);
                ADD_FAILURE() << "a used instance served a second operation";
            } catch (const LZSS::CodecError& e) {
                EXPECT_NE(std::string(e.what()).find("already served one operation"),
                          std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(secondOut, untouched);
        }
    }
}

TEST(OneOperation, AFailedOperationUsesTheInstanceToo) {
    TLZ lz;
    ByteArray truncated = {0x00};
    ByteArray target(16, 0x5A);
    EXPECT_THROW(lz.Decompress(truncated, target, true, true), LZSS::CorruptBlockError);
    ByteArray block = kBlock;  // would unpack on a fresh instance
    EXPECT_THROW(lz.Decompress(block, target, false, true), LZSS::CodecError);
    EXPECT_EQ(target, ByteArray(16, 0x5A));
}

}  // namespace
