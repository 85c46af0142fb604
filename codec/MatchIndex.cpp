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
// length fits 16 bits. Every array has its room in a workspace, the stacks included, sized and
// touched once, so that a packer that keeps one workspace per thread takes no memory and no page
// fault for any block after that: only libdivsufsort's buckets come from the heap each time, and
// the heap keeps them from one call to the next. The index keeps 4 bytes per input byte; each
// LongestAt is one lookup.
#include "codec/MatchIndex.h"

#include "codec/ByteCount.h"
#include "codec/CommonPrefix.h"
#include "codec/ScratchMemory.h"
#include "korvane/LZSS.h"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace LZSS {

namespace {

using Narrow = std::uint16_t;  // a position, rank, length or interval id below 65536

// Every position fits 16 bits, and every length too (the longest match is at position 1).
constexpr std::size_t MaxIndexedSize = 65536;

// Stores the suffix array of data into sa (sa[r]: the start of the suffix of rank r).
// uint32_t and int32_t may alias each other; every value libdivsufsort writes is a position.
void SortSuffixes(std::span<const std::uint8_t> data, std::uint32_t* sa) {
    if (data.empty()) {
        return;  // libdivsufsort refuses an empty input
    }
    const saint_t status =
        divsufsort(data.data(), reinterpret_cast<saidx_t*>(sa), static_cast<saidx_t>(data.size()));
    if (status == -2) {
        throw std::bad_alloc();  // no memory for its work areas
    }
    if (status != 0) {
        throw CodecError("libdivsufsort refused to sort " + ByteCount(data.size()));
    }
}

// plcp[p]: the bytes the suffix at p shares with the suffix just before it in SA (0 for the
// first). Walking p upwards the value drops by at most one, so the comparisons total O(n).
void PermutedLcp(std::span<const std::uint8_t> data, const std::uint32_t* sa, Narrow* plcp) {
    const auto n = static_cast<std::uint32_t>(data.size());
    if (n == 0) {
        return;
    }
    Narrow* before = plcp;  // first the suffix before each in SA, overwritten in order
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

// lcp[r]: the bytes the suffix of rank r shares with the one of rank r - 1, gathered from plcp
// in a pass of its own, so that the sweep reads it in order and its loads do not wait.
void LcpByRank(const std::uint32_t* sa, std::uint32_t n, const Narrow* plcp, Narrow* lcp) {
    for (std::uint32_t r = 0; r < n; ++r) {
        lcp[r] = plcp[sa[r]];
    }
}

// A stack in room the workspace gives it, as deep as the input is long, so that it never grows.
template <typename T>
class Stack {
public:
    explicit Stack(T* room) : entries_(room) {}
    void Push(const T& entry) { entries_[size_++] = entry; }
    void Pop() { --size_; }
    T& Top() { return entries_[size_ - 1]; }
    const T& Top() const { return entries_[size_ - 1]; }
    // The entry `depth` places below the top.
    const T& Below(std::size_t depth) const { return entries_[size_ - 1 - depth]; }
    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    const T* begin() const { return entries_; }
    const T* end() const { return entries_ + size_; }

private:
    T* entries_;
    std::size_t size_ = 0;
};

// An open lcp interval: the lowest position seen in it so far, and its id.
struct Interval {
    Narrow lowest;
    Narrow id;
};

// A rank on the sweep's stack of nearer smaller neighbours, with the smallest lcp between it and
// the entry below it. One word: the top is stored and read back at every rank, and a processor
// forwards a stored word to its load, where three 16-bit stores read back as one load would stall.
class Neighbour {
public:
    Neighbour() = default;
    Neighbour(Narrow rank, Narrow position, Narrow gapBelow)
        : word_(rank | std::uint64_t{position} << 16 | std::uint64_t{gapBelow} << 32) {}
    Narrow Rank() const { return static_cast<Narrow>(word_); }
    Narrow Position() const { return static_cast<Narrow>(word_ >> 16); }
    Narrow GapBelow() const { return static_cast<Narrow>(word_ >> 32); }

private:
    std::uint64_t word_;
};

// The open lcp intervals of the sweep: a stack whose values (the bytes all suffixes of the
// interval share) increase from the root at the bottom to the top. Each interval gets an id when
// it opens and leaves its lowest position under that id when it closes.
class OpenIntervals {
public:
    // At most one interval opens per boundary, so ids stay below n and the stacks hold n + 1.
    OpenIntervals(Narrow* lowestById, Narrow* valueRoom, Interval* intervalRoom)
        : values_(valueRoom), intervals_(intervalRoom), lowestById_(lowestById) {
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
    // of the last boundary shares exactly that many bytes with one on its left. Nearly always it
    // is the top or the one below: those are looked at first, the stack searched only after.
    Narrow IdOf(Narrow value) const {
        if (values_.Top() == value) {
            return intervals_.Top().id;
        }
        if (values_.Below(1) == value) {  // a nonzero value lies above the root, so it is there
            return intervals_.Below(1).id;
        }
        const Narrow* found = std::lower_bound(values_.begin(), values_.end(), value);
        return intervals_.begin()[found - values_.begin()].id;
    }

    // Closes every interval but the root; then every id handed out has its lowest position.
    void CloseAll(Narrow lastPosition) { Cross(0, lastPosition); }

private:
    // Stands for "none yet"; a real position of 65535 compares equal, which changes no minimum.
    static constexpr Narrow NoPosition = 0xFFFF;

    void Open(Narrow value, Narrow lowest) {
        values_.Push(value);
        intervals_.Push({lowest, static_cast<Narrow>(nextId_++)});
    }

    Stack<Narrow> values_;  // searched on their own, so kept apart
    Stack<Interval> intervals_;
    Narrow* lowestById_;
    std::uint32_t nextId_ = 0;
};

// What the sweep leaves for each rank: its longest match length in the high 16 bits and, for a
// nonzero length, the id of the interval holding its lowest start in the low 16.
std::uint32_t RankAnswer(Narrow length, Narrow interval) {
    return std::uint32_t{length} << 16 | interval;
}

// What the sweep leaves for each rank when any start sharing the most will do: the length and
// the position of the neighbour that shares it.
std::uint32_t RankAnswerAt(Narrow length, Narrow position) {
    return std::uint32_t{length} << 16 | position;
}

// One sweep over the ranks. A stack of ranks whose positions increase from bottom to top finds
// for every rank its previous and next smaller neighbours (nearest ranks holding a lower
// position) and the bytes it shares with them: beside each entry sits the smallest lcp between it
// and the entry below, so the bytes shared with the current rank are a running minimum. Meanwhile
// the open lcp intervals are tracked. A rank first names the interval of the length it shares
// with its previous smaller neighbour; when its next smaller neighbour turns up and shares more,
// it names that deeper interval instead, which is open just then. Everything here is indexed by
// rank, so the sweep reads and writes its arrays in order. Without open intervals (any start will
// do), a rank names the neighbour itself.
void Sweep(const std::uint32_t* sa, std::uint32_t n, const Narrow* lcp, std::uint32_t* answers,
           OpenIntervals* open, Neighbour* stackRoom) {
    Stack<Neighbour> stack(stackRoom);
    for (std::uint32_t r = 0; r < n; ++r) {
        const auto position = static_cast<Narrow>(sa[r]);
        Narrow shared = lcp[r];  // with rank r - 1, the top of the stack (0 for rank 0)
        answers[r] = 0;
        if (open != nullptr && r > 0) {
            open->Cross(shared, static_cast<Narrow>(sa[r - 1]));
        }
        while (!stack.Empty() && stack.Top().Position() > position) {
            // r is the next smaller neighbour of the top, sharing `shared` bytes with it.
            const Neighbour top = stack.Top();
            stack.Pop();
            if (shared > answers[top.Rank()] >> 16) {
                answers[top.Rank()] = open != nullptr ? RankAnswer(shared, open->IdOf(shared))
                                                      : RankAnswerAt(shared, position);
            }
            shared = std::min(shared, top.GapBelow());
        }
        const bool hasPrevious = !stack.Empty();  // the top is r's previous smaller neighbour
        if (hasPrevious && shared > 0) {
            answers[r] = open != nullptr ? RankAnswer(shared, open->IdOf(shared))
                                         : RankAnswerAt(shared, stack.Top().Position());
        }
        stack.Push({static_cast<Narrow>(r), position, hasPrevious ? shared : Narrow{0}});
    }
    if (open != nullptr && n > 0) {
        open->CloseAll(static_cast<Narrow>(sa[n - 1]));
    }
}

}  // namespace

struct MatchIndex::Workspace::Arrays {
    explicit Arrays(std::size_t n) : capacity(n), memory(Lay(ScratchCarver(nullptr))) {
        Lay(ScratchCarver(memory.Data()));
    }

    // Points the arrays into the carver's block and returns the bytes they take.
    std::size_t Lay(ScratchCarver carver) {
        sa = carver.Take<std::uint32_t>(capacity);
        longestAt = carver.Take<std::uint32_t>(capacity);
        answers = carver.Take<std::uint32_t>(capacity);
        neighbours = carver.Take<Neighbour>(capacity);
        intervals = carver.Take<Interval>(capacity + 1);
        plcp = carver.Take<Narrow>(capacity);
        lcp = carver.Take<Narrow>(capacity);
        lowestById = carver.Take<Narrow>(capacity);
        intervalValues = carver.Take<Narrow>(capacity + 1);
        return carver.Used();
    }

    std::size_t capacity;
    std::uint32_t* sa = nullptr;
    std::uint32_t* longestAt = nullptr;
    std::uint32_t* answers = nullptr;
    Neighbour* neighbours = nullptr;
    Interval* intervals = nullptr;
    Narrow* plcp = nullptr;
    Narrow* lcp = nullptr;
    Narrow* lowestById = nullptr;
    Narrow* intervalValues = nullptr;
    ScratchMemory memory;  // last: made after the arrays are counted
};

MatchIndex::Workspace::Workspace(std::size_t capacity)
    : arrays_(std::make_unique<Arrays>(std::min(capacity, MaxIndexedSize))) {}
MatchIndex::Workspace::~Workspace() = default;

MatchIndex::MatchIndex(std::span<const std::uint8_t> data)
    : owned_(std::make_unique<Workspace>(data.size())) {
    Build(data, *owned_, Start::Lowest);
}

MatchIndex::MatchIndex(std::span<const std::uint8_t> data, Workspace& workspace, Start start) {
    Build(data, workspace, start);
}

void MatchIndex::Build(std::span<const std::uint8_t> data, Workspace& workspace, Start start) {
    if (data.size() > MaxIndexedSize) {
        throw LimitError("A match index covers at most " + std::to_string(MaxIndexedSize) +
                         " bytes, not " + std::to_string(data.size()));
    }
    Workspace::Arrays& a = *workspace.arrays_;
    if (data.size() > a.capacity) {
        throw LimitError("This match index workspace covers " + ByteCount(a.capacity) + ", not " +
                         std::to_string(data.size()));
    }
    const auto n = static_cast<std::uint32_t>(data.size());
    SortSuffixes(data, a.sa);
    PermutedLcp(data, a.sa, a.plcp);
    LcpByRank(a.sa, n, a.plcp, a.lcp);
    if (start == Start::Any) {
        Sweep(a.sa, n, a.lcp, a.answers, nullptr, a.neighbours);
        for (std::uint32_t r = 0; r < n; ++r) {
            a.longestAt[a.sa[r]] = a.answers[r];
        }
        longestAt_ = a.longestAt;
        size_ = n;
        return;
    }
    OpenIntervals open(a.lowestById, a.intervalValues, a.intervals);
    Sweep(a.sa, n, a.lcp, a.answers, &open, a.neighbours);
    for (std::uint32_t r = 0; r < n; ++r) {
        const std::uint32_t answer = a.answers[r];
        const std::uint32_t length = answer >> 16;
        const std::uint32_t offset = length > 0 ? a.lowestById[answer & 0xFFFFu] : 0;
        a.longestAt[a.sa[r]] = length << 16 | offset;
    }
    longestAt_ = a.longestAt;
    size_ = n;
}

MatchIndex::MatchIndex(MatchIndex&&) noexcept = default;
MatchIndex& MatchIndex::operator=(MatchIndex&&) noexcept = default;
MatchIndex::~MatchIndex() = default;

}  // namespace LZSS
