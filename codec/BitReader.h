// How the codec reads a block's bit stream: MSB first through a 64-bit window, its gamma codes
// decoded in one step. The unpacker, the inspector and the scan filter read through it (TLZ keeps
// its own bit-by-bit reader, for the fields it leaves). Internal to codec/.
#pragma once

#include "codec/CpuFeatures.h"
#include "korvane/LZSS.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace LZSS::Bits {

// ---- Bit window

// The eight bytes at `at`, the first one highest.
inline std::uint64_t LoadBigEndian64(const std::uint8_t* at) noexcept {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
        value = __builtin_bswap64(value);
    }
    return value;
}

// The eight bytes at bytes[index], the first one highest; bytes past the end read as zero.
inline std::uint64_t LoadBigEndian64OrZeros(std::span<const std::uint8_t> bytes,
                                            std::size_t index) noexcept {
    if (index + 8 <= bytes.size()) [[likely]] {
        return LoadBigEndian64(bytes.data() + index);
    }
    std::uint64_t value = 0;
    for (std::size_t i = index; i < index + 8; ++i) {
        value = value << 8 | (i < bytes.size() ? bytes[i] : 0u);
    }
    return value;
}

// The bits of bytes from bit number `bit` on (MSB first, bit 0 the top bit of bytes[0]), the
// first one in bit 63: at least 57 of them, those past the end zero. For readers that jump from
// token to token instead of consuming a stream in order.
inline std::uint64_t WindowAt(std::span<const std::uint8_t> bytes, std::uint64_t bit) noexcept {
    return LoadBigEndian64OrZeros(bytes, static_cast<std::size_t>(bit >> 3)) << (bit & 7);
}

// Reads a bit stream that starts at bytes[start], MSB first, through a 64-bit window.
//   window     the stream's next unread bits, the first of them in bit 63. Its top `available`
//              bits are the stream's; the bits below them are zero or the stream's following bits.
//   available  how many bits at the top of window are valid: 0..63, at least 56 after Refill.
//   next       index of the byte whose first bit follows the valid bits; it may lie past the end,
//              where missing bytes read as zero (no byte outside bytes is ever read).
//   ahead      the eight bytes from next, loaded one refill early so that a refill does not wait
//              for memory.
// The reader has consumed next * 8 - available - start * 8 bits. It has run past the end of the
// bytes exactly when next * 8 - available exceeds their length in bits.
class BitWindow {
public:
    BitWindow(std::span<const std::uint8_t> bytes, std::size_t start) noexcept
        : bytes_(bytes.data()),
          size_(bytes.size()),
          next_(start),
          start_(start),
          limit_(std::uint64_t{bytes.size()} * 8),
          ahead_(Load(start)) {}

    // Tops the window up to at least 56 valid bits.
    void Refill() noexcept {
        // The whole bytes that fit below the valid bits become valid. A byte that fits only in
        // part is loaded again, to the same place, next time.
        window_ |= ahead_ >> available_;
        next_ += (63 - available_) >> 3;
        available_ |= 56;
        ahead_ = Load(next_);
    }

    // Whether 16 bytes remain from the next byte to load: then a RefillFar loads inside the bytes
    // and the 32 bits after it lie inside them too.
    bool FarFromEnd() const noexcept { return next_ + 16 <= size_; }

    // Refill for a reader that has asked FarFromEnd: the same, without the load's check.
    void RefillFar() noexcept {
        window_ |= ahead_ >> available_;
        next_ += (63 - available_) >> 3;
        available_ |= 56;
        ahead_ = LoadBigEndian64(bytes_ + next_);
    }

    // The window as it stands; its top bits are the stream's next bits.
    std::uint64_t Peek() const noexcept { return window_; }

    // Drops the next n bits (n <= available).
    void Skip(unsigned n) noexcept {
        window_ <<= n;
        available_ -= n;
    }

    // The next n bits (1 <= n <= 32, n <= available), the first one the most significant.
    std::uint32_t Take(unsigned n) noexcept {
        const auto value = static_cast<std::uint32_t>(window_ >> (64 - n));
        Skip(n);
        return value;
    }

    // Stream bits consumed so far, and the stream's length in bits (0 for a stream that starts
    // past the end of the bytes).
    std::uint64_t Consumed() const noexcept {
        return std::uint64_t{next_ - start_} * 8 - available_;
    }
    std::uint64_t Available() const noexcept {
        return start_ < size_ ? limit_ - std::uint64_t{start_} * 8 : 0;
    }
    // True when the next n bits lie within the bytes.
    bool Holds(std::uint64_t n) const noexcept {
        return std::uint64_t{next_} * 8 - available_ + n <= limit_;
    }

    // True when a bit from past the end of the bytes has been consumed; only possible once the
    // window has reached past the end.
    bool PastEnd() const noexcept {
        return next_ > size_ && std::uint64_t{next_} * 8 - available_ > limit_;
    }

private:
    // The eight bytes from index, the first one highest; bytes past the end are zero.
    std::uint64_t Load(std::size_t index) const noexcept {
        return LoadBigEndian64OrZeros({bytes_, size_}, index);
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::uint64_t window_ = 0;
    unsigned available_ = 0;
    std::size_t next_;
    std::size_t start_;
    std::uint64_t limit_;
    std::uint64_t ahead_;
};

// ---- Gamma codes
//
// In an MSB-first window a gamma code's continue bits sit at the even places (0, 2, 4, ... from
// bit 63) and its value bits at the odd places; the first 1 among the continue bits ends it. The
// largest value a block holds is 65535: 15 bits below its leading 1, a code of 31 bits. A code
// whose stop bit is not among its first 31 bits is too long for any block; a bit-by-bit reader
// finds that out once it has read 16 pairs, RefusedGammaBits bits from the code's start.

inline constexpr std::uint32_t MaxGammaBits = 31;
inline constexpr std::uint32_t RefusedGammaBits = MaxGammaBits + 1;

struct GammaCode {
    std::uint32_t value;
    std::uint32_t length;  // bits; 0 for a code too long for any block
};

// Gives the value bits of the first 16 pairs of the window's top 32 bits, the first one highest,
// from a table of the odd-place bits of a byte.
struct TableValueBits {
    static constexpr std::array<std::uint8_t, 256> OddBits = [] {
        std::array<std::uint8_t, 256> table{};
        for (unsigned b = 0; b < 256; ++b) {
            table[b] =
                static_cast<std::uint8_t>((b >> 3 & 8) | (b >> 2 & 4) | (b >> 1 & 2) | (b & 1));
        }
        return table;
    }();

    static std::uint32_t Top16(std::uint64_t window) noexcept {
        if ((window & 0xAA00'0000'0000'0000) != 0) [[likely]] {
            return std::uint32_t{OddBits[window >> 56]} << 12;  // a code of up to 7 bits
        }
        return std::uint32_t{OddBits[window >> 56]} << 12 |
               std::uint32_t{OddBits[window >> 48 & 0xFF]} << 8 |
               std::uint32_t{OddBits[window >> 40 & 0xFF]} << 4 | OddBits[window >> 32 & 0xFF];
    }
};

#ifdef KORVANE_X86_PATHS
// The same with BMI2's extract. Every processor with BMI2 has LZCNT as well, which counts the
// continue bits in one step.
struct PextValueBits {
    [[gnu::target("bmi2,lzcnt")]] static std::uint32_t Top16(std::uint64_t window) noexcept {
        return _pext_u32(static_cast<std::uint32_t>(window >> 32), 0x5555'5555u);
    }
};
#endif

// Reads the gamma code at the top of the window (at least 32 valid bits) without consuming it.
template <class ValueBits>
GammaCode PeekGamma(std::uint64_t window) noexcept {
    constexpr std::uint64_t ContinuePlaces = 0xAAAA'AAAA'AAAA'AAAA;
    const std::uint64_t continueBits = window & ContinuePlaces;
    if (continueBits >> (64 - MaxGammaBits) == 0) {
        return {0, 0};
    }
    const auto pairs = static_cast<std::uint32_t>(std::countl_zero(continueBits)) / 2;
    const std::uint32_t value = (1u << 16 | ValueBits::Top16(window)) >> (16 - pairs);
    return {value, 2 * pairs + 1};
}

// The length a strict reader gives a code too long for any block: more than any block holds.
inline constexpr std::uint32_t OverlongValue = MaxUnpackedSize + 1;

// The gamma code at the top of the window as the inspector and the scan read it: a code too long
// for any block stands for OverlongValue and takes the RefusedGammaBits a bit-by-bit reader reads
// before it refuses it.
inline GammaCode PeekGammaOrOverlong(std::uint64_t window) noexcept {
    const GammaCode code = PeekGamma<TableValueBits>(window);
    return code.length != 0 ? code : GammaCode{OverlongValue, RefusedGammaBits};
}

}  // namespace LZSS::Bits
