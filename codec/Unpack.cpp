// The fast unpacker behind LZSS::Unpack and TLZ::Decompress. It reads a block as its grammar goes —
// a literal run, then matches separated by flag bits, a 0 flag leading back to a literal run — but
// takes the bit stream up to 64 bits at a time, decodes a gamma code in one step and copies a
// whole run or match at once. Its results are those of reading the block bit by bit with
// ReadBits and ReadGamma: the same bytes, the same stop at the same point for a broken block, with
// the same bytes decoded before it.
//
// Bounds: no input makes it read or write outside the block and the target. The bit window loads
// eight bytes at once only where eight bytes remain, and byte by byte with zero for every byte
// past the end elsewhere; a literal run is checked against the end of the block and a match
// against its own position before a byte is copied; every copy stops at the unpacked size, which
// is at most the target's length, and writes exactly the bytes the block produces there.
//
// Decoder state: position (bytes produced); literal (index of the next literal byte); width (the
// offset width at position) and widerFrom (the first position that needs a wider one);
// matchOffset and matchLength (the current match's source and the bytes of it still to copy).
#include "codec/BitReader.h"
#include "codec/BlockFields.h"
#include "codec/ByteCount.h"
#include "codec/CpuFeatures.h"
#include "codec/Unpacker.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace LZSS {

namespace {

using Bits::BitWindow;
using Bits::GammaCode;
using Bits::PeekGamma;
using Unpacking::Header;
using Unpacking::Outcome;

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

template <class ValueBits>
Outcome DecodeWith(std::span<const std::uint8_t> block, const Header& header,
                   std::uint8_t* const target) {
    BitWindow bits(block, header.streamStart);
    const std::uint8_t* const source = block.data();
    const std::size_t sourceSize = block.size();
    const std::uint32_t size = header.unpackedSize;
    std::uint32_t position = 0;
    std::uint32_t literal = header.length;
    std::uint32_t matchOffset = 0;
    std::uint32_t matchLength = 0;
    // The offset width at position, and the first position that needs a wider one. Kept apart
    // from position and updated on a rarely taken branch, so that reading the next offset does
    // not wait for the previous token's length to be added up.
    unsigned width = 0;
    std::uint32_t widerFrom = 1;
    const auto stopWith = [&](BlockFault fault, std::uint32_t runLength = 0) {
        return Outcome{fault,     position, bits.Consumed(), matchOffset, matchLength,
                       runLength, false};
    };
    // A code too long for any block: a reader refuses it once it has read 16 pairs, or finds the
    // stream past its end first.
    const auto stopAtLongCode = [&]() __attribute__((cold, noinline)) {
        Outcome outcome =
            stopWith(bits.Holds(Bits::RefusedGammaBits) ? BlockFault::GammaCodeTooLong
                                                        : BlockFault::BitStreamPastEnd);
        outcome.longCode = true;
        return outcome;
    };

    while (position < size) {
        // Literal run.
        bits.Refill();
        const GammaCode run = PeekGamma<ValueBits>(bits.Peek());
        if (run.length == 0) [[unlikely]] {
            return stopAtLongCode();
        }
        bits.Skip(run.length);
        if (bits.PastEnd()) [[unlikely]] {
            return stopWith(BlockFault::BitStreamPastEnd);
        }
        std::uint32_t copied = run.value;
        if (copied > size - position) [[unlikely]] {
            copied = size - position;
        }
        if (copied > sourceSize - literal) [[unlikely]] {
            return stopWith(BlockFault::LiteralRunPastEnd, run.value);
        }
        CopyBytes(target + position, source + literal, copied);
        literal += copied;
        position += copied;

        // Matches, while the flag after each says another follows.
        while (position < size) {
            bits.Refill();  // 16 offset bits, a 32-bit code and a flag fit in 56
            if (position >= widerFrom) [[unlikely]] {
                width = Bits::OffsetWidth(position);
                widerFrom = 1u << width;
            }
            matchOffset = bits.Take(width);
            const GammaCode length = PeekGamma<ValueBits>(bits.Peek());
            if (length.length == 0) [[unlikely]] {
                return stopAtLongCode();
            }
            bits.Skip(length.length);
            matchLength = length.value + 2;
            if (bits.PastEnd()) [[unlikely]] {
                return stopWith(BlockFault::BitStreamPastEnd);
            }
            if (matchOffset >= position) [[unlikely]] {
                return stopWith(BlockFault::MatchNotBelowPosition);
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
                return stopWith(BlockFault::BitStreamPastEnd);
            }
            if (anotherMatch == 0) {
                break;
            }
        }
    }
    return stopWith(BlockFault::None);
}

#ifdef KORVANE_X86_PATHS
// The whole decoder compiled for BMI2 and LZCNT, so that the extract inlines into it.
[[gnu::target("bmi2,lzcnt"), gnu::flatten]] Outcome DecodeWithPext(
    std::span<const std::uint8_t> block, const Header& header, std::uint8_t* target) {
    return DecodeWith<Bits::PextValueBits>(block, header, target);
}
#endif

}  // namespace

namespace Unpacking {

Header ReadHeader(std::span<const std::uint8_t> block, bool noSizeHeader, bool bigEndian,
                  std::uint64_t givenSize) {
    const std::uint32_t length = Bits::HeaderLength(noSizeHeader);
    if (block.size() < length) {
        FaultFigures figures;
        figures.value = static_cast<std::uint32_t>(block.size());
        figures.headerLength = length;
        throw CorruptBlockError(
            "Corrupt block: " + FaultSentence(BlockFault::HeaderTooShort, figures), 0);
    }
    if (noSizeHeader) {
        Bits::RequireUnpackableSize(givenSize);
        return {length, static_cast<std::uint32_t>(givenSize),
                Bits::ReadField(block, 0, bigEndian)};
    }
    return {length, Bits::ReadField(block, 0, bigEndian), Bits::ReadField(block, 2, bigEndian) + 2};
}

void RequireRoom(const Header& header, std::size_t targetLength) {
    if (header.unpackedSize > targetLength) {
        throw CodecError("The block unpacks to " + ByteCount(header.unpackedSize) +
                         ", more than the " + ByteCount(targetLength) + " given for it");
    }
}

Outcome Decode(std::span<const std::uint8_t> block, const Header& header, std::uint8_t* target) {
#ifdef KORVANE_X86_PATHS
    if (Cpu::FastPextAvailable()) {
        return DecodeWithPext(block, header, target);
    }
#endif
    return DecodeWith<Bits::TableValueBits>(block, header, target);
}

void Refuse(const Outcome& outcome) {
    FaultFigures figures;
    figures.position = outcome.position;
    figures.value = outcome.fault == BlockFault::MatchNotBelowPosition ? outcome.matchOffset
                                                                       : outcome.runLength;
    throw CorruptBlockError("Corrupt block: " + FaultSentence(outcome.fault, figures),
                            outcome.position);
}

}  // namespace Unpacking

UnpackResult Unpack(std::span<const std::uint8_t> block, std::span<std::uint8_t> target,
                    const BlockLayout& layout) {
    const Header header =
        Unpacking::ReadHeader(block, layout.noSizeHeader, layout.bigEndian, layout.unpackedSize);
    Unpacking::RequireRoom(header, target.size());
    if (header.unpackedSize == 0) {
        // Nothing is read after the header. The packer's block holds its empty literal run in
        // one byte, which counts in its length as far as the bytes go; a block without it, or
        // with a literal area past them, unpacks to the same nothing.
        const auto length = static_cast<std::uint32_t>(block.size());
        return {0, std::clamp(header.streamStart + 1, header.length, length)};
    }
    const Outcome outcome = Unpacking::Decode(block, header, target.data());
    if (outcome.fault != BlockFault::None) {
        Unpacking::Refuse(outcome);
    }
    return {header.unpackedSize,
            header.streamStart + static_cast<std::uint32_t>((outcome.readBits + 7) / 8)};
}

}  // namespace LZSS
