// Where rebuild puts the blocks that no longer fit their rooms: into free space, the largest
// first, each into the smallest free space that holds it. Pure arithmetic over lengths and
// offsets, apart from the image, so that it can be compared with an exhaustive search; its time
// grows with (ranges + requests) log ranges for each kind of request (the rules and the reach of
// its pointers), not with their product.
#pragma once

#include "commands/rebuild/OffsetRules.h"
#include "commands/rebuild/Rebuild.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace Commands {

// A block to be placed: its length, the rules its offset must follow, and the lowest and highest
// offsets its pointers can hold.
struct SpaceRequest {
    std::uint64_t length = 0;
    std::vector<OffsetRule> rules;
    std::uint64_t lowestStart = 0;
    std::uint64_t highestStart = std::numeric_limits<std::uint64_t>::max();
};

// Where each request goes in the free ranges (sorted, not overlapping), in the requests' order;
// nothing for a request that fits nowhere or whose rules allow no common offset. Within a range
// the blocks follow one another, each at its first allowed offset after the one before.
//
// The largest requests are placed first, each into the range with the least space left that
// holds it (the lowest such range on ties). When that leaves a request out and there are at most
// ExhaustiveRequests of them, each of which fits some range on its own, assignments of requests
// to ranges are tried (largest first within each range) before a request is refused, so that the
// order alone rarely refuses a small set of blocks that has a placement; that search gives up
// after ExhaustiveProbes looks at a range.
inline constexpr std::size_t ExhaustiveRequests = 12;
inline constexpr std::size_t ExhaustiveProbes = std::size_t{1} << 22;
std::vector<std::optional<std::uint64_t>> PlaceInFreeSpace(
    const std::vector<SpaceRequest>& requests, const std::vector<FreeRange>& ranges);

// Where each request would go if it were the only one (the range with the least space that holds
// it, as above); nothing where it fits nowhere.
std::vector<std::optional<std::uint64_t>> WhereEachFitsAlone(
    const std::vector<SpaceRequest>& requests, const std::vector<FreeRange>& ranges);

}  // namespace Commands
