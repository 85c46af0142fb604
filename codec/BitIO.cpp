// TLZ's bit primitives: the offset width, the bit reader and the bit writer, and the writer they
// share with the packer.
//
// Reader invariant: BitBuffer bits 0..15 hold the unread rest of the current 16-bit word,
// aligned to bit 15; BitCount says how many of them are unread; PackedIndex is the index of the
// next word's first byte. A call collects its bits in bits 16 and up.
// Writer invariant: BitBuffer's low BitCount bits (0..7) are the pending bits of the next byte;
// PackedIndex is where that byte will be stored.
#include "codec/BitStream.h"
#include "codec/BlockFault.h"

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

CorruptBlockError::CorruptBlockError(const std::string& what, std::uint32_t position)
    : CodecError(what), position_(position) {}

// ---- The shared writer

void Bits::BitWriter::Write(std::uint32_t value, std::uint32_t n) {
    // Up to a byte's worth at a time: the same bits land in the same places as when they are
    // shifted in one by one.
    while (n > 0) {
        const std::uint32_t take = std::min(n, 8 - count_);
        n -= take;
        const std::uint32_t chunk = static_cast<std::uint32_t>(value >> n) & ((1u << take) - 1);
        buffer_ = buffer_ << take | chunk;
        count_ += take;
        if (count_ == 8) {
            Store(static_cast<std::uint8_t>(buffer_));
            count_ = 0;
        }
    }
}

void Bits::BitWriter::WriteGamma(std::uint32_t v) {
    // Each bit below the leading 1 becomes the pair 0, bit; a single 1 ends the code.
    const std::uint32_t k = v == 0 ? 0 : static_cast<std::uint32_t>(std::bit_width(v));
    std::uint64_t code = 0;
    for (std::uint32_t j = k > 1 ? k - 1 : 0; j-- > 0;) {
        code = code << 2 | (v >> j & 1u);
    }
    code = code << 1 | 1u;
    const std::uint32_t length = k > 1 ? 2 * k - 1 : 1;
    if (length > 32) {
        Write(static_cast<std::uint32_t>(code >> 32), length - 32);
    }
    Write(static_cast<std::uint32_t>(code), std::min(length, 32u));
}

void Bits::BitWriter::Flush() {
    if (count_ == 0) {
        return;
    }
    Store(static_cast<std::uint8_t>(buffer_ << (8 - count_)));
    buffer_ = 0;
    count_ = 0;
}

void Bits::BitWriter::Store(std::uint8_t byte) {
    if (index_ >= bytes_.size()) {
        bytes_.resize(index_ + 1);
    }
    bytes_[index_++] = byte;
}

// ---- TLZ

std::uint32_t TLZ::OffsetWidth(std::uint32_t p) noexcept { return Bits::OffsetWidth(p); }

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
