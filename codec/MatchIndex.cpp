// The exact match index: every answer of the exhaustive scan, computed at once from a suffix array.
//
// Why it returns what the scan returns. The scan tries every earlier start i < p in increasing
// order with a length that only grows, so it ends with the largest length M any earlier start
// shares with p and, of the starts sharing M bytes, the first it met: the lowest. It never
// compares past the end of the data, and a start may overlap p. Now take the suffixes of the data:
// the bytes the suffixes at i and at p have in common are exactly the bytes a match from i copies
// at p. Overlap needs no care (suffixes overlap anyway), and the suffix at p is the shorter of the
// two, so no common prefix reaches past the end. Sort the suffixes (SA, the suffix array); two of
// them share as many bytes as the smallest LCP value between their ranks (LCP[r] being what the
// suffixes of ranks r - 1 and r share). So among the earlier starts the ones sharing the most with p
// are the nearest in rank order on either side of p's rank: the previous and next smaller value of
// p over SA. That gives M. Every suffix sharing at least M bytes with p lies in one run of ranks
// around p's rank, the lcp interval of value M; all earlier starts in it share exactly M bytes, and
// its lowest position is below p because the neighbour that gave M lies in it. So the lowest
// position of that interval is the scan's offset.
//
// How. libdivsufsort sorts the suffixes; Kasai's method gives LCP. One left-to-right pass with a
// stack of ranks finds for every rank the nearer smaller neighbours and the lengths shared with
// them. One bottom-up pass over the lcp intervals (again a stack, of open intervals) finds each
// interval's lowest position when it closes; each query joins the open interval of its value M,
// found by binary search on the stack, as soon as that interval is open. Time O(n log n) for any
// input, memory about 50 bytes per input byte during the build, 8 bytes per byte afterwards; each
// LongestAt is one lookup.
#include "MatchIndex.h"

#include <divsufsort.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace LZSS {

namespace {

using Ranks = std::vector<std::uint32_t>;

constexpr std::uint32_t None = std::numeric_limits<std::uint32_t>::max();

// libdivsufsort counts in signed 32-bit indices.
constexpr std::size_t MaxIndexedSize = std::numeric_limits<saidx_t>::max();

// sa[r] is the start of the suffix of rank r.
Ranks SuffixArray(std::span<const std::uint8_t> data) {
    Ranks sa(data.size());
    if (data.empty()) {
        return sa;  // libdivsufsort refuses an empty input
    }
    // uint32_t and int32_t may alias each other; every value libdivsufsort writes is a position.
    const saint_t status = divsufsort(data.data(), reinterpret_cast<saidx_t*>(sa.data()),
                                      static_cast<saidx_t>(data.size()));
    if (status == -2) {
        throw std::bad_alloc();  // no memory for its work areas
    }
    if (status != 0) {
        throw std::logic_error("libdivsufsort refused to sort " + std::to_string(data.size()) +
                               " bytes");
    }
    return sa;
}

// lcp[r] is the number of bytes the suffixes of ranks r - 1 and r share; lcp[0] is 0.
// Kasai et al.: walking the suffixes in text order, the shared length drops by at most one.
Ranks LcpArray(std::span<const std::uint8_t> data, const Ranks& sa) {
    const auto n = static_cast<std::uint32_t>(data.size());
    Ranks rank(n);
    for (std::uint32_t r = 0; r < n; ++r) {
        rank[sa[r]] = r;
    }
    Ranks lcp(n, 0);
    std::uint32_t shared = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (rank[i] == 0) {
            shared = 0;
            continue;
        }
        const std::uint32_t j = sa[rank[i] - 1];
        while (i + shared < n && j + shared < n && data[i + shared] == data[j + shared]) {
            ++shared;
        }
        lcp[rank[i]] = shared;
        if (shared > 0) {
            --shared;
        }
    }
    return lcp;
}

// For one rank r: the most bytes any earlier position shares with the suffix of rank r, and the
// rank at which the lcp interval of that value is first known to contain r (r itself when the
// previous smaller neighbour gave the length, the next smaller neighbour's rank otherwise).
struct Longest {
    Ranks length;
    Ranks joinAt;
};

// The nearest ranks on either side of r holding a smaller position (previous and next smaller
// value over sa) with one stack of ranks whose positions increase from bottom to top. Alongside
// each stack entry sits the smallest lcp between it and the entry below it, so the shared length
// between any entry and the current rank is the running minimum of those gaps.
Longest LongestPerRank(const Ranks& sa, const Ranks& lcp) {
    const auto n = static_cast<std::uint32_t>(sa.size());
    Longest longest{Ranks(n, 0), Ranks(n, 0)};
    struct Entry {
        std::uint32_t rank;
        std::uint32_t gapBelow;  // smallest lcp between this entry and the one below it
    };
    std::vector<Entry> stack;
    for (std::uint32_t r = 0; r < n; ++r) {
        std::uint32_t shared = lcp[r];  // with rank r - 1, the top of the stack
        while (!stack.empty() && sa[stack.back().rank] > sa[r]) {
            // r is the next smaller neighbour of the top, sharing `shared` bytes with it.
            const Entry top = stack.back();
            stack.pop_back();
            const std::uint32_t withPrevious = longest.length[top.rank];
            longest.length[top.rank] = std::max(withPrevious, shared);
            longest.joinAt[top.rank] = withPrevious >= shared ? top.rank : r;
            shared = std::min(shared, top.gapBelow);
        }
        // The top, if any, is r's previous smaller neighbour; record the length shared with it
        // until the next smaller neighbour, if any, turns up.
        longest.length[r] = stack.empty() ? 0 : shared;
        longest.joinAt[r] = r;
        stack.push_back({r, stack.empty() ? 0 : shared});
    }
    return longest;
}

// For every rank r with a nonzero length: the lowest position of the lcp interval of value
// length[r] around r. Bottom-up traversal of the lcp intervals: an interval opens at the first
// boundary holding its value and closes at the first boundary below it, and knows its lowest
// position when it closes. Queries wait in per-rank lists until their interval is open.
Ranks LowestStartPerRank(const Ranks& sa, const Ranks& lcp, const Longest& longest) {
    const auto n = static_cast<std::uint32_t>(sa.size());
    Ranks lowest(n, 0);
    Ranks waitingAt(n, None);  // head of the list of queries that join at this rank
    Ranks next(n, None);       // the list link of each query: first while waiting, then joined
    for (std::uint32_t r = 0; r < n; ++r) {
        if (longest.length[r] > 0) {
            next[r] = waitingAt[longest.joinAt[r]];
            waitingAt[longest.joinAt[r]] = r;
        }
    }

    struct Interval {
        std::uint32_t value;   // the lcp all its suffixes share
        std::uint32_t lowest;  // the lowest position seen in it so far
        std::uint32_t joined;  // head of the list of queries it answers
    };
    std::vector<Interval> open{{0, None, None}};  // the root never answers: lengths are >= 1
    const auto close = [&](const Interval& interval) {
        for (std::uint32_t q = interval.joined; q != None; q = next[q]) {
            lowest[q] = interval.lowest;
        }
    };
    // The boundary between ranks r - 1 and r, with the value shared across it.
    const auto crossBoundary = [&](std::uint32_t r, std::uint32_t value) {
        std::uint32_t carried = sa[r - 1];  // lowest position of what the deepest closing holds
        while (open.back().value > value) {
            Interval done = open.back();
            open.pop_back();
            done.lowest = std::min(done.lowest, carried);
            close(done);
            carried = done.lowest;
        }
        if (open.back().value < value) {
            open.push_back({value, carried, None});
        } else {
            open.back().lowest = std::min(open.back().lowest, carried);
        }
    };
    const auto joinWaiting = [&](std::uint32_t r) {
        for (std::uint32_t q = waitingAt[r]; q != None;) {
            const std::uint32_t following = next[q];
            const auto it = std::lower_bound(
                open.begin(), open.end(), longest.length[q],
                [](const Interval& interval, std::uint32_t value) { return interval.value < value; });
            next[q] = it->joined;
            it->joined = q;
            q = following;
        }
    };

    for (std::uint32_t r = 1; r < n; ++r) {
        crossBoundary(r, lcp[r]);
        joinWaiting(r);
    }
    if (n > 0) {
        crossBoundary(n, 0);  // past the last rank: every interval but the root closes
    }
    return lowest;
}

}  // namespace

struct MatchIndex::Tables {
    std::vector<MatchCandidate> longestAt;  // by position
};

MatchIndex::MatchIndex(std::span<const std::uint8_t> data) : tables_(std::make_unique<Tables>()) {
    if (data.size() > MaxIndexedSize) {
        throw std::length_error("A match index holds at most " + std::to_string(MaxIndexedSize) +
                                " bytes, not " + std::to_string(data.size()));
    }
    const Ranks sa = SuffixArray(data);
    const Ranks lcp = LcpArray(data, sa);
    const Longest longest = LongestPerRank(sa, lcp);
    const Ranks lowest = LowestStartPerRank(sa, lcp, longest);

    auto& longestAt = tables_->longestAt;
    longestAt.resize(data.size());
    for (std::size_t r = 0; r < sa.size(); ++r) {
        longestAt[sa[r]] = {longest.length[r], lowest[r]};
    }
}

MatchIndex::MatchIndex(MatchIndex&&) noexcept = default;
MatchIndex& MatchIndex::operator=(MatchIndex&&) noexcept = default;
MatchIndex::~MatchIndex() = default;

MatchCandidate MatchIndex::LongestAt(std::uint32_t p) const {
    const auto& longestAt = tables_->longestAt;
    return p < longestAt.size() ? longestAt[p] : MatchCandidate{};
}

}  // namespace LZSS
