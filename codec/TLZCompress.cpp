// TLZ::Compress and CompressBest: LZSS::Pack bound to a TLZ's arrays and fields.
#include "korvane/TLZ.h"

#include "codec/BlockFields.h"
#include "codec/ByteCount.h"

#include <string>

namespace LZSS {

// Differs from CompressBest only in the parse it passes on; either call uses up the object's one
// operation.
std::uint32_t TLZ::Compress(ByteArray& Source, ByteArray& Target, std::uint32_t Size,
                            bool NoSizeHeader, bool BigEndian) {
    return CompressWith(Source, Target, Size, NoSizeHeader, BigEndian, Parse::Greedy);
}

std::uint32_t TLZ::CompressBest(ByteArray& Source, ByteArray& Target, std::uint32_t Size,
                                bool NoSizeHeader, bool BigEndian) {
    return CompressWith(Source, Target, Size, NoSizeHeader, BigEndian, Parse::Optimal);
}

std::uint32_t TLZ::CompressWith(ByteArray& Source, ByteArray& Target, std::uint32_t Size,
                                bool NoSizeHeader, bool BigEndian, Parse parse) {
    // Comes before the size check, so a call refused for its Size has used the object up too.
    BeginOperation();
    if (Size > Source.size()) {
        throw CodecError("Compress: " + ByteCount(Size) + " asked for, the source holds " +
                         std::to_string(Source.size()));
    }
    // Pack builds a block of its own, so if it throws, Target and the fields set below keep what
    // they held.
    ByteArray block = Pack(std::span(Source.data(), Size), {NoSizeHeader, BigEndian, 0}, parse);
    const auto length = static_cast<std::uint32_t>(block.size());
    const std::uint32_t headerLength = Bits::HeaderLength(NoSizeHeader);
    // The header's last two bytes hold the literal count plus 2: a field of 12 means 10 literals.
    // It has to be read before block is moved into Target.
    const std::uint32_t literalCount = Bits::ReadField(block, headerLength - 2, BigEndian) - 2;
    Unpacked = &Source;
    Packed = &Target;
    UnpackedSize = Size;
    Position = Size;
    // The writer's index ends past the bit stream, which follows the header and the literal area.
    PackedIndex = length - headerLength - literalCount;
    Target = std::move(block);
    return length;
}

}  // namespace LZSS
