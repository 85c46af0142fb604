// TrigramBuckets: a counting sort of the positions by bucket, then the scan over one bucket.
#include "codec/TrigramBuckets.h"

#include "codec/ByteCount.h"
#include "codec/CommonPrefix.h"
#include "korvane/LZSS.h"

#include <algorithm>
#include <string>

namespace LZSS {

namespace {

// Positions and counts fit 16 bits: a block has at most 65535 bytes, so at most 65533 positions
// with three bytes after them.
constexpr std::size_t MaxBucketedSize = MaxUnpackedSize;

std::size_t RoomFor(std::size_t buckets, std::size_t capacity) {
    return (buckets + 1 + capacity) * sizeof(std::uint16_t);
}

}  // namespace

TrigramBuckets::TrigramBuckets(std::size_t capacity)
    : capacity_(std::min(capacity, MaxBucketedSize)),
      memory_(RoomFor(Buckets, capacity_)),
      bucketStart_(reinterpret_cast<std::uint16_t*>(memory_.Data())),
      positions_(bucketStart_ + Buckets + 1) {}

void TrigramBuckets::Fill(std::span<const std::uint8_t> data) {
    if (data.size() > capacity_) {
        throw LimitError("These trigram buckets cover " + ByteCount(capacity_) + ", not " +
                         std::to_string(data.size()));
    }
    data_ = data;
    looked_ = 0;
    const auto starts = static_cast<std::uint32_t>(data.size() >= 3 ? data.size() - 2 : 0);
    // Counts first, then each bucket's end; placing the positions from the last down moves every
    // end to its bucket's start and leaves each bucket in increasing order.
    std::fill_n(bucketStart_, Buckets + 1, std::uint16_t{0});
    for (std::uint32_t p = 0; p < starts; ++p) {
        ++bucketStart_[BucketOf(TrigramAt(p))];
    }
    std::uint32_t end = 0;
    for (std::size_t b = 0; b < Buckets; ++b) {
        end += bucketStart_[b];
        bucketStart_[b] = static_cast<std::uint16_t>(end);
    }
    bucketStart_[Buckets] = static_cast<std::uint16_t>(end);
    for (std::uint32_t p = starts; p-- > 0;) {
        positions_[--bucketStart_[BucketOf(TrigramAt(p))]] = static_cast<std::uint16_t>(p);
    }
}

MatchCandidate TrigramBuckets::LongestAt(std::uint32_t p) {
    const auto n = static_cast<std::uint32_t>(data_.size());
    if (p + MinMatchLength > n) {
        return {};
    }
    const std::uint32_t bucket = BucketOf(TrigramAt(p));
    const std::uint32_t end = bucketStart_[bucket + 1];
    MatchCandidate best{MinMatchLength - 1, 0};  // a start must share more to count
    std::uint32_t k = bucketStart_[bucket];
    for (; k < end && positions_[k] < p; ++k) {
        const std::uint32_t i = positions_[k];
        // Sharing more than the best means matching at its length first; p + best.length < n
        // holds until a match reaches the end, after which nothing is longer.
        if (data_[i + best.length] != data_[p + best.length]) {
            continue;
        }
        const std::uint32_t shared = CommonPrefix(data_, i, p, 0);
        if (shared > best.length) {
            best = {shared, i};
            if (p + shared == n) {
                ++k;
                break;
            }
        }
    }
    looked_ += k - bucketStart_[bucket];
    return best.length >= MinMatchLength ? best : MatchCandidate{};
}

}  // namespace LZSS
