// TLZ's bit primitives (the offset width, the bit-by-bit reader and the bit writer, which it
// shares with the packer), its table of bit lengths and its one-operation rule.
//
// Reader invariant: BitBuffer bits 0..15 hold the unread rest of the current 16-bit word,
// aligned to bit 15; BitCount says how many of them are unread; PackedIndex is the index of the
// next word's first byte. A call collects its bits in bits 16 and up.
// Writer invariant: BitBuffer's low BitCount bits (0..7) are the pending bits of the next byte;
// PackedIndex is where that byte will be stored.
#include "korvane/TLZ.h"

#include "codec/BitReader.h"
#include "codec/BitWriter.h"
#include "codec/BlockFields.h"
#include "korvane/BlockFault.h"

#include <algorithm>
#include <bit>

namespace LZSS {

namespace {

constexpr std::array<std::uint8_t, 256> MakeBitLengthTable() {
    std::array<std::uint8_t, 256> table{};
    for (std::uint32_t x = 1; x < table.size(); ++x) {
        table[x] = static_cast<std::uint8_t>(table[x >> 1] + 1);
    }
    return table;
}

}  // namespace

const std::array<std::uint8_t, 256> BitLengthTable = MakeBitLengthTable();

// ---- TLZ

std::uint32_t TLZ::OffsetWidth(std::uint32_t p) noexcept {
    return p <= 0xFF ? BitLengthTable[p] : BitLengthTable[p >> 8 & 0xFF] + 8u;
}

std::uint32_t TLZ::ReadBits(std::uint32_t n) {
    BitBuffer &= 0xFFFF;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (BitCount == 0) {
            const auto fetch = [this](std::uint32_t index) -> std::uint32_t {
                return index < Packed->size() ? (*Packed)[index] : 0u;
            };
            BitBuffer |= fetch(PackedIndex) << 8 | fetch(PackedIndex + 1);
            PackedIndex += 2;
            BitCount = 16;
        }
        BitBuffer <<= 1;
        --BitCount;
    }
    return BitBuffer >> 16;
}

std::uint32_t TLZ::ReadBit() { return ReadBits(1); }

std::uint32_t TLZ::ReadGamma() {
    // A code of MaxGammaBits bits has (MaxGammaBits - 1) / 2 pairs before its stop bit.
    constexpr std::uint32_t MaxPairs = (Bits::MaxGammaBits - 1) / 2;
    std::uint32_t v = 1;
    for (std::uint32_t pairs = 1; ReadBit() == 0; ++pairs) {
        v = 2 * v + ReadBits(1);
        if (pairs > MaxPairs) {
            ThrowIfPastEnd();
            FaultFigures figures;
            figures.position = Position;
            throw CorruptBlockError(
                "Corrupt block: " + FaultSentence(BlockFault::GammaCodeTooLong, figures), Position);
        }
    }
    return v;
}

std::uint32_t TLZ::ReadOffset() { return ReadBits(OffsetWidth(Position)); }

void TLZ::ThrowIfPastEnd() const {
    const std::uint64_t bitsHandedOut = std::uint64_t{PackedIndex} * 8 - BitCount;
    if (bitsHandedOut > std::uint64_t{Packed->size()} * 8) {
        FaultFigures figures;
        figures.position = Position;
        throw CorruptBlockError(
            "Corrupt block: " + FaultSentence(BlockFault::BitStreamPastEnd, figures), Position);
    }
}

void TLZ::WriteBits(std::uint32_t value, std::uint32_t n) {
    Bits::BitWriter(*Packed, PackedIndex, BitBuffer, BitCount).Write(value, n);
}

void TLZ::WriteBit(std::uint32_t bit) { WriteBits(bit, 1); }

void TLZ::WriteGamma(std::uint32_t v) {
    Bits::BitWriter(*Packed, PackedIndex, BitBuffer, BitCount).WriteGamma(v);
}

void TLZ::WriteOffset() { WriteBits(MatchOffset, OffsetWidth(Position)); }

void TLZ::FlushBits() { Bits::BitWriter(*Packed, PackedIndex, BitBuffer, BitCount).Flush(); }

void TLZ::BeginOperation() {
    if (used_) {
        throw CodecError(
            "This codec object has already served one operation: each Compress, CompressBest or "
            "Decompress needs a fresh one");
    }
    used_ = true;
}

}  // namespace LZSS
