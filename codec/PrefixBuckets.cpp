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

std::size_t RoomFor(std::size_t buckets, std::size_t capacity) {
    return (buckets + 1 + capacity) * sizeof(std::uint16_t);
}

}  // namespace

PrefixBuckets::PrefixBuckets(std::size_t capacity)
    : capacity_(std::min(capacity, MaxBucketedSize)),
      memory_(RoomFor(Buckets, capacity_)),
      bucketStart_(reinterpret_cast<std::uint16_t*>(memory_.Data())),
      positions_(bucketStart_ + Buckets + 1) {}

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
    // Counts first, then each bucket's end; placing the positions from the last down moves every
    // end to its bucket's start and leaves each bucket in increasing order.
    std::fill_n(bucketStart_, Buckets + 1, std::uint16_t{0});
    for (std::uint32_t p = 0; p < keys; ++p) {
        ++bucketStart_[BucketAt(p)];
    }
    std::uint32_t end = 0;
    for (std::size_t b = 0; b < Buckets; ++b) {
        end += bucketStart_[b];
        bucketStart_[b] = static_cast<std::uint16_t>(end);
    }
    bucketStart_[Buckets] = static_cast<std::uint16_t>(end);
    for (std::uint32_t p = keys; p-- > 0;) {
        positions_[--bucketStart_[BucketAt(p)]] = static_cast<std::uint16_t>(p);
    }
}

MatchCandidate PrefixBuckets::LongestAt(std::uint32_t p) {
    const auto n = static_cast<std::uint32_t>(data_.size());
    if (p + keyLength_ > n) {
        return {};
    }
    const std::uint8_t* data = data_.data();
    const std::uint16_t* positions = positions_;
    const std::uint32_t bucket = BucketAt(p);
    const std::uint32_t first = bucketStart_[bucket];
    const std::uint32_t end = bucketStart_[bucket + 1];
    MatchCandidate best{keyLength_ - 1, 0};  // a start must share more to count
    std::uint32_t k = first;
    for (; k < end && positions[k] < p; ++k) {
        const std::uint32_t i = positions[k];
        // Sharing more than the best means matching at its length first; p + best.length < n
        // holds until a match reaches the end, after which nothing is longer.
        if (data[i + best.length] != data[p + best.length]) {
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
    looked_ += k - first;
    return best.length >= keyLength_ ? best : MatchCandidate{};
}

}  // namespace LZSS
