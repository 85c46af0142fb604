// Guards the unpacker's promise on broken input: it stops with a message naming the fault and its
// position instead of reading or writing outside its arrays or inventing bytes.
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <gtest/gtest.h>

#include <string>

using LZSS::ByteArray;
using LZSS::TLZ;

namespace {

// The kind of CodecError a refusal is.
enum class Refusal { Corrupt, Limit, Target };

const char* NameOf(Refusal refusal) {
    switch (refusal) {
        case Refusal::Corrupt:
            return "CorruptBlockError";
        case Refusal::Limit:
            return "LimitError";
        case Refusal::Target:
            return "CodecError";
    }
    return "";
}

Refusal KindOf(const LZSS::CodecError& error) {
    if (dynamic_cast<const LZSS::CorruptBlockError*>(&error) != nullptr) {
        return Refusal::Corrupt;
    }
    return dynamic_cast<const LZSS::LimitError*>(&error) != nullptr ? Refusal::Limit
                                                                    : Refusal::Target;
}

struct CorruptCase {
    const char* name;
    ByteArray block;
    bool noSizeHeader;
    std::size_t targetLength;
    Refusal refusal;
    const char* messagePart;
    std::uint32_t position;  // CorruptBlockError only
};

// clang-format off
const CorruptCase kCases[] = {
    {"emptyInput", {}, true, 4, Refusal::Corrupt, "too few for the 2-byte header", 0},
    {"oneByteWithoutSize", {0x00}, true, 4, Refusal::Corrupt, "too few for the 2-byte header", 0},
    {"threeBytesWithSize", {0x00, 0x06, 0x00}, false, 65535, Refusal::Corrupt, "too few for the 4-byte header", 0},
    // One literal byte, but the bit stream asks for a run of 3 and the data ends after 2.
    {"literalRunPastTheEnd", {0x00, 0x06, 0x00, 0x03, 'a', 0x60}, false, 65535,
     Refusal::Corrupt, "literal run of 3 bytes at position 0 reaches past the end", 0},
    // Run of 3, then a match at 3 whose 2-bit offset is 3: not below its position.
    {"matchFromItsOwnPosition", {0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 0b0111'1100}, false, 65535,
     Refusal::Corrupt, "copies from offset 3, which is not below its position", 3},
    // Run of 1, then the bit stream needs more bits than the data holds.
    {"bitStreamPastTheEnd", {0x00, 0x40, 0x00, 0x03, 'a', 0b1000'0000}, false, 65535,
     Refusal::Corrupt, "bit stream runs past the end", 1},
    {"gammaTooLong", {0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false, 65535,
     Refusal::Corrupt, "gamma code at position 0 is longer", 0},
    {"sizeFieldOverTarget", {0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 0x64}, false, 5,
     Refusal::Target, "unpacks to 6 bytes, more than the 5 bytes given", 0},
    {"targetOverTheLimit", {0x00, 0x02, 0x80}, true, 65536, Refusal::Limit, "over the block limit of 65535", 0},
};
// clang-format on

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptBlock : public ::testing::TestWithParam<CorruptCase> {};

// Decompress and Unpack refuse each block alike.
TEST_P(CorruptBlock, IsRefusedWithItsFaultAndPosition) {
    const CorruptCase& c = GetParam();
    const auto expectRefusal = [&](const char* how, const auto& unpack) {
        SCOPED_TRACE(how);
        ByteArray block = c.block;
        ByteArray target(c.targetLength, 0xCC);
        try {
            unpack(block, target);
            ADD_FAILURE() << "decoded without complaint";
        } catch (const LZSS::CodecError& e) {
            EXPECT_STREQ(NameOf(KindOf(e)), NameOf(c.refusal)) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
            if (const auto* corrupt = dynamic_cast<const LZSS::CorruptBlockError*>(&e)) {
                EXPECT_EQ(corrupt->Position(), c.position);
            }
        }
        EXPECT_EQ(block, c.block) << "the packed data is never written";
    };
    expectRefusal("Decompress", [&](ByteArray& block, ByteArray& target) {
        TLZ().Decompress(block, target, c.noSizeHeader, true);
    });
    expectRefusal("Unpack", [&](ByteArray& block, ByteArray& target) {
        const LZSS::BlockLayout layout{c.noSizeHeader, true,
                                       static_cast<std::uint32_t>(c.targetLength)};
        LZSS::Unpack(block, target, layout);
    });
}

INSTANTIATE_TEST_SUITE_P(OneRuleEach, CorruptBlock, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CorruptBlock, TruncatingAValidBlockNeverPassesSilently) {
    // Every proper prefix of a block fails: its last byte always holds bits the stream needs.
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "block " + std::to_string(i * i % 17) + "; ";
    }
    ByteArray source(text.begin(), text.end());
    ByteArray packed;
    TLZ packer;
    packer.Compress(source, packed, static_cast<std::uint32_t>(source.size()), false, true);
    for (std::size_t length = 0; length < packed.size(); ++length) {
        SCOPED_TRACE(length);
        ByteArray prefix(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(length));
        ByteArray target(65535);
        TLZ lz;
        EXPECT_THROW(lz.Decompress(prefix, target, false, true), LZSS::CorruptBlockError);
    }
}

}  // namespace
