// fuzz_unpack: any bytes as a block, unpacked in the variant, byte order and Target length that
// the input's first bytes choose. Decompress must stay inside Source and Target (both exactly as
// long as they claim, so the sanitizers see any stray access), come to an end, either unpack or
// throw a CodecError, leave Target untouched past the bytes it produced, and return an index at
// which a bit stream fetched in two-byte units can end. When the reference unpacker is built in,
// it must also do exactly what the reference does: same bytes, same result or error, same fields.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/Untouched.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#ifdef KORVANE_FUZZ_REFERENCE_UNPACKER
#include "tests/reference/ReferenceUnpacker.h"
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using Fuzz::Require;
using LZSS::ByteArray;
using LZSS::TLZ;

// Everything an unpack leaves behind that its caller can see.
struct Outcome {
    enum class End { Unpacked, CorruptBlock, CodecError };
    End end = End::Unpacked;
    std::uint32_t result = 0;
    std::string message;
    std::uint32_t errorPosition = 0;
    ByteArray target;
    // The codec's fields afterwards.
    std::uint32_t position = 0;
    std::uint32_t packedIndex = 0;
    std::uint32_t matchOffset = 0;
    std::uint32_t matchLength = 0;
    std::uint32_t unpackedSize = 0;
    std::uint32_t bitBuffer = 0;
    std::uint32_t bitCount = 0;

    bool operator==(const Outcome&) const = default;
};

template <typename Unpack>
Outcome Run(const Fuzz::UnpackInput& input, Unpack unpack) {
    ByteArray source(input.block.begin(), input.block.end());
    Outcome outcome;
    outcome.target = Fuzz::UntouchedTarget(input.TargetLength());
    TLZ lz;
    try {
        outcome.result = unpack(lz, source, outcome.target);
    } catch (const LZSS::CorruptBlockError& error) {
        outcome.end = Outcome::End::CorruptBlock;
        outcome.message = error.what();
        outcome.errorPosition = error.Position();
    } catch (const LZSS::CodecError& error) {
        outcome.end = Outcome::End::CodecError;
        outcome.message = error.what();
    }
    outcome.position = lz.Position;
    outcome.packedIndex = lz.PackedIndex;
    outcome.matchOffset = lz.MatchOffset;
    outcome.matchLength = lz.MatchLength;
    outcome.unpackedSize = lz.UnpackedSize;
    outcome.bitBuffer = lz.BitBuffer;
    outcome.bitCount = lz.BitCount;
    return outcome;
}

// A 16-bit header field at index at of the block, in the block's byte order.
std::uint32_t Field(const Fuzz::UnpackInput& input, std::size_t at) {
    const std::uint32_t first = input.block[at];
    const std::uint32_t second = input.block[at + 1];
    return input.bigEndian ? first << 8 | second : second << 8 | first;
}

void RequireUntouchedFrom(const Outcome& outcome, std::size_t produced) {
    Require(Fuzz::UntouchedFrom(outcome.target, produced),
            "Target changed past the bytes produced");
}

void RequireKeptPromises(const Fuzz::UnpackInput& input, const Outcome& outcome) {
    switch (outcome.end) {
        case Outcome::End::CodecError:
            RequireUntouchedFrom(outcome, 0);
            return;
        case Outcome::End::CorruptBlock:
            Require(outcome.errorPosition == outcome.position,
                    "the error's position is not where decoding stopped");
            Require(outcome.errorPosition <= outcome.target.size(), "error position past Target");
            RequireUntouchedFrom(outcome, outcome.errorPosition);
            return;
        case Outcome::End::Unpacked:
            break;
    }
    const std::uint32_t headerLength =
        input.noSizeHeader ? LZSS::NoSizeHeaderLength : LZSS::SizeHeaderLength;
    const std::uint32_t expectedSize =
        input.noSizeHeader ? static_cast<std::uint32_t>(input.targetLength) : Field(input, 0);
    Require(outcome.unpackedSize == expectedSize, "unpacked size is not the block's");
    Require(outcome.position == expectedSize, "unpacked without producing the whole size");
    RequireUntouchedFrom(outcome, expectedSize);

    // The stream offset field counts from its own first byte. An empty block fetches nothing after
    // its header; any other fetches whole two-byte units from the stream's start, and a successful
    // one no unit that starts past the end of Source.
    const std::uint32_t streamStart = Field(input, headerLength - 2) + headerLength - 2;
    if (expectedSize == 0) {
        Require(outcome.result == streamStart,
                "empty data, but the result is not the stream start");
        return;
    }
    Require(outcome.result >= streamStart + 2, "data unpacked without fetching the bit stream");
    Require((outcome.result - streamStart) % 2 == 0, "result not a whole number of two-byte units");
    Require(outcome.result <= input.block.size() + 1,
            "result past the last two-byte unit that Source can give");
}

#ifdef KORVANE_FUZZ_REFERENCE_UNPACKER
std::string Describe(const Outcome& outcome) {
    static constexpr const char* ends[] = {"unpacked", "CorruptBlockError", "CodecError"};
    return std::string(ends[static_cast<int>(outcome.end)]) + " result " +
           std::to_string(outcome.result) + " \"" + outcome.message + "\" at " +
           std::to_string(outcome.errorPosition) + "; fields Position " +
           std::to_string(outcome.position) + " PackedIndex " +
           std::to_string(outcome.packedIndex) + " MatchOffset " +
           std::to_string(outcome.matchOffset) + " MatchLength " +
           std::to_string(outcome.matchLength) + " UnpackedSize " +
           std::to_string(outcome.unpackedSize) + " BitBuffer " +
           std::to_string(outcome.bitBuffer) + " BitCount " + std::to_string(outcome.bitCount);
}

void RequireSameAsReference(const Fuzz::UnpackInput& input, const Outcome& fast) {
    const Outcome reference = Run(input, [&](TLZ& lz, ByteArray& source, ByteArray& target) {
        return Reference::Decompress(lz, source, target, input.noSizeHeader, input.bigEndian);
    });
    if (fast == reference) {
        return;
    }
    std::size_t firstDifference = 0;
    while (firstDifference < fast.target.size() &&
           fast.target[firstDifference] == reference.target[firstDifference]) {
        ++firstDifference;
    }
    Fuzz::Fail("Decompress differs from the reference unpacker\n  fast:      " + Describe(fast) +
               "\n  reference: " + Describe(reference) +
               "\n  first different Target byte: " + std::to_string(firstDifference));
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::UnpackInput input = Fuzz::ReadUnpackInput(Fuzz::Bytes(data, size));
    const Outcome fast = Run(input, [&](TLZ& lz, ByteArray& source, ByteArray& target) {
        return lz.Decompress(source, target, input.noSizeHeader, input.bigEndian);
    });
    RequireKeptPromises(input, fast);
#ifdef KORVANE_FUZZ_REFERENCE_UNPACKER
    RequireSameAsReference(input, fast);
#endif
    return 0;
}
