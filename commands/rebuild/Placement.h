// Where rebuild puts the blocks that no longer fit their rooms: into free space, the largest
// first, each into the smallest free space that holds it. Pure arithmetic over lengths and
// offsets, apart from the image, so that it can be compared with an exhaustive search.
#pragma once

#include "commands/rebuild/Rebuild.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace Commands {

// An offset is allowed when it less base is a multiple of unit: a pointer counting in sectors
// from base, or --align (base 0).
struct OffsetRule {
    std::int64_t base = 0;
    std::uint64_t unit = 1;
    bool operator==(const OffsetRule&) const = default;
};

// A block to be placed: its length, the rules its offset must follow, and the lowest and highest
// offsets its pointers can hold.
struct SpaceRequest {
    std::uint64_t length = 0;
    std::vector<OffsetRule> rules;
    std::uint64_t lowestStart = 0;
    std::uint64_t highestStart = std::numeric_limits<std::uint64_t>::max();
};

// The first offset from at on, below end, that every rule allows; or nothing.
std::optional<std::uint64_t> FirstAllowed(const std::vector<OffsetRule>& rules, std::uint64_t at,
                                          std::uint64_t end);

// Where each request goes in the free ranges (sorted, not overlapping), in the requests' order;
// nothing for a request that fits nowhere. Within a range the blocks follow one another, each at
// its first allowed offset after the one before.
//
// The largest requests are placed first, each into the range with the least space left that
// holds it (the lowest such range on ties). When that leaves a request out and there are at most
// ExhaustiveRequests of them, every assignment of requests to ranges is tried (largest first
// within each range) before a request is refused, so that the order alone never refuses a small
// set of blocks that has a placement.
inline constexpr std::size_t ExhaustiveRequests = 12;
std::vector<std::optional<std::uint64_t>> PlaceInFreeSpace(
    const std::vector<SpaceRequest>& requests, const std::vector<FreeRange>& ranges);

}  // namespace Commands
