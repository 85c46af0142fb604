// The layout of the fuzz targets' inputs: a few leading bytes choose the options of one run, the
// rest is the payload. The targets read inputs with the Read functions; make_corpus writes its
// seeds with the Write functions, so a seed means to a target what its generator meant.
// Any byte sequence is a valid input: bytes missing from the option prefix read as zero.
#pragma once

#include "korvane/LZSS.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace Fuzz {

using LZSS::ByteArray;
using Bytes = std::span<const std::uint8_t>;

// Hands out an input's leading bytes one at a time, zero once the input is used up.
class PrefixReader {
public:
    explicit PrefixReader(Bytes input) : rest_(input) {}

    std::uint8_t Byte() {
        if (rest_.empty()) {
            return 0;
        }
        const std::uint8_t byte = rest_.front();
        rest_ = rest_.subspan(1);
        return byte;
    }
    // Two bytes, the first one high.
    std::uint32_t Word() {
        const std::uint32_t high = Byte();
        return high << 8 | Byte();
    }
    Bytes Rest() const { return rest_; }

private:
    Bytes rest_;
};

inline bool Bit(std::uint8_t choices, unsigned bit) { return (choices >> bit & 1U) != 0; }

// The prefix's bytes followed by the rest, in an array sized for both at once (GCC 12 misjudges
// the bounds of an insert after a push_back and warns of an overflow that cannot happen).
inline ByteArray WithPrefix(std::initializer_list<std::uint8_t> prefix, Bytes rest) {
    ByteArray bytes(prefix.size() + rest.size());
    const auto after = std::copy(prefix.begin(), prefix.end(), bytes.begin());
    std::copy(rest.begin(), rest.end(), after);
    return bytes;
}

// ---- fuzz_unpack: [choices] [Target length, 2 bytes] [block ...]
// choices bit 0: the block has no size header; bit 1: big-endian header fields; bit 2: a block
// with a size header gets a Target of the given length instead of the 65535 bytes the unpack
// command gives it. A block without size header always gets a Target of the given length.
struct UnpackInput {
    bool noSizeHeader = false;
    bool bigEndian = true;
    bool givenTargetLength = false;
    std::uint32_t targetLength = 0;  // 0..65535
    Bytes block;

    std::size_t TargetLength() const {
        return noSizeHeader || givenTargetLength ? targetLength : LZSS::MaxUnpackedSize;
    }
};

inline UnpackInput ReadUnpackInput(Bytes input) {
    PrefixReader reader(input);
    UnpackInput result;
    const std::uint8_t choices = reader.Byte();
    result.noSizeHeader = Bit(choices, 0);
    result.bigEndian = Bit(choices, 1);
    result.givenTargetLength = Bit(choices, 2);
    result.targetLength = reader.Word();
    result.block = reader.Rest();
    return result;
}

inline ByteArray WriteUnpackInput(const UnpackInput& input) {
    return WithPrefix(
        {static_cast<std::uint8_t>((input.noSizeHeader ? 1U : 0U) | (input.bigEndian ? 2U : 0U) |
                                   (input.givenTargetLength ? 4U : 0U)),
         static_cast<std::uint8_t>(input.targetLength >> 8),
         static_cast<std::uint8_t>(input.targetLength)},
        input.block);
}

// ---- fuzz_roundtrip: [choices] [extra] [data ...]
// choices bit 0: no size header; bit 1: big-endian; bit 2: the last `extra` bytes of the data stay
// in Source but outside Size; bit 3: `extra` unrelated bytes follow the block when it is unpacked;
// bit 4: Source is the data repeated to `extra` bytes over the largest input a block holds.
struct RoundTripInput {
    bool noSizeHeader = false;
    bool bigEndian = true;
    bool bytesAfterSize = false;
    bool bytesAfterBlock = false;
    bool overTheLimit = false;
    std::uint8_t extra = 0;
    Bytes data;
};

inline RoundTripInput ReadRoundTripInput(Bytes input) {
    PrefixReader reader(input);
    RoundTripInput result;
    const std::uint8_t choices = reader.Byte();
    result.noSizeHeader = Bit(choices, 0);
    result.bigEndian = Bit(choices, 1);
    result.bytesAfterSize = Bit(choices, 2);
    result.bytesAfterBlock = Bit(choices, 3);
    result.overTheLimit = Bit(choices, 4);
    result.extra = reader.Byte();
    result.data = reader.Rest();
    return result;
}

inline ByteArray WriteRoundTripInput(const RoundTripInput& input) {
    return WithPrefix({static_cast<std::uint8_t>(
                           (input.noSizeHeader ? 1U : 0U) | (input.bigEndian ? 2U : 0U) |
                           (input.bytesAfterSize ? 4U : 0U) | (input.bytesAfterBlock ? 8U : 0U) |
                           (input.overTheLimit ? 16U : 0U)),
                       input.extra},
                      input.data);
}

// ---- fuzz_matchfinder: [alphabet] [data ...], data cut to MatchFinderMaxLength bytes.
// Each data byte is taken modulo the alphabet size (0 stands for all 256 values): small alphabets
// make long and overlapping repeats common.
inline constexpr std::size_t MatchFinderMaxLength = 512;

struct MatchFinderInput {
    std::uint8_t alphabet = 0;
    Bytes data;

    ByteArray Data() const {
        const Bytes kept = data.first(std::min(data.size(), MatchFinderMaxLength));
        ByteArray mapped(kept.begin(), kept.end());
        if (alphabet != 0) {
            for (std::uint8_t& byte : mapped) {
                byte = static_cast<std::uint8_t>(byte % alphabet);
            }
        }
        return mapped;
    }
};

inline MatchFinderInput ReadMatchFinderInput(Bytes input) {
    PrefixReader reader(input);
    MatchFinderInput result;
    result.alphabet = reader.Byte();
    result.data = reader.Rest();
    return result;
}

inline ByteArray WriteMatchFinderInput(const MatchFinderInput& input) {
    return WithPrefix({input.alphabet}, input.data);
}

// ---- fuzz_filter: [choices] [least size] [gap] [extra, 2 bytes] [payload ...]
// choices bit 0: big-endian header fields. The image is FilterImageLength + extra % 4096 bytes:
// the payload laid end to end, each copy followed by `gap` bytes of filler (all of it filler when
// the payload is empty). The filter looks for blocks of at least `least size` bytes (0 reads as
// 1).
inline constexpr std::size_t FilterImageLength = 128 * 1024;

struct FilterInput {
    bool bigEndian = true;
    std::uint8_t leastSize = 1;
    std::uint8_t gap = 0;
    std::uint32_t extra = 0;  // 0..65535
    Bytes payload;

    std::uint32_t MinSize() const { return leastSize == 0 ? 1u : leastSize; }
    std::size_t ImageLength() const { return FilterImageLength + extra % 4096; }
};

inline FilterInput ReadFilterInput(Bytes input) {
    PrefixReader reader(input);
    FilterInput result;
    result.bigEndian = Bit(reader.Byte(), 0);
    result.leastSize = reader.Byte();
    result.gap = reader.Byte();
    result.extra = reader.Word();
    result.payload = reader.Rest();
    return result;
}

inline ByteArray WriteFilterInput(const FilterInput& input) {
    return WithPrefix(
        {static_cast<std::uint8_t>(input.bigEndian ? 1U : 0U), input.leastSize, input.gap,
         static_cast<std::uint8_t>(input.extra >> 8), static_cast<std::uint8_t>(input.extra)},
        input.payload);
}

// ---- fuzz_number: the whole input is the text, with no prefix.

}  // namespace Fuzz
