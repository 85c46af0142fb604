// TLZ::Decompress: the unpacker of Unpack.cpp bound to a TLZ's fields. The fields it leaves are
// those of reading the block bit by bit with ReadBits and ReadGamma; TLZ works them out itself,
// in one step, ReaderFieldsAfter, from where decoding stopped.
#include "korvane/TLZ.h"

#include "codec/BitReader.h"
#include "codec/Unpacker.h"

namespace LZSS {

namespace {

// The word-by-word reader's fields after it has handed out `read` bits of the stream from
// `start`: it has fetched every two-byte word it took a bit from, its current word's unread bits
// sit at the top of bits 0..15, and its last bit read sits in bit 16 (the header's last field,
// read with ReadBits(16), fills bits 16..31 when nothing was read after it).
struct ReaderFields {
    std::uint32_t packedIndex;
    std::uint32_t bitCount;
    std::uint32_t bitBuffer;
};

ReaderFields ReaderFieldsAfter(const ByteArray& source, const Unpacking::Header& header,
                               std::uint64_t read) {
    const auto byteAt = [&](std::uint64_t index) -> std::uint32_t {
        return index < source.size() ? source[index] : 0u;
    };
    if (read == 0) {
        const std::uint32_t lastField = byteAt(header.length - 2) << 8 | byteAt(header.length - 1);
        return {header.streamStart, 0, lastField << 16};
    }
    const auto words = static_cast<std::uint32_t>((read + 15) / 16);
    const std::uint32_t wordIndex = header.streamStart + 2 * (words - 1);
    const std::uint32_t word = byteAt(wordIndex) << 8 | byteAt(wordIndex + 1);
    const auto bitCount = static_cast<std::uint32_t>(std::uint64_t{words} * 16 - read);
    return {header.streamStart + 2 * words, bitCount, (word << (16 - bitCount)) & 0x1FFFF};
}

}  // namespace

std::uint32_t TLZ::Decompress(ByteArray& Source, ByteArray& Target, bool NoSizeHeader,
                              bool BigEndian) {
    BeginOperation();
    Packed = &Source;
    Unpacked = &Target;
    const Unpacking::Header header =
        Unpacking::ReadHeader(Source, NoSizeHeader, BigEndian, Target.size());
    UnpackedSize = header.unpackedSize;
    const auto takeFields = [&](std::uint64_t read) {
        const ReaderFields reader = ReaderFieldsAfter(Source, header, read);
        PackedIndex = reader.packedIndex;
        BitCount = reader.bitCount;
        BitBuffer = reader.bitBuffer;
    };
    takeFields(0);
    Unpacking::RequireRoom(header, Target.size());
    if (UnpackedSize == 0) {
        return PackedIndex;  // nothing is read after the header
    }

    const Unpacking::Outcome outcome = Unpacking::Decode(Source, header, Target.data());
    Position = outcome.position;
    MatchOffset = outcome.matchOffset;
    MatchLength = outcome.matchLength;
    // The bit-by-bit reader refuses a code too long for any block once it has read 16 pairs of it.
    takeFields(outcome.readBits + (outcome.longCode ? Bits::RefusedGammaBits : 0));
    if (outcome.fault != BlockFault::None) {
        Unpacking::Refuse(outcome);
    }
    return PackedIndex;
}

}  // namespace LZSS
