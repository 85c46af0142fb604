// PrefixBuckets: a counting sort of the positions by bucket, then the scan over one bucket.
#include "codec/PrefixBuckets.h"

#include "codec/ByteCount.h"
#include "codec/CommonPrefix.h"
#include "korvane/LZSS.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace LZSS {

namespace {

// Positions and counts fit 16 bits: a block has at most 65535 bytes.
constexpr std::size_t MaxBucketedSize = MaxUnpackedSize;

}  // namespace

PrefixBuckets::PrefixBuckets(std::size_t capacity)
    : capacity_(std::min(capacity, MaxBucketedSize)), memory_(Lay(ScratchCarver(nullptr))) {
    Lay(ScratchCarver(memory_.Data()));
}

std::size_t PrefixBuckets::Lay(ScratchCarver carver) {
    bucketStart_ = carver.Take<std::uint16_t>(Buckets);
    positions_ = carver.Take<std::uint16_t>(capacity_);
    nextPlace_ = carver.Take<std::uint16_t>(Buckets);
    bucketOf_ = carver.Take<std::uint16_t>(capacity_);
    mates_ = carver.Take<Mates>(capacity_);
    return carver.Used();
}

inline std::uint32_t PrefixBuckets::BucketAt(std::uint32_t p) const noexcept {
    // The key's bytes in one or two words, the rest masked off; multiplicative hashing, the high
    // 16 bits. A load of fixed size is a move; only the last positions take fewer bytes.
    const std::uint8_t* from = data_.data() + p;
    const std::size_t left = data_.size() - p;
    std::uint64_t first = 0;
    if (left >= sizeof(first)) {
        std::memcpy(&first, from, sizeof(first));
    } else {
        std::memcpy(&first, from, left);
    }
    std::uint64_t hash = (first & keyMask_[0]) * 0x9E3779B97F4A7C15u;
    if (keyLength_ > 8) {
        std::uint64_t second = 0;  // a key this long has its bytes there
        std::memcpy(&second, from + 8, std::min<std::size_t>(sizeof(second), left - 8));
        hash ^= (second & keyMask_[1]) * 0xC2B2AE3D27D4EB4Fu;
    }
    return static_cast<std::uint32_t>(hash >> 48);
}

void PrefixBuckets::Fill(std::span<const std::uint8_t> data, std::uint32_t keyLength) {
    if (data.size() > capacity_) {
        throw LimitError("These prefix buckets cover " + ByteCount(capacity_) + ", not " +
                         std::to_string(data.size()));
    }
    data_ = data;
    keyLength_ = std::clamp(keyLength, MinMatchLength, MaxKeyLength);
    std::array<std::uint8_t, 16> keyBytes{};
    std::fill_n(keyBytes.begin(), keyLength_, std::uint8_t{0xFF});
    std::memcpy(keyMask_.data(), keyBytes.data(), keyBytes.size());
    looked_ = 0;
    const auto keys =
        static_cast<std::uint32_t>(data.size() >= keyLength_ ? data.size() - keyLength_ + 1 : 0);
    // Counts first, then each bucket's start; placing the positions in increasing order leaves
    // each bucket in that order, and tells each position where its bucket and its own place are.
    std::fill_n(bucketStart_, Buckets, std::uint16_t{0});
    for (std::uint32_t p = 0; p < keys; ++p) {
        bucketOf_[p] = static_cast<std::uint16_t>(BucketAt(p));
        ++bucketStart_[bucketOf_[p]];
    }
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < Buckets; ++b) {
        const std::uint32_t count = bucketStart_[b];
        bucketStart_[b] = static_cast<std::uint16_t>(start);
        nextPlace_[b] = static_cast<std::uint16_t>(start);
        start += count;
    }
    for (std::uint32_t p = 0; p < keys; ++p) {
        const std::uint32_t bucket = bucketOf_[p];
        const std::uint16_t self = nextPlace_[bucket]++;
        positions_[self] = static_cast<std::uint16_t>(p);
        mates_[p] = {bucketStart_[bucket], self};
    }
}

MatchCandidate PrefixBuckets::LongestAt(std::uint32_t p, std::uint32_t longestPossible) {
    const auto n = static_cast<std::uint32_t>(data_.size());
    if (p + keyLength_ > n) {
        return {};
    }
    const std::uint8_t* data = data_.data();
    const std::uint16_t* positions = positions_;
    const Mates mates = mates_[p];
    const std::uint32_t first = mates.first;
    const std::uint32_t enough = std::min(n - p, longestPossible);
    MatchCandidate best{keyLength_ - 1, 0};  // a start must share more to count
    std::uint32_t k = first;
    for (; k < mates.self; ++k) {
        const std::uint32_t i = positions[k];
        // Sharing more than the best means matching at its length first; p + best.length < n
        // holds until a match reaches the end, after which nothing is longer.
        if (data[i + best.length] != data[p + best.length]) {
            continue;
        }
        const std::uint32_t shared = CommonPrefix(data_, i, p, 0);
        if (shared > best.length) {
            best = {shared, i};
            if (shared >= enough) {  // at the end of the data, or as long as any can be
                ++k;
                break;
            }
        }
    }
    looked_ += k - first;
    return best.length >= keyLength_ ? best : MatchCandidate{};
}

}  // namespace LZSS
