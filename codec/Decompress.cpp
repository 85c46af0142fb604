// TLZ::Decompress, the fast unpacker. It reads a block as its grammar goes — a literal run, then
// matches separated by flag bits, a 0 flag leading back to a literal run — but takes the bit
// stream up to 64 bits at a time, decodes a gamma code in one step and copies a whole run or match
// at once. Its results are those of reading the block bit by bit with ReadBits and ReadGamma: the
// same bytes in Target, the same result, the same fields afterwards, and for a broken block the
// same error, message and Position at the same point, with the same bytes decoded before it.
//
// Bounds: no input makes it read or write outside Source and Target. The bit window loads eight
// bytes at once only where eight bytes remain in Source, and byte by byte with zero for every byte
// past the end elsewhere; a literal run is checked against the end of Source and a match against
// its own position before a byte is copied; every copy stops at the unpacked size, which is at
// most Target's length, and writes exactly the bytes the block produces there, none beyond them.
//
// Reader state (BitWindow), local to one call:
//   bytes, size  Source's bytes and length; nothing outside them is read.
//   window     the stream's next unread bits, the first of them in bit 63. Its top `available`
//              bits are the stream's; the bits below them are zero or the stream's following bits.
//   available  how many bits at the top of window are valid: 0..63, at least 56 after Refill.
//   next       index in Source of the byte whose first bit follows the valid bits; it may lie
//              past the end of Source, whose missing bytes read as zero.
//   ahead      the eight bytes from next, first byte highest, zero past the end: loaded one
//              refill early, so that a refill does not wait for memory.
//   start      index in Source of the stream's first byte: PackedIndex after the header.
//   limit      Source's length in bits.
//   The reader has consumed next * 8 - available - start * 8 bits of the stream. It has run past
//   the end of Source exactly when next * 8 - available exceeds limit: that is where the bit
//   primitives would have handed out their zero fill.
// Decoder state: position (bytes produced, the Position field); literal (index in Source of the
// next literal byte); width (the offset width at position) and widerFrom (the first position that
// needs a wider one); matchOffset and matchLength (the fields' values). The TLZ's own fields are
// written once, when decoding stops; from the consumed bit count they take the exact values that
// the word-by-word reader (PackedIndex, BitCount, BitBuffer) would hold at that point.
#include "LZSS.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

// The parallel bit extract of BMI2 takes a gamma code's value bits in one instruction. It is
// chosen at run time, on x86 with a GNU-compatible compiler, unless KORVANE_UNPACK_PORTABLE asks
// for the portable table alone (a build that tests that path, or one for a target without it).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && \
    !defined(KORVANE_UNPACK_PORTABLE)
#define KORVANE_UNPACK_PEXT 1
#include <immintrin.h>
#endif

namespace LZSS {

namespace {

// ---- Bit window

class BitWindow {
public:
    BitWindow(const std::uint8_t* bytes, std::size_t size, std::size_t start)
        : bytes_(bytes),
          size_(size),
          next_(start),
          start_(start),
          limit_(std::uint64_t{size} * 8),
          ahead_(Load(start)) {}

    // Tops the window up to at least 56 valid bits.
    void Refill() {
        // The next eight bytes were loaded by the last refill, so the window does not wait for
        // the load; the whole bytes that fit below the valid bits become valid. A byte that fits
        // only in part is loaded again, to the same place, next time.
        window_ |= ahead_ >> available_;
        next_ += (63 - available_) >> 3;
        available_ |= 56;
        ahead_ = Load(next_);
    }

    // The window as it stands; its top bits are the stream's next bits.
    std::uint64_t Peek() const { return window_; }

    // Drops the next n bits (n <= available).
    void Skip(unsigned n) {
        window_ <<= n;
        available_ -= n;
    }

    // The next n bits (1 <= n <= 32, n <= available), the first one the most significant.
    std::uint32_t Take(unsigned n) {
        const auto value = static_cast<std::uint32_t>(window_ >> (64 - n));
        Skip(n);
        return value;
    }

    // Stream bits consumed so far.
    std::uint64_t Consumed() const { return std::uint64_t{next_ - start_} * 8 - available_; }

    // True when a bit from past the end of Source has been consumed; only possible once the
    // window has reached past the end.
    bool PastEnd() const { return next_ > size_ && std::uint64_t{next_} * 8 - available_ > limit_; }

private:
    // The eight bytes from index, the first one highest; bytes past the end of Source are zero.
    std::uint64_t Load(std::size_t index) const {
        if (index + 8 <= size_) [[likely]] {
            return LoadBigEndian64(bytes_ + index);
        }
        std::uint64_t value = 0;
        for (std::size_t i = index; i < index + 8; ++i) {
            value = value << 8 | (i < size_ ? bytes_[i] : 0u);
        }
        return value;
    }

    static std::uint64_t LoadBigEndian64(const std::uint8_t* at) {
        std::uint64_t value = 0;
#if defined(__GNUC__)
        std::memcpy(&value, at, sizeof value);
        if constexpr (std::endian::native == std::endian::little) {
            value = __builtin_bswap64(value);
        }
#else
        for (int i = 0; i < 8; ++i) {
            value = value << 8 | at[i];
        }
#endif
        return value;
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
// bit primitives refuse a code once it has 16 value bits below its leading 1 (no block holds one),
// so a code that can be taken has its end within the window's top 31 bits.

constexpr std::uint64_t ContinuePlaces = 0xAAAA'AAAA'AAAA'AAAA;

struct GammaCode {
    std::uint32_t value;
    unsigned length;  // bits; 0 for a code the bit primitives refuse
};

// Gives the value bits of the first 16 pairs of the window's top 32 bits, the first one highest.
struct TableValueBits {
    // Entry b: the four odd-place bits of byte b.
    static constexpr std::array<std::uint8_t, 256> OddBits = [] {
        std::array<std::uint8_t, 256> table{};
        for (unsigned b = 0; b < 256; ++b) {
            table[b] =
                static_cast<std::uint8_t>((b >> 3 & 8) | (b >> 2 & 4) | (b >> 1 & 2) | (b & 1));
        }
        return table;
    }();

    static std::uint32_t Top16(std::uint64_t window) {
        if ((window & 0xAA00'0000'0000'0000) != 0) [[likely]] {
            return std::uint32_t{OddBits[window >> 56]} << 12;  // a code of up to 7 bits
        }
        return std::uint32_t{OddBits[window >> 56]} << 12 |
               std::uint32_t{OddBits[window >> 48 & 0xFF]} << 8 |
               std::uint32_t{OddBits[window >> 40 & 0xFF]} << 4 | OddBits[window >> 32 & 0xFF];
    }
};

#ifdef KORVANE_UNPACK_PEXT
// Every processor with BMI2 has LZCNT as well, which counts the continue bits in one step.
struct PextValueBits {
    [[gnu::target("bmi2,lzcnt")]] static std::uint32_t Top16(std::uint64_t window) {
        return _pext_u32(static_cast<std::uint32_t>(window >> 32), 0x5555'5555u);
    }
};
#endif

// Reads the gamma code at the top of the window (at least 32 valid bits) without consuming it.
template <class ValueBits>
GammaCode PeekGamma(std::uint64_t window) {
    const std::uint64_t continueBits = window & ContinuePlaces;
    if (continueBits >> 32 == 0) {
        return {0, 0};
    }
    const auto pairs = static_cast<unsigned>(std::countl_zero(continueBits)) / 2;
    const std::uint32_t value = (1u << 16 | ValueBits::Top16(window)) >> (16 - pairs);
    return {value, 2 * pairs + 1};
}

// ---- Copies. Each writes exactly its n bytes and reads only bytes already final.

template <std::size_t N>
void MoveWord(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t word[N];
    std::memcpy(word, from, N);
    std::memcpy(to, word, N);
}

// Copies n bytes between ranges that do not overlap.
void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n >= 16) {
        MoveWord<16>(to, from);
        MoveWord<16>(to + n - 16, from + n - 16);
    } else if (n >= 8) {
        MoveWord<8>(to, from);
        MoveWord<8>(to + n - 8, from + n - 8);
    } else if (n >= 4) {
        MoveWord<4>(to, from);
        MoveWord<4>(to + n - 4, from + n - 4);
    } else if (n >= 2) {
        MoveWord<2>(to, from);
        MoveWord<2>(to + n - 2, from + n - 2);
    } else if (n == 1) {
        to[0] = from[0];
    }
}

// Copies n bytes from distance bytes back, byte after byte as the format defines: a source that
// overlaps the bytes being written repeats the distance bytes before them.
void CopyMatch(std::uint8_t* to, std::size_t distance, std::size_t n) {
    if (distance >= n) {
        CopyBytes(to, to - distance, n);
    } else if (distance == 1) {
        std::memset(to, to[-1], n);
    } else {
        // The bytes from the pattern's start up to the write point repeat the pattern, so each
        // pass copies all of them at once from the pattern's start: the copied length doubles and
        // source and destination never overlap.
        const std::uint8_t* pattern = to - distance;
        std::size_t done = 0;
        for (std::size_t span = distance; done < n; span *= 2) {
            const std::size_t step = std::min(span, n - done);
            CopyBytes(to + done, pattern, step);
            done += step;
        }
    }
}

// ---- Decoding

struct Block {
    const std::uint8_t* source;
    std::size_t sourceSize;
    std::uint32_t streamStart;
    std::uint32_t literalStart;
    std::uint8_t* target;
    std::uint32_t unpackedSize;
};

enum class Stop : std::uint8_t {
    Done,            // the unpacked size is reached
    PastEnd,         // the stream ran past the end of Source
    GammaTooLong,    // a gamma code at the reader's point is longer than any block holds
    LiteralPastEnd,  // a literal run reaches past the end of Source
    MatchNotBelow,   // a match copies from at or beyond its own position
};

struct Outcome {
    Stop stop;
    std::uint32_t position;
    std::uint64_t consumedBits;  // for GammaTooLong: up to the start of the code
    std::uint32_t matchOffset;
    std::uint32_t matchLength;
    std::uint32_t runLength;  // for LiteralPastEnd: the run's length as coded
};

template <class ValueBits>
Outcome Decode(const Block& block) {
    BitWindow bits(block.source, block.sourceSize, block.streamStart);
    const std::uint8_t* const source = block.source;
    const std::size_t sourceSize = block.sourceSize;
    std::uint8_t* const target = block.target;
    const std::uint32_t size = block.unpackedSize;
    std::uint32_t position = 0;
    std::uint32_t literal = block.literalStart;
    std::uint32_t matchOffset = 0;
    std::uint32_t matchLength = 0;
    // The offset width at position, and the first position that needs a wider one. Kept apart
    // from position and updated on a rarely taken branch, so that reading the next offset does
    // not wait for the previous token's length to be added up.
    unsigned width = 0;
    std::uint32_t widerFrom = 1;
    const auto stopWith = [&](Stop stop, std::uint32_t runLength = 0) {
        return Outcome{stop, position, bits.Consumed(), matchOffset, matchLength, runLength};
    };

    while (position < size) {
        // Literal run.
        bits.Refill();
        const GammaCode run = PeekGamma<ValueBits>(bits.Peek());
        if (run.length == 0) [[unlikely]] {
            return stopWith(Stop::GammaTooLong);
        }
        bits.Skip(run.length);
        if (bits.PastEnd()) [[unlikely]] {
            return stopWith(Stop::PastEnd);
        }
        std::uint32_t copied = run.value;
        if (copied > size - position) [[unlikely]] {
            copied = size - position;
        }
        if (copied > sourceSize - literal) [[unlikely]] {
            return stopWith(Stop::LiteralPastEnd, run.value);
        }
        CopyBytes(target + position, source + literal, copied);
        literal += copied;
        position += copied;

        // Matches, while the flag after each says another follows.
        while (position < size) {
            bits.Refill();  // 16 offset bits, a 32-bit code and a flag fit in 56
            if (position >= widerFrom) [[unlikely]] {
                width = static_cast<unsigned>(std::bit_width(position));
                widerFrom = 1u << width;
            }
            matchOffset = bits.Take(width);
            const GammaCode length = PeekGamma<ValueBits>(bits.Peek());
            if (length.length == 0) [[unlikely]] {
                return stopWith(Stop::GammaTooLong);
            }
            bits.Skip(length.length);
            matchLength = length.value + 2;
            if (bits.PastEnd()) [[unlikely]] {
                return stopWith(Stop::PastEnd);
            }
            if (matchOffset >= position) [[unlikely]] {
                return stopWith(Stop::MatchNotBelow);
            }
            std::uint32_t n = matchLength;
            if (n > size - position) [[unlikely]] {
                n = size - position;
            }
            CopyMatch(target + position, position - matchOffset, n);
            position += n;
            matchOffset += n;
            matchLength -= n;
            if (position >= size) [[unlikely]] {
                break;
            }
            const std::uint32_t anotherMatch = bits.Take(1);
            if (bits.PastEnd()) [[unlikely]] {
                return stopWith(Stop::PastEnd);
            }
            if (anotherMatch == 0) {
                break;
            }
        }
    }
    return stopWith(Stop::Done);
}

#ifdef KORVANE_UNPACK_PEXT
// The whole decoder compiled for BMI2 and LZCNT, so that the extract inlines into it.
[[gnu::target("bmi2,lzcnt"), gnu::flatten]] Outcome DecodeWithPext(const Block& block) {
    return Decode<PextValueBits>(block);
}

// BMI2's extract, except on the AMD cores that run it as slow microcode.
bool FastPextAvailable() {
    return __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") &&
           !__builtin_cpu_is("znver2");
}
#endif

Outcome DecodeBlock(const Block& block) {
#ifdef KORVANE_UNPACK_PEXT
    if (FastPextAvailable()) {
        return DecodeWithPext(block);
    }
#endif
    return Decode<TableValueBits>(block);
}

// The word-by-word reader's fields after it has handed out `consumed` bits of the stream from
// `start`: it has fetched every two-byte word it took a bit from, its current word's unread bits
// sit at the top of bits 0..15, and its last bit read (a single-bit read) sits in bit 16.
struct WordReaderFields {
    std::uint32_t packedIndex;
    std::uint32_t bitCount;
    std::uint32_t bitBuffer;
};

WordReaderFields WordReaderAfter(const ByteArray& source, std::uint32_t start,
                                 std::uint64_t consumed) {
    const auto words = static_cast<std::uint32_t>((consumed + 15) / 16);
    const std::uint32_t wordIndex = start + 2 * (words - 1);
    const auto byteAt = [&](std::uint32_t index) -> std::uint32_t {
        return index < source.size() ? source[index] : 0u;
    };
    const std::uint32_t word = byteAt(wordIndex) << 8 | byteAt(wordIndex + 1);
    const auto bitCount = static_cast<std::uint32_t>(std::uint64_t{words} * 16 - consumed);
    return {start + 2 * words, bitCount, (word << (16 - bitCount)) & 0x1FFFF};
}

std::string At(std::uint32_t position) { return " at position " + std::to_string(position); }

}  // namespace

std::uint32_t TLZ::Decompress(ByteArray& Source, ByteArray& Target, bool NoSizeHeader,
                              bool BigEndian) {
    Packed = &Source;
    Unpacked = &Target;

    const std::uint32_t headerLength = NoSizeHeader ? NoSizeHeaderLength : SizeHeaderLength;
    if (Source.size() < headerLength) {
        throw CorruptBlockError("Corrupt block: " + std::to_string(Source.size()) +
                                    " bytes are too few for the " + std::to_string(headerLength) +
                                    "-byte header",
                                0);
    }
    // ReadBits takes the first byte as the high half; little-endian fields swap their bytes.
    const auto readField = [&] {
        const std::uint32_t word = ReadBits(16);
        return BigEndian ? word : (word >> 8 | (word & 0xFF) << 8);
    };

    if (NoSizeHeader) {
        if (Target.size() > MaxUnpackedSize) {
            throw CodecError("An unpacked size of " + std::to_string(Target.size()) +
                             " bytes is over the block limit of " +
                             std::to_string(MaxUnpackedSize) + " bytes");
        }
        UnpackedSize = static_cast<std::uint32_t>(Target.size());
        PackedIndex = readField();
    } else {
        UnpackedSize = readField();
        PackedIndex = readField() + 2;
        if (UnpackedSize > Target.size()) {
            throw CodecError("The block unpacks to " + std::to_string(UnpackedSize) +
                             " bytes, more than the " + std::to_string(Target.size()) +
                             " bytes given for it");
        }
    }
    if (UnpackedSize == 0) {
        return PackedIndex;  // nothing is read after the header
    }

    const std::uint32_t streamStart = PackedIndex;
    const Outcome outcome = DecodeBlock(
        {Source.data(), Source.size(), streamStart, headerLength, Target.data(), UnpackedSize});
    Position = outcome.position;
    MatchOffset = outcome.matchOffset;
    MatchLength = outcome.matchLength;
    if (outcome.consumedBits > 0) {
        const WordReaderFields reader = WordReaderAfter(Source, streamStart, outcome.consumedBits);
        PackedIndex = reader.packedIndex;
        BitCount = reader.bitCount;
        BitBuffer = reader.bitBuffer;
    }

    switch (outcome.stop) {
    case Stop::Done:
        return PackedIndex;
    case Stop::PastEnd:
        ThrowIfPastEnd();
        break;
    case Stop::GammaTooLong:
        ReadGamma();  // the reader stands at the code; the primitive refuses it with its message
        break;
    case Stop::LiteralPastEnd:
        throw CorruptBlockError("Corrupt block: a literal run of " +
                                    std::to_string(outcome.runLength) + " bytes" + At(Position) +
                                    " reaches past the end of the packed data",
                                Position);
    case Stop::MatchNotBelow:
        throw CorruptBlockError("Corrupt block: a match" + At(Position) + " copies from offset " +
                                    std::to_string(MatchOffset) +
                                    ", which is not below its position",
                                Position);
    }
    throw std::logic_error(
        "Decompress: the bit reader did not confirm the fault the unpacker found");
}

}  // namespace LZSS
