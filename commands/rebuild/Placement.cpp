#include "commands/rebuild/Placement.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

namespace Commands {

namespace {

// What decides where a request may start in a range: the offsets its rules allow together and
// the reach of its pointers. Requests alike share one order of the ranges.
struct RequestKind {
    AllowedOffsets allowed;
    std::uint64_t lowestStart = 0;
    std::uint64_t highestStart = 0;
    auto operator<=>(const RequestKind&) const = default;
};

// Each request's kind; nothing for one whose rules allow no common offset.
std::vector<std::optional<RequestKind>> KindsOf(const std::vector<SpaceRequest>& requests) {
    std::vector<std::optional<RequestKind>> kinds;
    for (const SpaceRequest& request : requests) {
        const CombinedRules combined = Combine(request.rules);
        kinds.push_back(combined.allowed
                            ? std::optional(RequestKind{*combined.allowed, request.lowestStart,
                                                        request.highestStart})
                            : std::nullopt);
    }
    return kinds;
}

// The free ranges as blocks fill them: each range's first byte not taken yet.
class FreeSpace {
public:
    explicit FreeSpace(const std::vector<FreeRange>& ranges) : ranges_(ranges) {
        for (const FreeRange& range : ranges) {
            next_.push_back(range.start);
            totalLeft_ += range.end - range.start;
        }
    }

    std::size_t Count() const { return ranges_.size(); }

    // Where a request of kind starts in range r now: its first allowed offset within its
    // pointers' reach; nothing when there is none before the range's end.
    std::optional<std::uint64_t> StartIn(std::size_t r, const RequestKind& kind) const {
        const std::optional<std::uint64_t> at =
            kind.allowed.First(std::max(next_[r], kind.lowestStart), ranges_[r].end);
        if (!at || *at > kind.highestStart) {
            return std::nullopt;
        }
        return at;
    }

    // The bytes a request of kind has in range r from where it starts.
    std::uint64_t RoomIn(std::size_t r, const RequestKind& kind) const {
        const std::optional<std::uint64_t> at = StartIn(r, kind);
        return at ? ranges_[r].end - *at : 0;
    }

    std::uint64_t Left(std::size_t r) const { return ranges_[r].end - next_[r]; }
    std::uint64_t Next(std::size_t r) const { return next_[r]; }
    std::uint64_t TotalLeft() const { return totalLeft_; }

    void SetNext(std::size_t r, std::uint64_t next) {
        totalLeft_ += Left(r);
        next_[r] = next;
        totalLeft_ -= Left(r);
    }

private:
    const std::vector<FreeRange>& ranges_;
    std::vector<std::uint64_t> next_;
    std::uint64_t totalLeft_ = 0;
};

// Finds, for a request, the range with the least space left among those that hold it (the lowest
// on ties), in logarithmic time for each distinct room near the answer. For each kind of request,
// the ranges are kept ordered by the room they hold for it, then by their space left, then by
// their place: every range from the first with room for the request on holds it, and since no
// range has less space left than room, the search stops at the first room above the least space
// left found.
class BestFit {
public:
    explicit BestFit(FreeSpace& space) : space_(space) {}

    std::optional<std::size_t> Choose(const RequestKind& kind, std::uint64_t length) {
        const Order& order = OrderFor(kind);
        std::optional<Key> best;
        for (auto it = order.keys.lower_bound({length, 0, 0});
             it != order.keys.end() && (!best || it->room <= best->left);
             it = order.keys.upper_bound({it->room, MostLeft, MostRange})) {
            // The first of each room has the least space left among those of that room.
            if (!best || std::tie(it->left, it->range) < std::tie(best->left, best->range)) {
                best = *it;
            }
        }
        return best ? std::optional(best->range) : std::nullopt;
    }

    // Range r's first byte not taken moves to next.
    void Take(std::size_t r, std::uint64_t next) {
        space_.SetNext(r, next);
        for (auto& [kind, order] : orders_) {
            if (order.ofRange[r]) {
                order.keys.erase(*order.ofRange[r]);
            }
            order.ofRange[r] = KeyOf(r, kind);
            if (order.ofRange[r]) {
                order.keys.insert(*order.ofRange[r]);
            }
        }
    }

private:
    static constexpr std::uint64_t MostLeft = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::size_t MostRange = std::numeric_limits<std::size_t>::max();

    struct Key {
        std::uint64_t room = 0;
        std::uint64_t left = 0;
        std::size_t range = 0;
        auto operator<=>(const Key&) const = default;
    };

    struct Order {
        std::set<Key> keys;
        std::vector<std::optional<Key>> ofRange;  // each range's key, for taking it out
    };

    std::optional<Key> KeyOf(std::size_t r, const RequestKind& kind) const {
        const std::uint64_t room = space_.RoomIn(r, kind);
        return room > 0 ? std::optional(Key{room, space_.Left(r), r}) : std::nullopt;
    }

    // The ranges in order for kind, ordered when first asked for.
    const Order& OrderFor(const RequestKind& kind) {
        const auto [found, made] = orders_.try_emplace(kind);
        Order& order = found->second;
        if (made) {
            for (std::size_t r = 0; r < space_.Count(); ++r) {
                order.ofRange.push_back(KeyOf(r, kind));
                if (order.ofRange.back()) {
                    order.keys.insert(*order.ofRange.back());
                }
            }
        }
        return order;
    }

    FreeSpace& space_;
    std::map<RequestKind, Order> orders_;
};

// Largest first, each into the range with the least space left that holds it.
std::vector<std::optional<std::uint64_t>> BestFitLargestFirst(
    const std::vector<SpaceRequest>& requests, const std::vector<std::optional<RequestKind>>& kinds,
    const std::vector<std::size_t>& order, const std::vector<FreeRange>& ranges) {
    FreeSpace space(ranges);
    BestFit fit(space);
    std::vector<std::optional<std::uint64_t>> placed(requests.size());
    for (const std::size_t i : order) {
        if (!kinds[i]) {
            continue;
        }
        if (const std::optional<std::size_t> r = fit.Choose(*kinds[i], requests[i].length)) {
            placed[i] = space.StartIn(*r, *kinds[i]);
            fit.Take(*r, *placed[i] + requests[i].length);
        }
    }
    return placed;
}

// Assignments of the requests, in order, to ranges that hold them, depth first, until one places
// them all or the looks at a range run out.
class ExhaustiveSearch {
public:
    ExhaustiveSearch(const std::vector<SpaceRequest>& requests,
                     const std::vector<std::optional<RequestKind>>& kinds,
                     const std::vector<std::size_t>& order, const std::vector<FreeRange>& ranges)
        : requests_(requests),
          kinds_(kinds),
          order_(order),
          space_(ranges),
          placed_(requests.size()) {
        for (const SpaceRequest& request : requests) {
            remaining_ += request.length;
        }
    }

    bool Run() { return Place(0); }
    const std::vector<std::optional<std::uint64_t>>& Placed() const { return placed_; }

private:
    bool Place(std::size_t k) {
        if (k == order_.size()) {
            return true;
        }
        if (space_.TotalLeft() < remaining_) {
            return false;
        }
        const std::size_t i = order_[k];
        const SpaceRequest& request = requests_[i];
        for (std::size_t r = 0; r < space_.Count(); ++r) {
            if (++probes_ > ExhaustiveProbes) {
                return false;
            }
            const std::optional<std::uint64_t> at = space_.StartIn(r, *kinds_[i]);
            if (!at || space_.RoomIn(r, *kinds_[i]) < request.length) {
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
    const std::vector<std::optional<RequestKind>>& kinds_;
    const std::vector<std::size_t>& order_;
    FreeSpace space_;
    std::vector<std::optional<std::uint64_t>> placed_;
    std::uint64_t remaining_ = 0;
    std::size_t probes_ = 0;
};

// Where each request goes on its own, by best fit.
std::vector<std::optional<std::uint64_t>> EachAlone(
    const std::vector<SpaceRequest>& requests, const std::vector<std::optional<RequestKind>>& kinds,
    const std::vector<FreeRange>& ranges) {
    FreeSpace space(ranges);
    BestFit fit(space);
    std::vector<std::optional<std::uint64_t>> placed(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!kinds[i]) {
            continue;
        }
        if (const std::optional<std::size_t> r = fit.Choose(*kinds[i], requests[i].length)) {
            placed[i] = space.StartIn(*r, *kinds[i]);
        }
    }
    return placed;
}

bool AllPlaced(const std::vector<std::optional<std::uint64_t>>& placed) {
    return std::all_of(placed.begin(), placed.end(), [](const auto& at) { return at.has_value(); });
}

}  // namespace

std::vector<std::optional<std::uint64_t>> PlaceInFreeSpace(
    const std::vector<SpaceRequest>& requests, const std::vector<FreeRange>& ranges) {
    const std::vector<std::optional<RequestKind>> kinds = KindsOf(requests);
    std::vector<std::size_t> order(requests.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return requests[a].length > requests[b].length;
    });
    std::vector<std::optional<std::uint64_t>> placed =
        BestFitLargestFirst(requests, kinds, order, ranges);
    // A search can place them all only when each fits somewhere on its own.
    if (!AllPlaced(placed) && requests.size() <= ExhaustiveRequests &&
        AllPlaced(EachAlone(requests, kinds, ranges))) {
        ExhaustiveSearch search(requests, kinds, order, ranges);
        if (search.Run()) {
            return search.Placed();
        }
    }
    return placed;
}

std::vector<std::optional<std::uint64_t>> WhereEachFitsAlone(
    const std::vector<SpaceRequest>& requests, const std::vector<FreeRange>& ranges) {
    return EachAlone(requests, KindsOf(requests), ranges);
}

}  // namespace Commands
