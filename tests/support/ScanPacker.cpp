/*
 * Builds a block by asking TLZ::FindMatch at successive positions. Position, MatchLength and
 * MatchOffset in the codec carry state between calls, so Position is set before a search and the
 * result is used before the next one. PackByScan gathers literals and the bit stream in separate
 * buffers and joins them only at the end, because the literal area's size comes before both.
 */
#include "tests/support/ScanPacker.h"

#include <utility>

namespace Reference {

using LZSS::ByteArray;
using LZSS::TLZ;

ExhaustiveScan::ExhaustiveScan(ByteArray data) : data_(std::move(data)) {
    // The codec keeps a raw pointer, so data_ must outlive it and stay at this address.
    codec_.Unpacked = &data_;
    codec_.UnpackedSize = static_cast<std::uint32_t>(data_.size());
}

std::optional<LZSS::MatchCandidate> ExhaustiveScan::At(std::uint32_t p) {
    codec_.Position = p;
    if (!codec_.FindMatch()) {
        return std::nullopt;
    }
    return LZSS::MatchCandidate{codec_.MatchLength, codec_.MatchOffset};
}

namespace {

// Writes the low 16 bits of value as two bytes: 0x0105 becomes 01 05 big-endian and 05 01
// little-endian.
void AppendField(ByteArray& block, std::uint32_t value, bool bigEndian) {
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value);
    block.push_back(bigEndian ? high : low);
    block.push_back(bigEndian ? low : high);
}

}  // namespace

ByteArray PackByScan(ByteArray data, bool noSizeHeader, bool bigEndian) {
    TLZ codec;
    ByteArray bitStream;
    ByteArray literals;
    codec.Unpacked = &data;
    codec.Packed = &bitStream;
    codec.UnpackedSize = static_cast<std::uint32_t>(data.size());

    // Needs a successful FindMatch at the current Position. The length is stored less 2, so the
    // shortest match of 3 is written as 1.
    const auto emitMatch = [&] {
        codec.WriteOffset();
        codec.Position += codec.MatchLength;
        codec.WriteGamma(codec.MatchLength - 2);
    };
    // A literal run up to the next match or the end, then that match.
    const auto literalRunThenMatch = [&] {
        std::uint32_t run = 0;
        // The bound is tested first, so no search starts at the end of the data.
        while (codec.Position < codec.UnpackedSize && !codec.FindMatch()) {
            ++run;
            ++codec.Position;
        }
        literals.insert(literals.end(), data.begin() + (codec.Position - run),
                        data.begin() + codec.Position);
        codec.WriteGamma(run);
        // Being short of the end means the loop stopped on a match, whose length and offset are
        // still in the codec.
        if (codec.Position < codec.UnpackedSize) {
            emitMatch();
        }
    };

    literalRunThenMatch();
    while (codec.Position < codec.UnpackedSize) {
        if (codec.FindMatch()) {
            codec.WriteBit(1);
            emitMatch();
        } else {
            codec.WriteBit(0);
            literalRunThenMatch();
        }
    }
    codec.FlushBits();

    ByteArray block;
    if (!noSizeHeader) {
        AppendField(block, codec.UnpackedSize, bigEndian);
    }
    // The field counts its own two bytes: for "abcabc" the literals are "abc" and it holds 5, the
    // distance from its start to the bit stream.
    AppendField(block, static_cast<std::uint32_t>(literals.size()) + 2, bigEndian);
    block.insert(block.end(), literals.begin(), literals.end());
    // PackedIndex sets how much of the stream is taken, so FlushBits has to come first.
    block.insert(block.end(), bitStream.begin(), bitStream.begin() + codec.PackedIndex);
    return block;
}

}  // namespace Reference
