#include "commands/rebuild/Placement.h"

#include <algorithm>
#include <numeric>

namespace Commands {

std::optional<std::uint64_t> FirstAllowed(const std::vector<OffsetRule>& rules, std::uint64_t at,
                                          std::uint64_t end) {
    // Each rule steps the offset up to its next allowed one; when no step moves it, every rule
    // allows it. The units' least common multiple bounds the steps.
    for (std::uint64_t candidate = at; candidate < end;) {
        std::uint64_t next = candidate;
        for (const OffsetRule& rule : rules) {
            const auto from = static_cast<std::int64_t>(next) - rule.base;
            const auto unit = static_cast<std::int64_t>(rule.unit);
            const std::int64_t remainder = ((from % unit) + unit) % unit;
            if (remainder != 0) {
                next += static_cast<std::uint64_t>(unit - remainder);
            }
        }
        if (next == candidate) {
            return candidate;
        }
        candidate = next;
    }
    return std::nullopt;
}

namespace {

// The free ranges as blocks fill them: each range's first byte not taken yet.
class FreeSpace {
public:
    explicit FreeSpace(const std::vector<FreeRange>& ranges) : ranges_(ranges) {
        std::transform(ranges.begin(), ranges.end(), std::back_inserter(next_),
                       [](const FreeRange& range) { return range.start; });
    }

    std::size_t Count() const { return ranges_.size(); }

    // Where request goes in range r now, if it fits there.
    std::optional<std::uint64_t> FitIn(std::size_t r, const SpaceRequest& request) const {
        const std::optional<std::uint64_t> at =
            FirstAllowed(request.rules, std::max(next_[r], request.lowestStart), ranges_[r].end);
        if (!at || *at > request.highestStart || ranges_[r].end - *at < request.length) {
            return std::nullopt;
        }
        return at;
    }

    std::uint64_t Left(std::size_t r) const { return ranges_[r].end - next_[r]; }
    std::uint64_t Next(std::size_t r) const { return next_[r]; }
    void SetNext(std::size_t r, std::uint64_t next) { next_[r] = next; }

    std::uint64_t TotalLeft() const {
        std::uint64_t total = 0;
        for (std::size_t r = 0; r < Count(); ++r) {
            total += Left(r);
        }
        return total;
    }

private:
    const std::vector<FreeRange>& ranges_;
    std::vector<std::uint64_t> next_;
};

// Largest first, each into the range with the least space left that holds it.
std::vector<std::optional<std::uint64_t>> BestFitLargestFirst(
    const std::vector<SpaceRequest>& requests, const std::vector<std::size_t>& order,
    FreeSpace space) {
    std::vector<std::optional<std::uint64_t>> placed(requests.size());
    for (const std::size_t i : order) {
        std::optional<std::size_t> best;
        for (std::size_t r = 0; r < space.Count(); ++r) {
            if (space.FitIn(r, requests[i]) && (!best || space.Left(r) < space.Left(*best))) {
                best = r;
            }
        }
        if (best) {
            placed[i] = space.FitIn(*best, requests[i]);
            space.SetNext(*best, *placed[i] + requests[i].length);
        }
    }
    return placed;
}

// Every assignment of the requests, in order, to ranges that hold them, depth first, until one
// places them all or the steps run out.
class ExhaustiveSearch {
public:
    ExhaustiveSearch(const std::vector<SpaceRequest>& requests,
                     const std::vector<std::size_t>& order, FreeSpace space)
        : requests_(requests), order_(order), space_(std::move(space)), placed_(requests.size()) {
        for (const SpaceRequest& request : requests) {
            remaining_ += request.length;
        }
    }

    bool Run() { return Place(0); }
    const std::vector<std::optional<std::uint64_t>>& Placed() const { return placed_; }

private:
    // Enough for a dozen blocks among many ranges; a search that needs more gives up and leaves
    // the best-fit placement.
    static constexpr std::size_t MostSteps = std::size_t{1} << 20;

    bool Place(std::size_t k) {
        if (k == order_.size()) {
            return true;
        }
        if (++steps_ > MostSteps || space_.TotalLeft() < remaining_) {
            return false;
        }
        const std::size_t i = order_[k];
        const SpaceRequest& request = requests_[i];
        for (std::size_t r = 0; r < space_.Count(); ++r) {
            const std::optional<std::uint64_t> at = space_.FitIn(r, request);
            if (!at) {
                continue;
            }
            const std::uint64_t before = space_.Next(r);
            space_.SetNext(r, *at + request.length);
            remaining_ -= request.length;
            placed_[i] = at;
            if (Place(k + 1)) {
                return true;
            }
            placed_[i].reset();
            remaining_ += request.length;
            space_.SetNext(r, before);
        }
        return false;
    }

    const std::vector<SpaceRequest>& requests_;
    const std::vector<std::size_t>& order_;
    FreeSpace space_;
    std::vector<std::optional<std::uint64_t>> placed_;
    std::uint64_t remaining_ = 0;
    std::size_t steps_ = 0;
};

}  // namespace

std::vector<std::optional<std::uint64_t>> PlaceInFreeSpace(
    const std::vector<SpaceRequest>& requests, const std::vector<FreeRange>& ranges) {
    std::vector<std::size_t> order(requests.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return requests[a].length > requests[b].length;
    });
    std::vector<std::optional<std::uint64_t>> placed =
        BestFitLargestFirst(requests, order, FreeSpace(ranges));
    const bool allPlaced =
        std::all_of(placed.begin(), placed.end(), [](const auto& at) { return at.has_value(); });
    if (!allPlaced && requests.size() <= ExhaustiveRequests) {
        ExhaustiveSearch search(requests, order, FreeSpace(ranges));
        if (search.Run()) {
            return search.Placed();
        }
    }
    return placed;
}

}  // namespace Commands
