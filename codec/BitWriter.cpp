// The bit writer of the packer and of TLZ.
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

}  // namespace LZSS
