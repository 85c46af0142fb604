// How the codec writes a bit stream, most significant bit first. Internal to codec/.
#pragma once

#include "korvane/LZSS.h"

#include <cstdint>

namespace LZSS::Bits {

// Appends bits to bytes, most significant first, storing whole bytes from index on (bytes grows
// when a byte is stored past its end). The writer of the packer and of TLZ: it works on the
// fields it is given, so that the same bits land in a TLZ's fields or in a packer's locals.
//   buffer  the pending bits of the next byte in its low `count` bits (count 0..7)
class BitWriter {
public:
    BitWriter(ByteArray& bytes, std::uint32_t& index, std::uint32_t& buffer,
              std::uint32_t& count) noexcept
        : bytes_(bytes), index_(index), buffer_(buffer), count_(count) {}

    // Appends the low n bits of value (0 <= n <= 32).
    void Write(std::uint32_t value, std::uint32_t n);
    // Appends the gamma code of v; 0 and 1 both give the single bit 1.
    void WriteGamma(std::uint32_t v);
    // Stores the last, incomplete byte, its free low bits zero. Nothing when no bit is pending.
    void Flush();

private:
    void Store(std::uint8_t byte);

    ByteArray& bytes_;
    std::uint32_t& index_;
    std::uint32_t& buffer_;
    std::uint32_t& count_;
};

}  // namespace LZSS::Bits
