// TLZ::Decompress: reads a block as its grammar goes — a literal run, then matches separated by
// flag bits, a 0 flag leading back to a literal run — until the unpacked size is reached.
// Every copy is checked against both arrays before it is made, so no input reads or writes
// outside them; a block that breaks the format stops with a CorruptBlockError.
#include "LZSS.h"

#include <algorithm>
#include <string>

namespace LZSS {

namespace {

std::string At(std::uint32_t position) { return " at position " + std::to_string(position); }

}  // namespace

std::uint32_t TLZ::Decompress(ByteArray& Source, ByteArray& Target, bool NoSizeHeader,
                              bool BigEndian) {
    Packed = &Source;
    Unpacked = &Target;

    const std::uint32_t headerLength = NoSizeHeader ? NoSizeHeaderLength : SizeHeaderLength;
    if (Source.size() < headerLength) {
        throw CorruptBlockError("Corrupt block: " + std::to_string(Source.size()) +
                                    " bytes are too few for the " + std::to_string(headerLength) +
                                    "-byte header",
                                0);
    }
    // ReadBits takes the first byte as the high half; little-endian fields swap their bytes.
    const auto readField = [&] {
        const std::uint32_t word = ReadBits(16);
        return BigEndian ? word : (word >> 8 | (word & 0xFF) << 8);
    };

    std::uint32_t literalCursor = headerLength;
    if (NoSizeHeader) {
        if (Target.size() > MaxUnpackedSize) {
            throw CodecError("An unpacked size of " + std::to_string(Target.size()) +
                             " bytes is over the block limit of " +
                             std::to_string(MaxUnpackedSize) + " bytes");
        }
        UnpackedSize = static_cast<std::uint32_t>(Target.size());
        PackedIndex = readField();
    } else {
        UnpackedSize = readField();
        PackedIndex = readField() + 2;
        if (UnpackedSize > Target.size()) {
            throw CodecError("The block unpacks to " + std::to_string(UnpackedSize) +
                             " bytes, more than the " + std::to_string(Target.size()) +
                             " bytes given for it");
        }
    }

    while (Position < UnpackedSize) {
        const std::uint32_t runLength = ReadGamma();
        ThrowIfPastEnd();
        const std::uint32_t copied = std::min(runLength, UnpackedSize - Position);
        if (literalCursor + copied > Source.size()) {
            throw CorruptBlockError("Corrupt block: a literal run of " + std::to_string(runLength) +
                                        " bytes" + At(Position) +
                                        " reaches past the end of the packed data",
                                    Position);
        }
        std::copy_n(Source.begin() + literalCursor, copied, Target.begin() + Position);
        literalCursor += copied;
        Position += copied;

        while (Position < UnpackedSize) {
            MatchOffset = ReadOffset();
            MatchLength = ReadGamma() + 2;
            ThrowIfPastEnd();
            if (MatchOffset >= Position) {
                throw CorruptBlockError("Corrupt block: a match" + At(Position) +
                                            " copies from offset " + std::to_string(MatchOffset) +
                                            ", which is not below its position",
                                        Position);
            }
            // Byte by byte, so that a source overlapping the bytes being written repeats them.
            for (; MatchLength > 0 && Position < UnpackedSize; --MatchLength) {
                Target[Position++] = Target[MatchOffset++];
            }
            if (Position >= UnpackedSize) {
                break;
            }
            const std::uint32_t anotherMatch = ReadBit();
            ThrowIfPastEnd();
            if (anotherMatch == 0) {
                break;
            }
        }
    }
    return PackedIndex;
}

}  // namespace LZSS
