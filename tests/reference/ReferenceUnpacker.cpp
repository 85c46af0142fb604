// Reads a block as its grammar goes: a literal run, then matches separated by flag bits, a 0 flag
// leading back to a literal run, until the unpacked size is reached. Every copy is checked against
// both arrays before it is made, so no input reads or writes outside them.
#include "tests/reference/ReferenceUnpacker.h"

#include <algorithm>
#include <string>

namespace Reference {

using LZSS::ByteArray;
using LZSS::CodecError;
using LZSS::CorruptBlockError;
using LZSS::TLZ;

namespace {

std::string At(std::uint32_t position) { return " at position " + std::to_string(position); }

std::string Bytes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The reader has handed out bits from past the end of Packed: the zeros it reads there belong to
// no block.
void ThrowIfPastEnd(const TLZ& lz) {
    const std::uint64_t bitsHandedOut = std::uint64_t{lz.PackedIndex} * 8 - lz.BitCount;
    if (bitsHandedOut > std::uint64_t{lz.Packed->size()} * 8) {
        throw CorruptBlockError(
            "Corrupt block: the bit stream runs past the end of the packed data at position " +
                std::to_string(lz.Position),
            lz.Position);
    }
}

}  // namespace

std::uint32_t Decompress(TLZ& lz, ByteArray& Source, ByteArray& Target, bool NoSizeHeader,
                         bool BigEndian) {
    lz.Packed = &Source;
    lz.Unpacked = &Target;

    const std::uint32_t headerLength =
        NoSizeHeader ? LZSS::NoSizeHeaderLength : LZSS::SizeHeaderLength;
    if (Source.size() < headerLength) {
        throw CorruptBlockError("Corrupt block: " + Bytes(Source.size()) +
                                    (Source.size() == 1 ? " is" : " are") + " too few for the " +
                                    std::to_string(headerLength) + "-byte header",
                                0);
    }
    // ReadBits takes the first byte as the high half; little-endian fields swap their bytes.
    const auto readField = [&] {
        const std::uint32_t word = lz.ReadBits(16);
        return BigEndian ? word : (word >> 8 | (word & 0xFF) << 8);
    };

    std::uint32_t literalCursor = headerLength;
    if (NoSizeHeader) {
        if (Target.size() > LZSS::MaxUnpackedSize) {
            throw CodecError("An unpacked size of " + std::to_string(Target.size()) +
                             " bytes is over the block limit of " +
                             std::to_string(LZSS::MaxUnpackedSize) + " bytes");
        }
        lz.UnpackedSize = static_cast<std::uint32_t>(Target.size());
        lz.PackedIndex = readField();
    } else {
        lz.UnpackedSize = readField();
        lz.PackedIndex = readField() + 2;
        if (lz.UnpackedSize > Target.size()) {
            throw CodecError("The block unpacks to " + Bytes(lz.UnpackedSize) + ", more than the " +
                             Bytes(Target.size()) + " given for it");
        }
    }

    while (lz.Position < lz.UnpackedSize) {
        const std::uint32_t runLength = lz.ReadGamma();
        ThrowIfPastEnd(lz);
        const std::uint32_t copied = std::min(runLength, lz.UnpackedSize - lz.Position);
        if (literalCursor + copied > Source.size()) {
            throw CorruptBlockError("Corrupt block: a literal run of " + Bytes(runLength) +
                                        At(lz.Position) +
                                        " reaches past the end of the packed data",
                                    lz.Position);
        }
        std::copy_n(Source.begin() + literalCursor, copied, Target.begin() + lz.Position);
        literalCursor += copied;
        lz.Position += copied;

        while (lz.Position < lz.UnpackedSize) {
            lz.MatchOffset = lz.ReadOffset();
            lz.MatchLength = lz.ReadGamma() + 2;
            ThrowIfPastEnd(lz);
            if (lz.MatchOffset >= lz.Position) {
                throw CorruptBlockError(
                    "Corrupt block: a match" + At(lz.Position) + " copies from offset " +
                        std::to_string(lz.MatchOffset) + ", which is not below its position",
                    lz.Position);
            }
            // Byte by byte, so that a source overlapping the bytes being written repeats them.
            for (; lz.MatchLength > 0 && lz.Position < lz.UnpackedSize; --lz.MatchLength) {
                Target[lz.Position++] = Target[lz.MatchOffset++];
            }
            if (lz.Position >= lz.UnpackedSize) {
                break;
            }
            const std::uint32_t anotherMatch = lz.ReadBit();
            ThrowIfPastEnd(lz);
            if (anotherMatch == 0) {
                break;
            }
        }
    }
    return lz.PackedIndex;
}

}  // namespace Reference
