// The fast unpacker behind LZSS::Unpack and TLZ::Decompress. It reads a block as its grammar goes —
// a literal run, then matches separated by flag bits, a 0 flag leading back to a literal run — but
// takes the bit stream up to 64 bits at a time, decodes a gamma code in one step and copies a
// whole run or match at once. Away from the ends of the block and of the data, it reads a match's
// length, its flag and the literal run after it by one lookup, and copies the match and the run
// without a branch on either (with masked stores where the processor has AVX-512). Its results are those of reading the block bit by bit with
// ReadBits and ReadGamma: the same bytes, the same stop at the same point for a broken block, with
// the same bytes decoded before it.
//
// Bounds: no input makes it read or write outside the block and the target. The bit window loads
// eight bytes at once only where eight bytes remain, and byte by byte with zero for every byte
// past the end elsewhere; a literal run is checked against the end of the block and a match
// against its own position before a byte is copied; every copy stops at the unpacked size, which
// is at most the target's length, and writes exactly the bytes the block produces there. The fast
// steps test the ends once a step instead: they run only where a step's bits, its literal run,
// its match and the 32 bytes a masked copy may read past each lie inside the block and the data.
//
// Decoder state: position (bytes produced); literal (index of the next literal byte); width (the
// offset width at position) and widerFrom (the first position that needs a wider one);
// matchOffset and matchLength (the current match's source and the bytes of it still to copy).
#include "codec/BitReader.h"
#include "codec/BlockFields.h"
#include "codec/ByteCount.h"
#include "codec/CpuFeatures.h"
#include "codec/FilterTables.h"
#include "codec/Unpacker.h"
#include "codec/x86/MaskedCopies.h"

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

// ---- How a decoder copies

// Exact copies by the portable moves above.
struct PortableCopies {
    static void Run(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
        CopyBytes(to, from, n);
    }
    static void Match(std::uint8_t* to, std::uint32_t distance, std::uint32_t n) {
        CopyMatch(to, distance, n);
    }
};

#ifdef KORVANE_X86_PATHS
// Runs and matches by masked stores, 32 bytes at a time. Each reads up to 31 bytes past the end of
// its source (a match past its own end), which the fast steps leave room for.
struct MaskedStoreCopies {
    [[gnu::target("avx512bw,avx512vl,bmi2")]] static void Run(std::uint8_t* to,
                                                              const std::uint8_t* from,
                                                              std::uint32_t n) {
        MaskedCopies::CopyRun(to, from, n);
    }
    [[gnu::target("avx512bw,avx512vl,avx512vbmi,bmi2")]] static void Match(std::uint8_t* to,
                                                                           std::uint32_t distance,
                                                                           std::uint32_t n) {
        MaskedCopies::CopyMatch(to, distance, n);
    }
};
#endif

// ---- Decoding

using Filter::MatchTailEntry;

// The most bytes one fast step produces: a match and the literal run after it, as a match tail
// entry holds them, and the bytes past them that a copy may read.
constexpr std::uint32_t MostTailBytes = MatchTailEntry::FieldMask;
constexpr std::uint32_t FastStepReach = 2 * MostTailBytes + 32;

// Sets width to the offset width at position when position has reached widerFrom, the first
// position that needs a wider one, and widerFrom to the next such position.
inline void Widen(std::uint32_t position, unsigned& width, std::uint32_t& widerFrom) {
    if (position >= widerFrom) [[unlikely]] {
        width = Bits::OffsetWidth(position);
        widerFrom = 1u << width;
    }
}

// The last position or literal index from which a fast step stays within `end`, or none (0,
// which a decoder standing at a match has passed, its position being at least 1).
constexpr std::uint32_t FastLimit(std::size_t end) {
    if (end <= FastStepReach) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min<std::size_t>(end - FastStepReach, UINT32_MAX));
}

template <class ValueBits, class Copies>
Outcome DecodeWith(std::span<const std::uint8_t> block, const Header& header,
                   std::uint8_t* const target) {
    BitWindow bits(block, header.streamStart);
    const std::uint8_t* const source = block.data();
    const std::size_t sourceSize = block.size();
    const std::uint32_t size = header.unpackedSize;
    const std::uint32_t* const tails = Filter::MatchTails().data();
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

    // Fast steps, from a match: each reads the match's offset, then its length, its flag and
    // the literal run the flag may ask for by one lookup in the match tail table, and copies
    // both (a run of 0 when another match follows). They run while a step can neither reach the
    // unpacked size, nor the end of the block with its bits or its literal run, nor read past
    // either with its copies: no cut, no bound and no end of data to test. A step whose codes are
    // too long for the table or whose offset is not below its position is left to the token by
    // token reading below, which reads it again and refuses it where it must.
    const std::uint32_t fastPositions = FastLimit(size);
    const std::uint32_t fastLiterals = FastLimit(sourceSize);
    // The steps work on copies of the decoder's state, which stay in registers: the state itself
    // is seen by the refusals, which are out of line. They leave matchOffset and matchLength as
    // they were: the token after them is a match read below, which sets both before anything
    // can be refused.
    const auto fastSteps = [&] {
        BitWindow stream = bits;
        std::uint32_t at = position;
        std::uint32_t literalAt = literal;
        unsigned offsetWidth = width;
        std::uint32_t widerAt = widerFrom;
        while (at <= fastPositions && literalAt <= fastLiterals && stream.FarFromEnd()) {
            stream.RefillFar();
            Widen(at, offsetWidth, widerAt);
            const std::uint64_t window = stream.Peek();
            const auto offset = static_cast<std::uint32_t>(window >> (64 - offsetWidth));
            const std::uint32_t entry =
                tails[(window << offsetWidth) >> (64 - MatchTailEntry::Bits)];
            if (entry == 0 || offset >= at) [[unlikely]] {
                break;
            }
            stream.Skip(offsetWidth + MatchTailEntry::AllBits(entry));
            const std::uint32_t bytes = MatchTailEntry::MatchBytes(entry);
            Copies::Match(target + at, at - offset, bytes);
            at += bytes;
            const std::uint32_t run = MatchTailEntry::Run(entry);
            Copies::Run(target + at, source + literalAt, run);
            at += run;
            literalAt += run;
        }
        bits = stream;
        position = at;
        literal = literalAt;
        width = offsetWidth;
        widerFrom = widerAt;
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
            fastSteps();
            bits.Refill();  // 16 offset bits, a 32-bit code and a flag fit in 56
            Widen(position, width, widerFrom);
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
// The whole decoder compiled for BMI2 and LZCNT, so that the extract inlines into it, and for
// AVX-512 where it copies with masked stores.
[[gnu::target("bmi2,lzcnt"), gnu::flatten]] Outcome DecodeWithPext(
    std::span<const std::uint8_t> block, const Header& header, std::uint8_t* target) {
    return DecodeWith<Bits::PextValueBits, PortableCopies>(block, header, target);
}

[[gnu::target("bmi2,lzcnt,avx512bw,avx512vl,avx512vbmi"), gnu::flatten]] Outcome
DecodeWithMaskedStores(std::span<const std::uint8_t> block, const Header& header,
                       std::uint8_t* target) {
    return DecodeWith<Bits::PextValueBits, MaskedStoreCopies>(block, header, target);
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
    if (Cpu::MaskedCopiesAvailable()) {
        return DecodeWithMaskedStores(block, header, target);
    }
    if (Cpu::FastPextAvailable()) {
        return DecodeWithPext(block, header, target);
    }
#endif
    return DecodeWith<Bits::TableValueBits, PortableCopies>(block, header, target);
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
