// The greedy packer's first match finder: the exhaustive scan, looking only where a match can be.
#pragma once

#include "codec/MatchIndex.h"
#include "codec/ScratchMemory.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace LZSS {

// A match of 3 bytes or more at p starts at an earlier position whose first three bytes are p's.
// The buckets hold every position of the input by a 16-bit hash of its first three bytes, each
// bucket in increasing order, so the scan at p can try just the earlier positions of p's bucket,
// lowest first, and keep a start only when it shares more bytes than the best so far: the
// exhaustive scan's answer (longest, lowest start among equals, overlap allowed, never past the
// end) for every match of at least 3 bytes, at a cost of the earlier positions sharing p's hash.
// That is little on most data, where a three-byte prefix recurs a few times, and a lot where it
// recurs all the time (two-symbol noise shares its eight prefixes among all positions): Looked()
// counts the positions tried, so that a caller can hand over to the match index in time.
class TrigramBuckets {
public:
    // Room for inputs of up to capacity bytes, made and touched once.
    explicit TrigramBuckets(std::size_t capacity);

    // Sorts the positions of data into their buckets; data must stay as it is while this is
    // asked. Throws LimitError for data over the capacity.
    void Fill(std::span<const std::uint8_t> data);

    // The scan's longest earlier match at p when it has at least 3 bytes; length 0 otherwise.
    MatchCandidate LongestAt(std::uint32_t p);

    // Earlier positions tried since Fill.
    std::uint64_t Looked() const noexcept { return looked_; }

private:
    static constexpr std::size_t Buckets = 65536;

    static std::uint32_t BucketOf(std::uint32_t trigram) noexcept {
        return (trigram * 2654435761u) >> 16;  // Knuth's multiplicative hash, its high 16 bits
    }
    std::uint32_t TrigramAt(std::uint32_t p) const noexcept {
        return std::uint32_t{data_[p]} | std::uint32_t{data_[p + 1]} << 8 |
               std::uint32_t{data_[p + 2]} << 16;
    }

    std::size_t capacity_;
    ScratchMemory memory_;
    std::uint16_t* bucketStart_;  // Buckets + 1: bucket b holds positions_[start[b], start[b + 1])
    std::uint16_t* positions_;
    std::span<const std::uint8_t> data_;
    std::uint64_t looked_ = 0;
};

}  // namespace LZSS
