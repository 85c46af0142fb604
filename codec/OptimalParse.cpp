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
// Every position has up to n edges of each kind, so instead of relaxing them one by one each
// kind keeps the starts that can still give the best edge into a later position. A token from q
// into t costs start(q) + gamma(t - q - bias) (for a run also 8 bits a byte, the same 8t for every
// start once start(q) carries -8q), where start(q) is the cost of reaching q in a state the
// token may follow, plus its flag and offset bits. Of two starts q < q', q' is never worse when
// start(q') <= start(q): its length code is never longer, and a match from q' reaches at least as
// far as one from q (q + longest(q) never decreases with q: the match at q, shifted by one, is a
// match at q + 1). So each kind keeps a queue of starts whose costs rise with their positions;
// a new start pushes out the dearer ones before it, and a match start leaves from the front once
// its matches no longer reach t. The front is then the cheapest start, and a gamma code has 1 to
// G bits (G = 2 * floor(log2 n) + 1), so only a start costing less than the best edge found so
// far less one can beat it, which the front's edge bounds by its cost plus G: at most G - 1
// entries are looked at per position, usually one or two. O(n log n) at worst, exact.
#include "codec/OptimalParse.h"

#include "codec/BlockFields.h"
#include "codec/ScratchMemory.h"
#include "korvane/LZSS.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <string>

namespace LZSS {

namespace {

using Bits = std::int32_t;  // a 64 KiB block has fewer than 2^20 bits
constexpr Bits Unreachable = std::numeric_limits<Bits>::max() / 2;

// Bits of the gamma code of v >= 1.
Bits GammaBits(std::uint32_t v) { return 2 * static_cast<Bits>(std::bit_width(v)) - 1; }

// The best edge found into a position: its cost and where its token starts.
struct Edge {
    Bits cost = Unreachable;
    std::uint32_t from = 0;
};

// A start of one kind of token that may still give the best edge into a later position.
struct Start {
    std::uint32_t position;
    Bits cost;
    std::uint32_t reach;  // the last position a token from here can end at
};

// The starts of one kind of token that may still give the best edge into a later position, in
// increasing order of position and of cost, in room for one start per position.
class Starts {
public:
    // lengthBias: a token from q into t codes the length t - q - lengthBias.
    Starts(Start* room, std::uint32_t lengthBias) : entries_(room), bias_(lengthBias) {}

    // A start after all the others, usable up to `reach`; those before it that cost no less are
    // never better again (they reach no further).
    void Add(std::uint32_t position, Bits cost, std::uint32_t reach) {
        while (end_ > head_ && entries_[end_ - 1].cost >= cost) {
            --end_;
        }
        entries_[end_++] = {position, cost, reach};
    }

    // Removes the starts whose tokens cannot reach t; they are the oldest.
    void RemoveShortOf(std::uint32_t t) {
        while (head_ < end_ && entries_[head_].reach < t) {
            ++head_;
        }
    }

    // The cheapest edge into t from the starts held (all of which must lie below t - bias).
    Edge BestInto(std::uint32_t t) const {
        if (head_ == end_) {
            return {};
        }
        const Start& front = entries_[head_];
        Edge best{front.cost + GammaBits(t - front.position - bias_), front.position};
        // Costs rise along the queue and a length code has at least 1 bit: a start costing the
        // best edge so far less one cannot beat it, nor can any start after it.
        for (std::size_t i = head_ + 1; i < end_ && entries_[i].cost + 1 < best.cost; ++i) {
            const Start& start = entries_[i];
            const Bits cost = start.cost + GammaBits(t - start.position - bias_);
            if (cost < best.cost) {
                best = {cost, start.position};
            }
        }
        return best;
    }

private:
    Start* entries_;  // the live ones from head_ to end_
    std::size_t head_ = 0;
    std::size_t end_ = 0;
    std::uint32_t bias_;
};

// What the trace back needs of each position t: where the cheapest path ending at t with a
// literal run, and the one ending with a match, began their last token; and which state a match
// starting at t follows. Positions of a block fit 16 bits.
struct Steps {
    std::uint16_t* runFrom;
    std::uint16_t* matchFrom;
    bool* matchFollowsRun;
    bool endsWithRun = true;
};

// The costs of reaching the last few positions in each state: only t - 1 and t - 3 are read.
class RecentCosts {
public:
    Bits& AfterRun(std::uint32_t t) { return afterRun_[t & 3]; }
    Bits& AfterMatch(std::uint32_t t) { return afterMatch_[t & 3]; }

private:
    std::array<Bits, 4> afterRun_{Unreachable, Unreachable, Unreachable, Unreachable};
    std::array<Bits, 4> afterMatch_{Unreachable, Unreachable, Unreachable, Unreachable};
};

// Fills steps for positions 0..n; runs and matches start empty.
void ShortestPaths(std::uint32_t n, const MatchIndex& index, Starts& runs, Starts& matches,
                   Steps& steps) {
    RecentCosts costs;
    steps.runFrom[0] = 0;
    steps.matchFrom[0] = 0;
    for (std::uint32_t t = 1; t <= n; ++t) {
        // A run from t - 1 becomes possible: the first one, or one after a match (flag bit).
        // Its cost carries -8(t - 1), so that runs from different starts compare by their
        // starts and length codes alone.
        const std::uint32_t q = t - 1;
        if (q == 0) {
            runs.Add(0, 0, n);
        } else if (costs.AfterMatch(q) != Unreachable) {
            runs.Add(q, costs.AfterMatch(q) + 1 - 8 * static_cast<Bits>(q), n);
        }
        // A match from t - 3 becomes possible (the shortest is 3 bytes), after either state.
        if (t >= MinMatchLength) {
            const std::uint32_t m = t - MinMatchLength;
            const std::uint32_t longest = index.LongestAt(m).length;
            const Bits before = std::min(costs.AfterRun(m), costs.AfterMatch(m) + 1);
            steps.matchFollowsRun[m] = costs.AfterRun(m) <= costs.AfterMatch(m) + 1;
            if (longest >= MinMatchLength && before != Unreachable) {
                matches.Add(m, before + static_cast<Bits>(LZSS::Bits::OffsetWidth(m)), m + longest);
            }
        }
        matches.RemoveShortOf(t);

        Edge run = runs.BestInto(t);
        if (run.cost != Unreachable) {
            run.cost += 8 * static_cast<Bits>(t);
        }
        const Edge match = matches.BestInto(t);
        costs.AfterRun(t) = run.cost;
        costs.AfterMatch(t) = match.cost;
        steps.runFrom[t] = static_cast<std::uint16_t>(run.from);
        steps.matchFrom[t] = static_cast<std::uint16_t>(match.from);
    }
    steps.endsWithRun = costs.AfterRun(n) <= costs.AfterMatch(n);
}

// Walks back from the cheaper end state to position 0, writing the tokens from the end of room
// backwards, so that they end up in order; returns them.
std::span<const Token> TraceBack(const Steps& steps, const MatchIndex& index, std::uint32_t n,
                                 std::span<Token> room) {
    std::size_t first = room.size();
    bool inRun = steps.endsWithRun;
    for (std::uint32_t t = n; t > 0;) {
        if (inRun) {
            const std::uint32_t q = steps.runFrom[t];
            room[--first] = Token::LiteralRun(t - q);
            inRun = false;  // a run follows a match, or starts the data
            t = q;
        } else {
            const std::uint32_t q = steps.matchFrom[t];
            room[--first] = Token::Match(index.LongestAt(q).offset, t - q);
            inRun = steps.matchFollowsRun[q];
            t = q;
        }
    }
    return room.subspan(first);
}

}  // namespace

struct OptimalParser::Arrays {
    explicit Arrays(std::size_t n) : capacity(n), memory(Lay(ScratchCarver(nullptr))) {
        Lay(ScratchCarver(memory.Data()));
    }

    // Points the arrays, for positions 0..capacity, into the carver's block and returns the bytes
    // they take.
    std::size_t Lay(ScratchCarver carver) {
        runs = carver.Take<Start>(capacity + 1);
        matches = carver.Take<Start>(capacity + 1);
        runFrom = carver.Take<std::uint16_t>(capacity + 1);
        matchFrom = carver.Take<std::uint16_t>(capacity + 1);
        matchFollowsRun = carver.Take<bool>(capacity + 1);
        return carver.Used();
    }

    std::size_t capacity;
    Start* runs = nullptr;
    Start* matches = nullptr;
    std::uint16_t* runFrom = nullptr;
    std::uint16_t* matchFrom = nullptr;
    bool* matchFollowsRun = nullptr;
    ScratchMemory memory;  // last: made after the arrays are counted
};

OptimalParser::OptimalParser(std::size_t capacity)
    : arrays_(std::make_unique<Arrays>(std::min<std::size_t>(capacity, MaxUnpackedSize))) {}
OptimalParser::~OptimalParser() = default;

std::span<const Token> OptimalParser::Parse(std::span<const std::uint8_t> data,
                                            const MatchIndex& index, std::span<Token> room) {
    if (data.empty()) {
        room.back() = Token::LiteralRun(0);
        return room.last(1);
    }
    if (data.size() > arrays_->capacity) {
        throw LimitError("This optimal parser covers " + std::to_string(arrays_->capacity) +
                         " bytes, not " + std::to_string(data.size()));
    }
    const auto n = static_cast<std::uint32_t>(data.size());
    Starts runs(arrays_->runs, 0);
    Starts matches(arrays_->matches, 2);
    Steps steps{arrays_->runFrom, arrays_->matchFrom, arrays_->matchFollowsRun};
    ShortestPaths(n, index, runs, matches, steps);
    return TraceBack(steps, index, n, room);
}

TokenList OptimalParse(std::span<const std::uint8_t> data, const MatchIndex& index) {
    TokenList room(MostTokens(data.size()));
    const std::span<const Token> tokens = OptimalParser(data.size()).Parse(data, index, room);
    return {tokens.begin(), tokens.end()};
}

}  // namespace LZSS
