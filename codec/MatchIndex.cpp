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
// How. libdivsufsort sorts the suffixes; the LCP values come from Kasai's observation (walking the
// suffixes in text order, the bytes shared with the suffix just before in SA drop by at most one),
// in the Φ form that keeps them by position. One sweep over the ranks then does the rest with two
// stacks: one of ranks for the nearer smaller neighbours and the lengths shared with them, one of
// the open lcp intervals, each of which records its lowest position when it closes; each rank
// names the interval of its length, found by binary search on that stack while it is open.
// Time O(n log n) for any input. Blocks hold at most 65536 bytes, so every position, rank and
// length fits 16 bits: the build touches about 10 bytes per input byte (plus the stacks and
// libdivsufsort's buckets) and the index keeps 4; each LongestAt is one lookup.
#include "codec/MatchIndex.h"

#include "codec/ByteCount.h"
#include "korvane/LZSS.h"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace LZSS {

namespace {

using Narrow = std::uint16_t;  // a position, rank, length or interval id below 65536

// Every position fits 16 bits, and every length too (the longest match is at position 1).
constexpr std::size_t MaxIndexedSize = 65536;

// Stores the suffix array of data into sa (sa[r]: the start of the suffix of rank r).
// uint32_t and int32_t may alias each other; every value libdivsufsort writes is a position.
void SortSuffixes(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& sa) {
    if (data.empty()) {
        return;  // libdivsufsort refuses an empty input
    }
    const saint_t status = divsufsort(data.data(), reinterpret_cast<saidx_t*>(sa.data()),
                                      static_cast<saidx_t>(data.size()));
    if (status == -2) {
        throw std::bad_alloc();  // no memory for its work areas
    }
    if (status != 0) {
        throw CodecError("libdivsufsort refused to sort " + ByteCount(data.size()));
    }
}

// The number of bytes the suffixes at a and b have in common, known to be at least `known`.
// Eight bytes at a time while both have eight left: the first differing byte is the first in
// memory order with a bit set in the XOR of the two loads.
std::uint32_t CommonPrefix(std::span<const std::uint8_t> data, std::uint32_t a, std::uint32_t b,
                           std::uint32_t known) {
    const auto n = static_cast<std::uint32_t>(data.size());
    std::uint32_t shared = known;
    while (std::max(a, b) + shared + 8 <= n) {
        std::uint64_t wordA;
        std::uint64_t wordB;
        std::memcpy(&wordA, data.data() + a + shared, 8);
        std::memcpy(&wordB, data.data() + b + shared, 8);
        if (wordA != wordB) {
            const std::uint64_t differ = wordA ^ wordB;
            const int equalBits = std::endian::native == std::endian::little
                                      ? std::countr_zero(differ)
                                      : std::countl_zero(differ);
            return shared + static_cast<std::uint32_t>(equalBits) / 8;
        }
        shared += 8;
    }
    while (std::max(a, b) + shared < n && data[a + shared] == data[b + shared]) {
        ++shared;
    }
    return shared;
}

// plcp[p]: the bytes the suffix at p shares with the suffix just before it in SA (0 for the
// first). Walking p upwards the value drops by at most one, so the comparisons total O(n).
void PermutedLcp(std::span<const std::uint8_t> data, const std::vector<std::uint32_t>& sa,
                 std::span<Narrow> plcp) {
    const auto n = static_cast<std::uint32_t>(data.size());
    if (n == 0) {
        return;
    }
    std::span<Narrow> before = plcp;  // first the suffix before each in SA, overwritten in order
    for (std::uint32_t r = 1; r < n; ++r) {
        before[sa[r]] = static_cast<Narrow>(sa[r - 1]);
    }
    std::uint32_t shared = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        if (p == sa[0]) {
            plcp[p] = 0;
            shared = 0;
            continue;
        }
        shared = CommonPrefix(data, p, before[p], shared);
        plcp[p] = static_cast<Narrow>(shared);
        if (shared > 0) {
            --shared;
        }
    }
}

// A stack over a vector that grows as needed. The sweep's stacks can be as deep as the input is
// long but rarely are, and room claimed up front for the worst case would be fresh memory on
// every build.
template <typename T>
class Stack {
public:
    void Push(const T& entry) { entries_.push_back(entry); }
    void Pop() { entries_.pop_back(); }
    T& Top() { return entries_.back(); }
    const T& Top() const { return entries_.back(); }
    bool Empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<T> entries_;
};

// The open lcp intervals of the sweep: a stack whose values (the bytes all suffixes of the
// interval share) increase from the root at the bottom to the top. Each interval gets an id when
// it opens and leaves its lowest position under that id when it closes.
class OpenIntervals {
public:
    // At most one interval opens per boundary, so ids stay below n.
    explicit OpenIntervals(std::span<Narrow> lowestById) : lowestById_(lowestById) {
        Open(0, NoPosition);
    }

    // Crossing the boundary between two ranks whose suffixes share `shared` bytes: the intervals
    // holding more close, and one of exactly `shared` opens unless it is open already.
    // `leftPosition` is the position of the rank left of the boundary.
    void Cross(Narrow shared, Narrow leftPosition) {
        Narrow carried = leftPosition;  // the lowest position of what the last closing held
        while (values_.Top() > shared) {
            const Interval closing = intervals_.Top();
            carried = std::min(carried, closing.lowest);
            lowestById_[closing.id] = carried;
            values_.Pop();
            intervals_.Pop();
        }
        if (values_.Top() < shared) {
            Open(shared, carried);
        } else {
            intervals_.Top().lowest = std::min(intervals_.Top().lowest, carried);
        }
    }

    // The id of the open interval of the given value. There is one whenever a rank on the right
    // of the last boundary shares exactly that many bytes with one on its left.
    Narrow IdOf(Narrow value) const {
        if (values_.Top() == value) {  // the usual case: the interval just crossed into
            return intervals_.Top().id;
        }
        const auto found = std::lower_bound(values_.begin(), values_.end(), value);
        return (intervals_.begin() + (found - values_.begin()))->id;
    }

    // Closes every interval but the root; then every id handed out has its lowest position.
    void CloseAll(Narrow lastPosition) { Cross(0, lastPosition); }

private:
    // Stands for "none yet"; a real position of 65535 compares equal, which changes no minimum.
    static constexpr Narrow NoPosition = 0xFFFF;

    struct Interval {
        Narrow lowest;  // the lowest position seen in it so far
        Narrow id;
    };

    void Open(Narrow value, Narrow lowest) {
        values_.Push(value);
        intervals_.Push({lowest, static_cast<Narrow>(nextId_++)});
    }

    Stack<Narrow> values_;  // searched on their own, so kept apart
    Stack<Interval> intervals_;
    std::span<Narrow> lowestById_;
    std::uint32_t nextId_ = 0;
};

// One sweep over the ranks. A stack of ranks whose positions increase from bottom to top finds
// for every rank its previous and next smaller neighbours (nearest ranks holding a lower
// position) and the bytes it shares with them: beside each entry sits the smallest lcp between it
// and the entry below, so the bytes shared with the current rank are a running minimum. Meanwhile
// the open lcp intervals are tracked. A rank first names the interval of the length it shares
// with its previous smaller neighbour; when its next smaller neighbour turns up and shares more,
// it names that deeper interval instead, which is open just then. Everything here is indexed by
// rank, so the sweep reads and writes its arrays in order.
// lcpThenLength comes in as lcp and leaves holding the longest match length of each rank;
// interval names, for each rank with a nonzero length, the interval holding its lowest start.
void Sweep(const std::vector<std::uint32_t>& sa, std::span<Narrow> lcpThenLength,
           std::span<Narrow> interval, OpenIntervals& open) {
    const auto n = static_cast<std::uint32_t>(sa.size());
    struct Entry {
        Narrow rank;
        Narrow position;
        Narrow gapBelow;  // smallest lcp between this entry and the one below it
    };
    Stack<Entry> stack;
    const auto name = [&](std::uint32_t rank, Narrow length) {
        lcpThenLength[rank] = length;
        interval[rank] = open.IdOf(length);
    };
    for (std::uint32_t r = 0; r < n; ++r) {
        const auto position = static_cast<Narrow>(sa[r]);
        Narrow shared = lcpThenLength[r];  // with rank r - 1, the top of the stack
        lcpThenLength[r] = 0;              // read once; from here on it holds r's length
        if (r > 0) {
            open.Cross(shared, static_cast<Narrow>(sa[r - 1]));
        }
        while (!stack.Empty() && stack.Top().position > position) {
            // r is the next smaller neighbour of the top, sharing `shared` bytes with it.
            const Entry top = stack.Top();
            stack.Pop();
            if (shared > lcpThenLength[top.rank]) {
                name(top.rank, shared);
            }
            shared = std::min(shared, top.gapBelow);
        }
        const bool hasPrevious = !stack.Empty();  // the top is r's previous smaller neighbour
        if (hasPrevious && shared > 0) {
            name(r, shared);
        }
        stack.Push({static_cast<Narrow>(r), position, hasPrevious ? shared : Narrow{0}});
    }
    if (n > 0) {
        open.CloseAll(static_cast<Narrow>(sa[n - 1]));
    }
}

}  // namespace

struct MatchIndex::Tables {
    // By position: the longest earlier match's length in the high 16 bits, its offset in the low.
    std::vector<std::uint32_t> longestAt;
};

MatchIndex::MatchIndex(std::span<const std::uint8_t> data) : tables_(std::make_unique<Tables>()) {
    if (data.size() > MaxIndexedSize) {
        throw LimitError("A match index covers at most " + std::to_string(MaxIndexedSize) +
                         " bytes, not " + std::to_string(data.size()));
    }
    const std::size_t n = data.size();
    // One buffer holds the suffix array and at the end the answers, and three 16-bit scratch
    // arrays serve several uses in turn, so that a build touches as little fresh memory as it can.
    std::vector<std::uint32_t>& sa = tables_->longestAt;
    sa.resize(n);
    SortSuffixes(data, sa);
    std::vector<Narrow> scratch(3 * n);
    const std::span<Narrow> first(scratch.data(), n);
    const std::span<Narrow> second(scratch.data() + n, n);
    const std::span<Narrow> third(scratch.data() + 2 * n, n);

    PermutedLcp(data, sa, first);  // first: lcp by position
    for (std::size_t r = 0; r < n; ++r) {
        second[r] = first[sa[r]];  // second: lcp by rank
    }
    OpenIntervals open(third);       // third: lowest position by interval id
    Sweep(sa, second, first, open);  // second: length by rank, first: interval by rank
    for (std::size_t r = 0; r < n; ++r) {
        first[r] = second[r] > 0 ? third[first[r]] : Narrow{0};  // first: offset by rank
    }
    for (std::size_t r = 0; r < n; ++r) {
        third[sa[r]] = second[r];  // third: length by position
    }
    for (std::size_t r = 0; r < n; ++r) {
        second[sa[r]] = first[r];  // second: offset by position
    }
    std::vector<std::uint32_t>& longestAt = sa;  // the suffix array is done with
    for (std::size_t p = 0; p < n; ++p) {
        longestAt[p] = std::uint32_t{third[p]} << 16 | second[p];
    }
}

MatchIndex::MatchIndex(MatchIndex&&) noexcept = default;
MatchIndex& MatchIndex::operator=(MatchIndex&&) noexcept = default;
MatchIndex::~MatchIndex() = default;

MatchCandidate MatchIndex::LongestAt(std::uint32_t p) const {
    const auto& table = tables_->longestAt;
    if (p >= table.size()) {
        return {};
    }
    return {table[p] >> 16, table[p] & 0xFFFFu};
}

}  // namespace LZSS
