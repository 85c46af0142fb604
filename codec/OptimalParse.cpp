// The parse with the fewest bits: a shortest path over positions 0..n with two states per
// position, "the last token was a literal run" and "the last token was a match".
//
// Edges, in bits (gamma(v) = 2 * floor(log2 v) + 1):
//   literal run of r >= 1 bytes from q: 8r + gamma(r), plus a flag bit after a match; it may not
//     follow another literal run; the first token is one (position 0 has no match);
//   match of length l from q, 3 <= l <= longest(q): OffsetWidth(q) + gamma(l - 2), plus a flag
//     bit after a match.
// The literal area is whole bytes, so the fewest bits of literal bytes plus bit stream give the
// fewest block bytes.
//
// Every position has up to n edges of each kind, but gamma takes one value for all lengths
// between two powers of two. So for each such cost class the best edge into t comes from a window
// of start positions sliding with t, and a monotone queue gives its minimum in amortised O(1):
// 2 * 16 queues for a 64 KiB block, O(n log n) in all. A match from q can end anywhere up to
// end(q) = q + longest(q); end never decreases with q (the match at q, shifted by one, is a match
// at q + 1), so the starts whose matches no longer reach t leave the front of each queue, just
// like the starts that fell out of the window.
#include "OptimalParse.h"

#include "LZSS.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <vector>

namespace LZSS {

namespace {

using Bits = std::int32_t;  // a 64 KiB block has fewer than 2^20 bits
constexpr Bits Unreachable = std::numeric_limits<Bits>::max() / 2;

// Lengths whose gamma codes have the same number of bits: [shortest, longest] holds the lengths
// v + bias for v in [2^k, 2^(k+1)), whose gamma(v) has 2k + 1 bits.
struct CostClass {
    std::uint32_t shortest;
    std::uint32_t longest;
    Bits gammaBits;
};

std::vector<CostClass> CostClasses(std::uint32_t n, std::uint32_t bias) {
    std::vector<CostClass> classes;
    for (std::uint32_t k = 0; k < 31 && (1u << k) + bias <= n; ++k) {
        classes.push_back({(1u << k) + bias, std::min((2u << k) - 1 + bias, n),
                           static_cast<Bits>(2 * k + 1)});
    }
    return classes;
}

// Minima of sliding windows over start positions, one window per cost class. Starts enter in
// increasing order and leave from the front; a start costing no less than a later one can never
// be the minimum again and leaves at once. Each window is a ring in one shared pool, sized for
// the most starts its class can hold; pool memory is touched only where starts are written.
class SlidingMinima {
public:
    struct Start {
        std::uint32_t position;
        Bits cost;
    };

    SlidingMinima(const std::vector<CostClass>& classes, std::uint32_t n) : rings_(classes.size()) {
        std::size_t poolSize = 0;
        for (std::size_t c = 0; c < classes.size(); ++c) {
            // The window's width, plus the start that enters before the oldest leaves.
            const std::uint32_t most = std::min(classes[c].longest - classes[c].shortest + 2, n + 1);
            rings_[c].base = poolSize;
            rings_[c].mask = std::bit_ceil(most) - 1;
            poolSize += rings_[c].mask + 1;
        }
        pool_ = std::make_unique_for_overwrite<Start[]>(poolSize);
    }

    void Push(std::size_t c, std::uint32_t position, Bits cost) {
        Ring& ring = rings_[c];
        while (ring.tail != ring.head && At(ring, ring.tail - 1).cost >= cost) {
            --ring.tail;
        }
        At(ring, ring.tail++) = {position, cost};
    }

    void DropBefore(std::size_t c, std::uint32_t position) {
        Ring& ring = rings_[c];
        while (ring.head != ring.tail && At(ring, ring.head).position < position) {
            ++ring.head;
        }
    }

    bool Empty(std::size_t c) const { return rings_[c].head == rings_[c].tail; }
    const Start& Best(std::size_t c) const { return At(rings_[c], rings_[c].head); }

private:
    struct Ring {
        std::size_t base = 0;
        std::uint32_t mask = 0;
        std::uint32_t head = 0;  // head and tail count entries in and out; the mask wraps them
        std::uint32_t tail = 0;
    };

    Start& At(const Ring& ring, std::uint32_t count) const { return pool_[ring.base + (count & ring.mask)]; }

    std::vector<Ring> rings_;
    std::unique_ptr<Start[]> pool_;
};

// The cheapest way found to cover the first t bytes in each state, and where its last token began.
struct Paths {
    std::vector<Bits> runCost;  // last token a literal run ending at t
    std::vector<std::uint32_t> runFrom;
    std::vector<Bits> matchCost;  // last token a match ending at t
    std::vector<std::uint32_t> matchFrom;

    // A match at q follows the cheaper state, paying a flag bit after a match.
    Bits BeforeMatch(std::uint32_t q) const { return std::min(runCost[q], matchCost[q] + 1); }
    bool MatchFollowsRun(std::uint32_t q) const { return runCost[q] <= matchCost[q] + 1; }
};

Paths ShortestPaths(std::uint32_t n, const std::vector<std::uint32_t>& longest) {
    Paths paths{std::vector<Bits>(n + 1, Unreachable), std::vector<std::uint32_t>(n + 1, 0),
                std::vector<Bits>(n + 1, Unreachable), std::vector<std::uint32_t>(n + 1, 0)};
    // What a token starting at q costs before its own length code, less 8q for a literal run so
    // that runs from different starts compare; Unreachable where no such token can start.
    std::vector<Bits> runStart(n + 1, Unreachable);
    std::vector<Bits> matchStart(n + 1, Unreachable);
    runStart[0] = 0;  // the first run: no flag bit

    const std::vector<CostClass> runClasses = CostClasses(n, 0);
    const std::vector<CostClass> matchClasses = CostClasses(n, 2);
    SlidingMinima runWindows(runClasses, n);
    SlidingMinima matchWindows(matchClasses, n);
    std::uint32_t firstReaching = 0;  // the lowest start whose longest match reaches t

    for (std::uint32_t t = 1; t <= n; ++t) {
        Bits bestRun = Unreachable;
        std::uint32_t bestRunFrom = 0;
        for (std::size_t c = 0; c < runClasses.size() && runClasses[c].shortest <= t; ++c) {
            const CostClass& lengths = runClasses[c];
            const std::uint32_t q = t - lengths.shortest;
            if (runStart[q] != Unreachable) {
                runWindows.Push(c, q, runStart[q]);
            }
            if (t > lengths.longest) {
                runWindows.DropBefore(c, t - lengths.longest);
            }
            if (!runWindows.Empty(c)) {
                const auto& best = runWindows.Best(c);
                const Bits cost = best.cost + 8 * static_cast<Bits>(t) + lengths.gammaBits;
                if (cost < bestRun) {
                    bestRun = cost;
                    bestRunFrom = best.position;
                }
            }
        }

        while (longest[firstReaching] + firstReaching < t) {
            ++firstReaching;
        }
        Bits bestMatch = Unreachable;
        std::uint32_t bestMatchFrom = 0;
        for (std::size_t c = 0; c < matchClasses.size() && matchClasses[c].shortest <= t; ++c) {
            const CostClass& lengths = matchClasses[c];
            const std::uint32_t q = t - lengths.shortest;
            if (longest[q] >= lengths.shortest && matchStart[q] != Unreachable) {
                matchWindows.Push(c, q, matchStart[q]);
            }
            matchWindows.DropBefore(c, std::max(t > lengths.longest ? t - lengths.longest : 0, firstReaching));
            if (!matchWindows.Empty(c)) {
                const auto& best = matchWindows.Best(c);
                const Bits cost = best.cost + lengths.gammaBits;
                if (cost < bestMatch) {
                    bestMatch = cost;
                    bestMatchFrom = best.position;
                }
            }
        }

        paths.runCost[t] = bestRun;
        paths.runFrom[t] = bestRunFrom;
        paths.matchCost[t] = bestMatch;
        paths.matchFrom[t] = bestMatchFrom;
        if (bestMatch != Unreachable) {
            runStart[t] = bestMatch + 1 - 8 * static_cast<Bits>(t);
        }
        if (longest[t] >= MinMatchLength && paths.BeforeMatch(t) != Unreachable) {
            matchStart[t] = paths.BeforeMatch(t) + static_cast<Bits>(TLZ::OffsetWidth(t));
        }
    }
    return paths;
}

// Walks back from the cheaper end state to position 0, collecting the tokens in reverse.
TokenList TraceBack(const Paths& paths, const MatchIndex& index, std::uint32_t n) {
    TokenList tokens;
    bool inRun = paths.runCost[n] <= paths.matchCost[n];
    for (std::uint32_t t = n; t > 0;) {
        if (inRun) {
            const std::uint32_t q = paths.runFrom[t];
            tokens.push_back(Token::LiteralRun(t - q));
            inRun = false;  // a run follows a match, or starts the data
            t = q;
        } else {
            const std::uint32_t q = paths.matchFrom[t];
            tokens.push_back(Token::Match(index.LongestAt(q).offset, t - q));
            inRun = paths.MatchFollowsRun(q);
            t = q;
        }
    }
    std::reverse(tokens.begin(), tokens.end());
    return tokens;
}

}  // namespace

TokenList OptimalParse(std::span<const std::uint8_t> data, const MatchIndex& index) {
    if (data.empty()) {
        return {Token::LiteralRun(0)};
    }
    const auto n = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint32_t> longest(n + 1, 0);  // at n nothing is left to match
    for (std::uint32_t p = 0; p < n; ++p) {
        longest[p] = index.LongestAt(p).length;
    }
    return TraceBack(ShortestPaths(n, longest), index, n);
}

}  // namespace LZSS
