// The greedy packer's first match finder: the exhaustive scan, looking only where a match can be.
#pragma once

#include "codec/MatchIndex.h"
#include "codec/ScratchMemory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace LZSS {

// A match of k bytes or more at p starts at an earlier position whose first k bytes are p's.
// Prefix buckets hold every position of the input that has k bytes after it, by a 16-bit hash of
// those k bytes, each bucket in increasing order; the scan at p tries just the earlier positions
// of p's bucket, lowest first, and keeps a start only when it shares more bytes than the best so
// far. So it finds the exhaustive scan's answer (longest, lowest start among equals, overlap
// allowed, never past the end) whenever that answer has at least k bytes, at the cost of the
// earlier positions in p's bucket: little where k-byte strings recur a few times, a lot where they
// recur everywhere. Each position keeps where its bucket begins and where it stands in it, so a
// scan reads the earlier positions straight from there, with no hash and no bound to test.
// Looked() counts the positions tried, so that a caller can hand over to the match index in time.
class PrefixBuckets {
public:
    // The longest prefix a bucket can be keyed by.
    static constexpr std::uint32_t MaxKeyLength = 16;

    // Room for inputs of up to capacity bytes, made and touched once.
    explicit PrefixBuckets(std::size_t capacity);

    // Sorts the positions of data into buckets by their first keyLength bytes (3 to
    // MaxKeyLength); data must stay as it is while this is asked. Throws LimitError for data over
    // the capacity.
    void Fill(std::span<const std::uint8_t> data, std::uint32_t keyLength);

    // The scan's longest earlier match at p when it has at least the key's length; length 0
    // otherwise.
    MatchCandidate LongestAt(std::uint32_t p) {
        return LongestAt(p, std::numeric_limits<std::uint32_t>::max());
    }
    // The same for a caller that knows no match at p is longer than longestPossible: the scan
    // stops at the first start that shares as much.
    MatchCandidate LongestAt(std::uint32_t p, std::uint32_t longestPossible);

    // Earlier positions tried since Fill.
    std::uint64_t Looked() const noexcept { return looked_; }

private:
    static constexpr std::size_t Buckets = 65536;

    // Where a position's earlier bucket mates lie in positions_: from `first` up to its own place.
    struct Mates {
        std::uint16_t first;
        std::uint16_t self;
    };

    std::uint32_t BucketAt(std::uint32_t p) const noexcept;
    std::size_t Lay(ScratchCarver carver);

    std::size_t capacity_;
    std::uint16_t* positions_ = nullptr;    // by bucket, increasing within each
    std::uint16_t* bucketStart_ = nullptr;  // where each bucket's positions begin
    std::uint16_t* nextPlace_ = nullptr;    // by bucket, while Fill places positions
    std::uint16_t* bucketOf_ = nullptr;     // by position, while Fill places positions
    Mates* mates_ = nullptr;                // by position
    ScratchMemory memory_;                  // last: made after the arrays are counted
    std::span<const std::uint8_t> data_;
    std::uint32_t keyLength_ = 3;
    std::array<std::uint64_t, 2> keyMask_{};  // the key's bytes of the 16 at a position
    std::uint64_t looked_ = 0;
};

}  // namespace LZSS
