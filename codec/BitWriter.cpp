// The bit writer of TLZ.
#include "codec/BitWriter.h"

#include <algorithm>
#include <bit>

namespace LZSS {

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
    const BitString code = GammaOf(v);
    if (code.length > 32) {
        Write(static_cast<std::uint32_t>(code.bits >> 32), code.length - 32);
    }
    Write(static_cast<std::uint32_t>(code.bits), std::min(code.length, 32u));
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

}  // namespace LZSS
