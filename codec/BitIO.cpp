// TLZ's bit primitives: the offset width, the bit reader and the bit writer.
//
// Reader invariant: BitBuffer bits 0..15 hold the unread rest of the current 16-bit word,
// aligned to bit 15; BitCount says how many of them are unread; PackedIndex is the index of the
// next word's first byte. A call collects its bits in bits 16 and up.
// Writer invariant: BitBuffer's low BitCount bits (0..7) are the pending bits of the next byte;
// PackedIndex is where that byte will be stored.
#include "LZSS.h"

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

// The largest gamma value a block can hold is 65535: 15 bits below the leading 1, 31 bits in all.
constexpr std::uint32_t MaxGammaValue = 0xFFFF;

}  // namespace

const std::array<std::uint8_t, 256> BitLengthTable = MakeBitLengthTable();

CorruptBlockError::CorruptBlockError(const std::string& what, std::uint32_t position)
    : CodecError(what), position_(position) {}

std::uint32_t TLZ::OffsetWidth(std::uint32_t p) noexcept {
    return p <= 0xFF ? BitLengthTable[p] : BitLengthTable[(p >> 8) & 0xFF] + 8u;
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
    std::uint32_t v = 1;
    while (ReadBit() == 0) {
        v = 2 * v + ReadBits(1);
        if (v > MaxGammaValue) {
            ThrowIfPastEnd();
            throw CorruptBlockError("Corrupt block: a gamma code at position " +
                                        std::to_string(Position) + " is longer than any block holds",
                                    Position);
        }
    }
    return v;
}

std::uint32_t TLZ::ReadOffset() { return ReadBits(OffsetWidth(Position)); }

void TLZ::ThrowIfPastEnd() const {
    const std::uint64_t bitsHandedOut = std::uint64_t{PackedIndex} * 8 - BitCount;
    if (bitsHandedOut > std::uint64_t{Packed->size()} * 8) {
        throw CorruptBlockError("Corrupt block: the bit stream runs past the end of the packed data at position " +
                                    std::to_string(Position),
                                Position);
    }
}

void TLZ::WriteBits(std::uint32_t value, std::uint32_t n) {
    // Up to a byte's worth at a time: the same bits land in the same places as when they are
    // shifted in one by one.
    while (n > 0) {
        const std::uint32_t take = std::min(n, 8 - BitCount);
        n -= take;
        const std::uint32_t chunk = static_cast<std::uint32_t>(value >> n) & ((1u << take) - 1);
        BitBuffer = BitBuffer << take | chunk;
        BitCount += take;
        if (BitCount == 8) {
            StoreByte(static_cast<std::uint8_t>(BitBuffer));
            BitCount = 0;
        }
    }
}

void TLZ::WriteBit(std::uint32_t bit) { WriteBits(bit, 1); }

void TLZ::WriteGamma(std::uint32_t v) {
    // Each bit below the leading 1 becomes the pair 0, bit; a single 1 ends the code.
    const std::uint32_t k = v == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(v));
    std::uint64_t code = 0;
    for (std::uint32_t j = k > 1 ? k - 1 : 0; j-- > 0;) {
        code = code << 2 | (v >> j & 1u);
    }
    code = code << 1 | 1u;
    const std::uint32_t length = k > 1 ? 2 * k - 1 : 1;
    if (length > 32) {
        WriteBits(static_cast<std::uint32_t>(code >> 32), length - 32);
    }
    WriteBits(static_cast<std::uint32_t>(code), std::min(length, 32u));
}

void TLZ::WriteOffset() { WriteBits(MatchOffset, OffsetWidth(Position)); }

void TLZ::FlushBits() {
    if (BitCount == 0) {
        return;
    }
    StoreByte(static_cast<std::uint8_t>(BitBuffer << (8 - BitCount)));
    BitBuffer = 0;
    BitCount = 0;
}

void TLZ::StoreByte(std::uint8_t byte) {
    if (PackedIndex >= Packed->size()) {
        Packed->resize(PackedIndex + 1);
    }
    (*Packed)[PackedIndex++] = byte;
}

}  // namespace LZSS
