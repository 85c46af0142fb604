// How the codec writes a bit stream, most significant bit first. Internal to codec/.
#pragma once

#include "korvane/LZSS.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace LZSS::Bits {

// The gamma code of v as the low `length` bits of `bits`, the first bit written the most
// significant: each bit below the leading 1 of v becomes the pair 0, bit, and a single 1 ends
// the code; 0 and 1 both give the single bit 1. At most 63 bits; 31 for v below 65536.
struct BitString {
    std::uint64_t bits;
    std::uint32_t length;
};

constexpr BitString GammaOf(std::uint32_t v) noexcept {
    const auto width = static_cast<std::uint32_t>(std::bit_width(v));
    if (width <= 1) {
        return {1, 1};
    }
    // Bit j of what lies below the leading 1 moves to place 2j + 1, above the stop bit.
    std::uint64_t spread = v & ((1u << (width - 1)) - 1);
    spread = (spread | spread << 16) & 0x0000FFFF0000FFFFu;
    spread = (spread | spread << 8) & 0x00FF00FF00FF00FFu;
    spread = (spread | spread << 4) & 0x0F0F0F0F0F0F0F0Fu;
    spread = (spread | spread << 2) & 0x3333333333333333u;
    spread = (spread | spread << 1) & 0x5555555555555555u;
    return {spread << 1 | 1u, 2 * width - 1};
}

// Appends bits to bytes, most significant first, storing whole bytes from index on (bytes grows
// when a byte is stored past its end). TLZ's writer: it works on the fields it is given, so that
// the bits land in a TLZ's fields as its primitives promise.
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

// The packer's writer: the same bits as BitWriter, into room the caller has sized for the whole
// stream beforehand and 8 bytes more, so that nothing is checked or grown per byte: every write
// stores the eight bytes from the next one on whole, and moves on by the whole bytes it filled.
//   pending  the bits not yet stored for good, from its most significant bit on (count 0..7
//            between calls)
class StreamWriter {
public:
    // Slack: the bytes past the stream's end that writes may store into.
    static constexpr std::size_t Slack = 8;

    explicit StreamWriter(std::uint8_t* out) noexcept : out_(out) {}

    // Appends the low n bits of value (0 <= n <= 56).
    void Write(std::uint64_t value, std::uint32_t n) noexcept {
        const std::uint64_t bits = value & ((std::uint64_t{1} << n) - 1);
        if (n > 0) {
            pending_ |= bits << (64 - count_ - n);
        }
        count_ += n;
        for (std::uint32_t i = 0; i < Slack; ++i) {
            out_[i] = static_cast<std::uint8_t>(pending_ >> (56 - 8 * i));
        }
        const std::uint32_t whole = count_ / 8;  // at most 7
        out_ += whole;
        pending_ <<= 8 * whole;
        count_ %= 8;
    }
    // Appends the gamma code of v < 2^28, which has at most 55 bits.
    void WriteGamma(std::uint32_t v) noexcept {
        const BitString code = GammaOf(v);
        Write(code.bits, code.length);
    }
    // Stores the last, incomplete byte, its free low bits zero. Nothing when no bit is pending.
    void Flush() noexcept {
        if (count_ > 0) {
            *out_++ = static_cast<std::uint8_t>(pending_ >> 56);
            pending_ = 0;
            count_ = 0;
        }
    }

private:
    std::uint8_t* out_;
    std::uint64_t pending_ = 0;
    std::uint32_t count_ = 0;
};

}  // namespace LZSS::Bits
