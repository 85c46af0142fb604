// The packer as the block format defines it, driven by the exhaustive scan: TLZ::FindMatch with
// no index behind it. The reference that the match index and the packers are checked against,
// and the baseline the benchmarks measure the index's speed-up by. Quadratic: keep inputs small.
#pragma once

#include "codec/MatchIndex.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <cstdint>
#include <optional>

namespace Reference {

// The scan's answer at every position of one input.
class ExhaustiveScan {
public:
    explicit ExhaustiveScan(LZSS::ByteArray data);
    ExhaustiveScan(const ExhaustiveScan&) = delete;  // the codec points into data_
    ExhaustiveScan& operator=(const ExhaustiveScan&) = delete;

    // The longest earlier match at p of at least 3 bytes (lowest start among equals), or nothing.
    std::optional<LZSS::MatchCandidate> At(std::uint32_t p);

private:
    LZSS::ByteArray data_;
    LZSS::TLZ codec_;
};

// The greedy packer step by step: a literal run until the scan finds a match, the match at the
// length found, a flag bit between tokens after a match; then header, literal area, bit stream.
LZSS::ByteArray PackByScan(LZSS::ByteArray data, bool noSizeHeader, bool bigEndian);

}  // namespace Reference
