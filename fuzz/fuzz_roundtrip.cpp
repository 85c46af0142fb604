// fuzz_roundtrip: packs the input's data with Compress and with CompressBest, in the variant and
// byte order its first bytes choose, and unpacks both blocks. Each block must unpack to the data,
// the unpacker must fetch exactly the block's bit stream, CompressBest's block must be no longer
// than Compress's nor than the data stored as literals, and LimitError may come only for data
// whose block can be over the format's limits, leaving Target as it was.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/Untouched.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

using Fuzz::Require;
using LZSS::ByteArray;
using LZSS::TLZ;

using PackOperation = std::uint32_t (TLZ::*)(ByteArray&, ByteArray&, std::uint32_t, bool, bool);

std::uint32_t HeaderLength(const Fuzz::RoundTripInput& input) {
    return input.noSizeHeader ? LZSS::NoSizeHeaderLength : LZSS::SizeHeaderLength;
}

// The block that holds all n bytes as one literal run: a valid block for any data, so the
// shortest block is never longer.
std::uint32_t AllLiteralsLength(std::uint32_t n, std::uint32_t headerLength) {
    const std::uint32_t significantBits =
        n == 0 ? 1 : static_cast<std::uint32_t>(std::bit_width(n));
    const std::uint32_t gammaBits = 2 * significantBits - 1;
    return headerLength + n + (gammaBits + 7) / 8;
}

// An upper bound of the greedy block's length for n bytes of data. A match of m >= 3 bytes costs at
// most 16 offset bits, 2*log2(m - 2) + 1 gamma bits and a flag: at least 6 bits less than its bytes
// as literals. A run of r literals adds a gamma code of 2*floor(log2 r) + 1 bits, and every run but
// the last is followed by a match, so a run adds at most 2*floor(log2 r) - 5 bits net, which is at
// most 3r/16 (the worst is r = 16). The bit stream and literal area thus stay under
// n + 3n/128 + 2 bytes.
std::uint32_t GreedyLengthBound(std::uint32_t n, std::uint32_t headerLength) {
    return headerLength + n + n / 32 + 3;
}

struct Limits {
    bool greedyMayBeOver;
    bool bestMayBeOver;
};

Limits LimitsFor(std::uint32_t n, std::uint32_t headerLength) {
    const bool tooManyLiterals = n > LZSS::MaxLiteralCount;
    return {tooManyLiterals || GreedyLengthBound(n, headerLength) > LZSS::MaxPackedLength,
            tooManyLiterals || AllLiteralsLength(n, headerLength) > LZSS::MaxPackedLength};
}

// The block, or nothing when the packer refused the data with a LimitError.
std::optional<ByteArray> Pack(PackOperation pack, ByteArray& source, std::uint32_t size,
                              const Fuzz::RoundTripInput& input, bool mayBeOverLimits) {
    const ByteArray before{0x5A, 0xA5};
    ByteArray target = before;
    TLZ lz;
    try {
        const std::uint32_t length =
            (lz.*pack)(source, target, size, input.noSizeHeader, input.bigEndian);
        Require(length == target.size(), "Target is not resized to the block's length");
        return target;
    } catch (const LZSS::LimitError&) {
        Require(mayBeOverLimits, "LimitError for data whose block is within the limits");
        Require(target == before, "LimitError after writing to Target");
        return std::nullopt;
    }
}

void RequireUnpacksTo(const ByteArray& block, Fuzz::Bytes data, const Fuzz::RoundTripInput& input) {
    ByteArray source = block;
    if (input.bytesAfterBlock) {
        source.insert(source.end(), input.extra, 0xC3);
    }
    ByteArray target =
        Fuzz::UntouchedTarget(input.noSizeHeader ? data.size() : LZSS::MaxUnpackedSize);
    TLZ lz;
    const std::uint32_t result = lz.Decompress(source, target, input.noSizeHeader, input.bigEndian);

    Require(std::equal(data.begin(), data.end(), target.begin()), "unpacks to other bytes");
    Require(Fuzz::UntouchedFrom(target, data.size()), "unpacking wrote past the data");
    // The packer writes no bit-stream byte that the unpacker does not need; the unpacker fetches
    // whole two-byte units, so it ends at the block's end or one byte after it. Empty data reads
    // nothing after the header, whose stream offset points at the bit stream's one byte.
    const auto length = static_cast<std::uint32_t>(block.size());
    if (data.empty()) {
        Require(result == length - 1, "empty data: something was read after the header");
    } else {
        Require(result == length || result == length + 1,
                "the unpacker did not end at the end of the block's bit stream");
    }
}

// Source: the data alone, the data with bytes after Size, or the data repeated past the limit.
ByteArray SourceFor(const Fuzz::RoundTripInput& input) {
    if (!input.overTheLimit || input.data.empty()) {
        return ByteArray(input.data.begin(), input.data.end());
    }
    ByteArray source;
    const std::size_t length = LZSS::MaxUnpackedSize + 1 + input.extra;
    source.reserve(length);
    while (source.size() < length) {
        const std::size_t take = std::min(input.data.size(), length - source.size());
        source.insert(source.end(), input.data.begin(),
                      input.data.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::RoundTripInput input = Fuzz::ReadRoundTripInput(Fuzz::Bytes(data, size));
    ByteArray source = SourceFor(input);
    const std::size_t outside = input.bytesAfterSize && !input.overTheLimit
                                    ? std::min<std::size_t>(input.extra, source.size())
                                    : 0;
    const auto packSize = static_cast<std::uint32_t>(source.size() - outside);
    const Fuzz::Bytes packed = Fuzz::Bytes(source).first(packSize);

    const Limits limits = LimitsFor(packSize, HeaderLength(input));
    const std::optional<ByteArray> greedy =
        Pack(&TLZ::Compress, source, packSize, input, limits.greedyMayBeOver);
    const std::optional<ByteArray> best =
        Pack(&TLZ::CompressBest, source, packSize, input, limits.bestMayBeOver);
    if (packSize > LZSS::MaxUnpackedSize) {
        Require(!greedy && !best, "data over the largest block size was packed");
    }
    if (greedy) {
        RequireUnpacksTo(*greedy, packed, input);
    }
    if (best) {
        RequireUnpacksTo(*best, packed, input);
        Require(best->size() <= AllLiteralsLength(packSize, HeaderLength(input)),
                "CompressBest longer than storing the data as literals");
    }
    if (greedy && best) {
        Require(best->size() <= greedy->size(), "CompressBest longer than Compress");
    }
    return 0;
}
