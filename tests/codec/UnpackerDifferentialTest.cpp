// Guards the fast unpacker: its bytes, result, fields and errors must be the bit-by-bit reader's,
// on its BMI2 path and (in the second executable) on its portable one.
#include "codec/CpuFeatures.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/reference/ReferenceUnpacker.h"
#include "tests/support/SampleData.h"
#include "tests/support/Variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using LZSS::ByteArray;
using LZSS::TLZ;

namespace {

using TestSupport::AllVariants;
using TestSupport::Pack;
using TestSupport::Variant;

// What the commands hand the unpacker for a block with a size header.
constexpr std::size_t kCommandTarget = LZSS::MaxUnpackedSize;
constexpr std::uint8_t kUntouched = 0xCC;

// Everything one Decompress call leaves behind: its result or its error, the target's bytes, the
// codec's fields, and whether the packed data came back unchanged.
struct Unpacking {
    std::string error;  // empty when the call returned
    std::uint32_t errorPosition = 0;
    std::uint32_t result = 0;
    ByteArray target;
    std::uint32_t position = 0, packedIndex = 0, matchOffset = 0, matchLength = 0, unpackedSize = 0,
                  bitBuffer = 0, bitCount = 0;
    bool sourceUnchanged = true;
};

using Unpacker = std::function<std::uint32_t(TLZ&, ByteArray&, ByteArray&, bool, bool)>;

Unpacking RunUnpacker(const Unpacker& unpack, const ByteArray& block, std::size_t targetLength,
                      const Variant& variant) {
    ByteArray source = block;
    Unpacking run;
    run.target.assign(targetLength, kUntouched);
    TLZ lz;
    try {
        run.result = unpack(lz, source, run.target, variant.noSizeHeader, variant.bigEndian);
    } catch (const LZSS::CorruptBlockError& e) {
        run.error = std::string("CorruptBlockError: ") + e.what();
        run.errorPosition = e.Position();
    } catch (const LZSS::CodecError& e) {
        run.error = std::string("CodecError: ") + e.what();
    } catch (const std::exception& e) {
        run.error = std::string("unexpected exception: ") + e.what();
    }
    run.position = lz.Position;
    run.packedIndex = lz.PackedIndex;
    run.matchOffset = lz.MatchOffset;
    run.matchLength = lz.MatchLength;
    run.unpackedSize = lz.UnpackedSize;
    run.bitBuffer = lz.BitBuffer;
    run.bitCount = lz.BitCount;
    run.sourceUnchanged = source == block;
    return run;
}

const Unpacker kFast = [](TLZ& lz, ByteArray& source, ByteArray& target, bool noSize, bool big) {
    return lz.Decompress(source, target, noSize, big);
};
const Unpacker kReference = Reference::Decompress;

// Lists every difference between the two runs.
::testing::AssertionResult SameRun(const Unpacking& fast, const Unpacking& reference) {
    std::ostringstream differences;
    const auto compare = [&](const char* what, const auto& a, const auto& b) {
        if (a != b) {
            differences << "\n  " << what << ": fast " << a << ", reference " << b;
        }
    };
    compare("error", fast.error.empty() ? "none" : fast.error,
            reference.error.empty() ? "none" : reference.error);
    compare("error Position", fast.errorPosition, reference.errorPosition);
    compare("result", fast.result, reference.result);
    compare("Position", fast.position, reference.position);
    compare("PackedIndex", fast.packedIndex, reference.packedIndex);
    compare("MatchOffset", fast.matchOffset, reference.matchOffset);
    compare("MatchLength", fast.matchLength, reference.matchLength);
    compare("UnpackedSize", fast.unpackedSize, reference.unpackedSize);
    compare("BitBuffer", fast.bitBuffer, reference.bitBuffer);
    compare("BitCount", fast.bitCount, reference.bitCount);
    compare("source unchanged", fast.sourceUnchanged, reference.sourceUnchanged);
    if (fast.target != reference.target) {
        const auto [f, r] =
            std::mismatch(fast.target.begin(), fast.target.end(), reference.target.begin());
        const auto at = f - fast.target.begin();
        differences << "\n  target: first difference at byte " << at << ": fast "
                    << int{fast.target[static_cast<std::size_t>(at)]} << ", reference " << int{*r};
    }
    if (differences.str().empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the unpackers disagree:" << differences.str();
}

// Runs both unpackers on one input and checks that they agree; returns the reference's run.
Unpacking ExpectSameAsReference(const ByteArray& block, std::size_t targetLength,
                                const Variant& variant) {
    const Unpacking reference = RunUnpacker(kReference, block, targetLength, variant);
    EXPECT_TRUE(SameRun(RunUnpacker(kFast, block, targetLength, variant), reference));
    return reference;
}

// Deterministic choices for the generated cases.
class Dice {
public:
    explicit Dice(std::uint32_t seed) : engine_(seed) {}
    std::size_t Below(std::size_t bound) { return bound == 0 ? 0 : engine_() % bound; }
    bool Chance(unsigned percent) { return Below(100) < percent; }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(engine_() >> 24); }
    ByteArray Bytes(std::size_t count) {
        ByteArray bytes(count);
        std::generate(bytes.begin(), bytes.end(), [this] { return Byte(); });
        return bytes;
    }

private:
    std::mt19937 engine_;
};

// ---- Blocks the packer made

// Sizes around the token and offset-width boundaries, up to the largest block (random bytes
// do not pack into one at 65535 bytes, but do at 65000).
constexpr std::size_t kSizes[] = {1, 2, 3, 4, 7, 31, 200, 1500, 4096, 65000, 65535};

// Target lengths for a block without size header: exact, empty, one byte, cut in the middle or
// just before the end, and longer than the data (the stream then runs on past its real end).
// Large blocks take the exact length and one of each kind.
std::vector<std::size_t> TargetLengthsWithoutSize(std::size_t size) {
    std::set<std::size_t> lengths = {size, size / 2, size + 1};
    if (size <= 4096) {
        lengths.insert({0, 1, size - 1, size + 40});
    }
    std::erase_if(lengths, [](std::size_t n) { return n > LZSS::MaxUnpackedSize; });
    return {lengths.begin(), lengths.end()};
}

class PackedBlocks : public ::testing::TestWithParam<Samples::Shape> {};

TEST_P(PackedBlocks, UnpackAsTheReferenceDoesInEveryVariantAndTargetLength) {
    Dice dice(7);
    for (const std::size_t size : kSizes) {
        const ByteArray data = Samples::Make(GetParam(), size, static_cast<std::uint32_t>(size));
        for (const Variant& variant : AllVariants) {
            ByteArray block;
            try {
                block = Pack(data, variant);
            } catch (const LZSS::LimitError&) {
                continue;  // nothing to unpack: the data does not fit a block
            }
            ByteArray inFile = block;  // as cut from a file: unrelated bytes follow the block
            const ByteArray after = dice.Bytes(64);
            inFile.insert(inFile.end(), after.begin(), after.end());
            const ByteArray* const sources[] = {&block, &inFile};
            for (const ByteArray* source : sources) {
                SCOPED_TRACE(::testing::Message() << "size " << size << ", " << variant.name
                                                  << (source == &inFile ? ", bytes after it" : ""));
                const std::vector<std::size_t> targets =
                    variant.noSizeHeader ? TargetLengthsWithoutSize(size)
                                         : std::vector<std::size_t>{kCommandTarget};
                for (const std::size_t targetLength : targets) {
                    SCOPED_TRACE(::testing::Message() << "target of " << targetLength << " bytes");
                    const Unpacking run = ExpectSameAsReference(*source, targetLength, variant);
                    if (!variant.noSizeHeader || targetLength <= size) {
                        const std::size_t produced = variant.noSizeHeader ? targetLength : size;
                        ASSERT_TRUE(run.error.empty()) << run.error;
                        EXPECT_TRUE(std::equal(data.begin(),
                                               data.begin() + static_cast<std::ptrdiff_t>(produced),
                                               run.target.begin()));
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllShapes, PackedBlocks, ::testing::ValuesIn(Samples::AllShapes),
                         [](const auto& row) { return std::string(Samples::Name(row.param)); });

TEST(PackedBlocks, TheEmptyBlockUnpacksAsTheReferenceDoes) {
    // The packer's empty blocks: nothing is read after the header.
    const ByteArray withSize = {0x00, 0x00, 0x00, 0x02, 0x80};
    const ByteArray withoutSize = {0x00, 0x02, 0x80};
    ExpectSameAsReference(withSize, kCommandTarget, TestSupport::WithSizeBig);
    ExpectSameAsReference(withoutSize, 0, TestSupport::NoSizeBig);
    ExpectSameAsReference(withoutSize, 3,
                          TestSupport::NoSizeBig);  // too long a target: the stream runs out
}

// ---- Broken blocks

struct BaseBlock {
    ByteArray block;
    Variant variant;
    std::size_t size;
};

std::vector<BaseBlock> BaseBlocks() {
    std::vector<BaseBlock> bases;
    for (const Samples::Shape shape :
         {Samples::Shape::Text, Samples::Shape::Code, Samples::Shape::Tiles, Samples::Shape::Runs,
          Samples::Shape::ShortPeriods, Samples::Shape::Random}) {
        // The unpacker reads blocks of 40 bytes token by token, larger ones mostly by fast steps.
        for (const std::size_t size : {std::size_t{40}, std::size_t{700}, std::size_t{5000}}) {
            const ByteArray data = Samples::Make(shape, size, 11);
            for (const Variant& variant : AllVariants) {
                bases.push_back({Pack(data, variant), variant, size});
            }
        }
    }
    return bases;
}

std::size_t Field(const ByteArray& block, std::size_t at, bool bigEndian) {
    return std::size_t{block[at + (bigEndian ? 0 : 1)]} << 8 | block[at + (bigEndian ? 1 : 0)];
}

// Where the bit stream starts in a block the packer made.
std::size_t StreamStart(const BaseBlock& base) {
    const std::size_t fieldAt = base.variant.noSizeHeader ? 0 : 2;
    return Field(base.block, fieldAt, base.variant.bigEndian) + fieldAt;
}

void StoreField(ByteArray& block, std::size_t at, std::uint16_t value, bool bigEndian) {
    block[at + (bigEndian ? 0 : 1)] = static_cast<std::uint8_t>(value >> 8);
    block[at + (bigEndian ? 1 : 0)] = static_cast<std::uint8_t>(value);
}

struct Mutation {
    const char* name;
    std::function<ByteArray(const BaseBlock&, Dice&)> apply;
};

const Mutation kMutations[] = {
    {"bitFlips",
     [](const BaseBlock& base, Dice& dice) {
         ByteArray block = base.block;
         for (std::size_t flips = 1 + dice.Below(3); flips > 0; --flips) {
             block[dice.Below(block.size())] ^= static_cast<std::uint8_t>(1u << dice.Below(8));
         }
         return block;
     }},
    {"truncations",
     [](const BaseBlock& base, Dice& dice) {
         return ByteArray(
             base.block.begin(),
             base.block.begin() + static_cast<std::ptrdiff_t>(dice.Below(base.block.size())));
     }},
    {"randomBytes",
     [](const BaseBlock&, Dice& dice) {
         return dice.Bytes(dice.Below(48));
     }},
    {"randomHeaderFields",
     [](const BaseBlock& base, Dice& dice) {
         ByteArray block = base.block;
         const bool big = base.variant.bigEndian;
         const auto nearOrAnywhere = [&](std::size_t value) {
             return static_cast<std::uint16_t>(dice.Chance(50) ? value + dice.Below(9) - 4
                                                               : dice.Below(65536));
         };
         const std::size_t fieldAt = base.variant.noSizeHeader ? 0 : 2;
         if (!base.variant.noSizeHeader && dice.Chance(60)) {
             StoreField(block, 0, nearOrAnywhere(base.size), big);
         }
         if (base.variant.noSizeHeader || dice.Chance(60)) {
             StoreField(block, fieldAt, nearOrAnywhere(StreamStart(base) - fieldAt), big);
         }
         return block;
     }},
    {"zeroedStretches",  // long runs of zero bits: gamma codes that never end, zero offsets
     [](const BaseBlock& base, Dice& dice) {
         ByteArray block = base.block;
         const std::size_t start = StreamStart(base);
         const std::size_t from = start + dice.Below(block.size() - start);
         const std::size_t to = std::min(block.size(), from + 1 + dice.Below(8));
         std::fill(block.begin() + static_cast<std::ptrdiff_t>(from),
                   block.begin() + static_cast<std::ptrdiff_t>(to), std::uint8_t{0});
         return block;
     }},
};

// The ways a broken block is refused, by the words of their messages.
constexpr const char* kFaults[] = {"too few for the",  "unpacks to",         "over the block limit",
                                   "literal run",      "copies from offset", "gamma code",
                                   "runs past the end"};

// How a run ended: "unpacked", one of kFaults, or the whole message of anything else.
std::string Ending(const Unpacking& run) {
    for (const char* fault : kFaults) {
        if (run.error.find(fault) != std::string::npos) {
            return fault;
        }
    }
    return run.error.empty() ? "unpacked" : run.error;
}

TEST(BrokenBlocks, FailOrSucceedAsTheReferenceDoesAtTheSamePoint) {
    const std::vector<BaseBlock> bases = BaseBlocks();
    Dice dice(2024);
    std::map<std::string, int> endings;
    int disagreements = 0;
    for (const Mutation& mutation : kMutations) {
        SCOPED_TRACE(mutation.name);
        for (int i = 0; i < 1200 && disagreements < 5; ++i) {
            const BaseBlock& base = bases[dice.Below(bases.size())];
            ByteArray block = mutation.apply(base, dice);
            if (dice.Chance(40)) {  // unrelated bytes after the block, as in a file
                const ByteArray after = dice.Bytes(1 + dice.Below(16));
                block.insert(block.end(), after.begin(), after.end());
            }
            std::size_t targetLength = 0;
            if (base.variant.noSizeHeader) {
                targetLength = dice.Chance(50) ? base.size : dice.Below(2 * base.size + 8);
                targetLength = dice.Chance(1) ? LZSS::MaxUnpackedSize + 1 : targetLength;
            } else {
                // Room for the data, the commands' 65535 bytes where a changed size field asks
                // for more, and sometimes too little.
                const bool largerField =
                    block.size() >= 2 && Field(block, 0, base.variant.bigEndian) > base.size;
                targetLength = dice.Chance(10) ? dice.Below(base.size + 8)
                                               : (largerField ? kCommandTarget : base.size + 64);
            }
            SCOPED_TRACE(::testing::Message()
                         << "case " << i << ", " << base.variant.name << ", " << block.size()
                         << " bytes, target of " << targetLength);
            const Unpacking reference = RunUnpacker(kReference, block, targetLength, base.variant);
            const ::testing::AssertionResult same =
                SameRun(RunUnpacker(kFast, block, targetLength, base.variant), reference);
            EXPECT_TRUE(same);
            disagreements += same ? 0 : 1;
            ++endings[Ending(reference)];
        }
    }
    // The cases reach every way a block can end, or the comparison proves less than it seems to.
    EXPECT_GT(endings["unpacked"], 0);
    for (const char* fault : kFaults) {
        EXPECT_GT(endings[fault], 0) << "no case ended with: " << fault;
    }
}

#ifdef KORVANE_TEST_PORTABLE_PATHS
// This executable runs every case above on the unpacker's portable gamma decoding: the codec takes
// its portable paths for the whole run, on machines that have BMI2 as well.
class PortablePathsForTheRun : public ::testing::Environment {
public:
    void SetUp() override { hold_.emplace(); }
    void TearDown() override { hold_.reset(); }

private:
    std::optional<LZSS::Cpu::PortablePaths> hold_;
};

[[maybe_unused]] ::testing::Environment* const kPortablePaths =
    ::testing::AddGlobalTestEnvironment(std::make_unique<PortablePathsForTheRun>().release());

TEST(PortablePaths, AreTakenForTheRun) { EXPECT_FALSE(LZSS::Cpu::FastPextAvailable()); }
#endif

}  // namespace
