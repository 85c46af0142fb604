// --align auto: the alignment that the blocks a scan found at every offset share.
//
// Blocks an image holds start at one alignment (a sector, a word, a 16-byte slot); what passes for
// a block by chance falls anywhere. So the hits at the alignment far outnumber what chance puts
// there, and those off it are mostly chance. Of the candidates (the powers of two from 2 to
// 65536, and 2352, a CD's raw sector), the one taken is the largest at which at least
// AutoAlignLeastHits hits lie and whose share holds: its hits, less those that chance puts there
// (the hits off it, spread evenly over its other places), are at least half of all hits and at
// least 90% of the most that any candidate gives so. Where none is, the alignment is 1: every hit
// is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Commands {

// Fewer hits than this at an alignment are too few to tell it from chance.
inline constexpr std::size_t AutoAlignLeastHits = 8;

struct AlignmentChoice {
    std::uint64_t align = 1;
    std::size_t hits = 0;          // the hits chosen among
    std::size_t offAlignment = 0;  // the hits off it, left out

    bool operator==(const AlignmentChoice&) const = default;
};

// The alignment of hits (their offsets, in any order), as above.
AlignmentChoice ChooseAlignment(std::span<const std::uint64_t> hits);

}  // namespace Commands
