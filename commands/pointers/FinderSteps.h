// The parts of korvane pointers' finding that its units share, and its steps in their order.
// FindPointers.cpp chooses the readings tried and takes the steps one after the other:
// CollectHits.cpp takes the pass over the image (ImageSources.cpp reads it) and gathers the hits,
// BaseClues.cpp the clues to bases nobody gave beside them (its AVX2 way in x86/); InferBases.cpp
// infers those bases; TableRuns.cpp finds the runs of hits that chance cannot explain;
// TableRows.cpp reads each run's table again, with its fields and the entries that point at no
// listed block, and TableChance.cpp judges whether chance explains it where it lies;
// ListHits.cpp lists the hits. Internal to commands/pointers/.
#pragma once

#include "commands/image/ImageValues.h"
#include "commands/image/Manifest.h"
#include "commands/pointers/Pointers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Commands::PointerFinding {

// The widest value looked at.
inline constexpr std::size_t WidestValue = 4;
// Table entries may be spaced this far apart: rows of a pointer and a few fields.
inline constexpr std::uint64_t WidestStride = 64;
// The bytes after a round's own positions that begin the next round: a value at its last
// position, and the entry one stride further that the base's clues compare it with.
inline constexpr std::size_t RoundLookahead = WidestStride + WidestValue - 1;

// The offset a value points at, for a base and a unit, when it lies inside the image.
inline std::optional<std::uint64_t> Target(std::uint64_t value, std::int64_t base,
                                           std::uint64_t unit, std::uint64_t imageSize) {
    const std::optional<std::uint64_t> target = OffsetHeldBy(value, unit, base);
    return target && *target < imageSize ? target : std::nullopt;
}

// The value of Width bytes at bytes[p], in a byte order.
template <unsigned Width>
std::uint32_t ValueOf(std::span<const std::uint8_t> bytes, std::size_t p, bool bigEndian) {
    return static_cast<std::uint32_t>(ValueInImage(bytes, p, Width, bigEndian));
}

// The slot of a 32-bit key among 2^bits, by a multiplicative hash: its top bits after a multiply
// by 2^64 over the golden ratio spread keys that differ in any bit.
inline std::size_t HashSlot(std::uint32_t key, unsigned bits) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Items of one kind gathered in a pass, all counted but kept only while there are at most Most
// of them: past that the kind is too common to mean anything, and memory stays bounded whatever
// the image holds. Lists of consecutive stretches of positions are joined in order by Append.
template <typename Item, std::size_t Most>
class CappedList {
public:
    // Adds item, which follows before items counted by the lists this one will be appended to.
    void Add(const Item& item, std::size_t before = 0) {
        if (before + ++count_ <= Most && !givenUp_) {
            items_.push_back(item);
        } else if (!items_.empty()) {
            items_ = {};
        }
    }
    // Takes the items of the list of the stretch after this one's, leaving it empty for the next.
    void Append(CappedList& later) {
        count_ += later.count_;
        if (TooMany()) {
            items_ = {};
        } else {
            items_.insert(items_.end(), later.items_.begin(), later.items_.end());
        }
        later.items_.clear();
        later.count_ = 0;
    }
    std::size_t Count() const { return count_; }
    bool TooMany() const { return count_ > Most || givenUp_; }
    // Keeps none of the items from now on, and counts them as too many.
    void GiveUp() {
        givenUp_ = true;
        items_ = {};
    }
    // The items in the order added; none when there are too many.
    const std::vector<Item>& Items() const { return items_; }

private:
    std::vector<Item> items_;
    std::size_t count_ = 0;
    bool givenUp_ = false;
};

// Nonzero 32-bit keys, each with a value, in one table kept at most half full and searched by
// open addressing: nearly every look-up reads one slot, where a node-based map reads several
// scattered ones. The pass looks up many values at every position of an image.
template <typename Value>
class FlatMap {
public:
    // The value of key, made when it is new; key must not be 0.
    Value& operator[](std::uint32_t key) {
        if (2 * (size_ + 1) > keys_.size()) {
            Grow();
        }
        std::size_t slot = Home(key);
        while (keys_[slot] != 0 && keys_[slot] != key) {
            slot = (slot + 1) & (keys_.size() - 1);
        }
        if (keys_[slot] == 0) {
            keys_[slot] = key;
            ++size_;
        }
        return values_[slot];
    }

    // The value of key, or none.
    const Value* Find(std::uint32_t key) const {
        if (keys_.empty()) {
            return nullptr;
        }
        for (std::size_t slot = Home(key);; slot = (slot + 1) & (keys_.size() - 1)) {
            if (keys_[slot] == key) {
                return &values_[slot];
            }
            if (keys_[slot] == 0) {
                return nullptr;
            }
        }
    }

    std::size_t Size() const { return size_; }

private:
    std::size_t Home(std::uint32_t key) const { return HashSlot(key, bits_); }

    void Grow() {
        std::vector<std::uint32_t> keys(std::size_t{1} << (bits_ + 1), 0);
        std::vector<Value> values(keys.size());
        keys.swap(keys_);
        values.swap(values_);
        ++bits_;
        size_ = 0;
        for (std::size_t slot = 0; slot < keys.size(); ++slot) {
            if (keys[slot] != 0) {
                (*this)[keys[slot]] = std::move(values[slot]);
            }
        }
    }

    unsigned bits_ = 3;
    std::vector<std::uint32_t> keys_ = std::vector<std::uint32_t>(std::size_t{1} << 3, 0);
    std::vector<Value> values_ = std::vector<Value>(std::size_t{1} << 3);
    std::size_t size_ = 0;
};

// A base and a unit that values are tried with.
struct Reading {
    std::int64_t base = 0;
    std::uint64_t unit = 1;
};

// One kind of value: a reading, a width and a byte order. Hits are grouped by kind.
struct Kind {
    std::size_t reading = 0;
    unsigned width = 4;
    bool bigEndian = false;
};

inline constexpr unsigned Widths = 3;  // 2, 3 and 4 bytes
inline std::size_t KindIndex(std::size_t reading, unsigned width, bool bigEndian) {
    return (reading * Widths + (width - 2)) * 2 + (bigEndian ? 1 : 0);
}
// The kind at an index KindIndex gives.
inline Kind KindAt(std::size_t index) {
    return {index / (Widths * 2), static_cast<unsigned>(index / 2 % Widths) + 2, index % 2 == 1};
}

// Two values of one kind one stride apart that differ as two blocks' offsets do: a clue to a
// table with a base of its own.
struct BaseClue {
    std::uint64_t offset = 0;
    std::uint32_t stride = 0;
    bool bigEndian = false;
};

// A kind of table entry whose base is inferred: its width, and the unit its values count in.
struct ClueKind {
    unsigned width = 4;
    std::uint64_t unit = 1;
};

// The differences between the blocks' offsets counted in a kind's unit, modulo 2^(8 width): the
// difference between two entries of a table does not depend on its base. Nearly every pair of
// values is answered by two tests on their difference alone (Near): the low bits that every
// offset difference has zero (blocks at sector starts) and the span of the offsets; then by one
// bit each when the differences that pass are few enough (blocks at sector starts), else by a
// filter of one bit a hashed difference and an exact look-up of the few that pass.
//
// The pairs of blocks grow with the square of their count: past MostDifferencePairs of them
// (some 2900 blocks) they are not listed, and every difference that passes Near is taken as
// one of theirs. Among that many blocks nearly every such difference is one unless the image is
// far larger than their span; a difference taken wrongly only makes a clue that the base's
// inference reads again and drops, and the chance of a run of clues is counted as if every one
// were, so such runs must be longer.
class OffsetDifferences {
public:
    OffsetDifferences(const Manifest& manifest, const ClueKind& kind);

    const ClueKind& Kind() const { return kind_; }
    // The bits of a value of the kind's width.
    std::uint32_t Mask() const { return mask_; }
    // Whether the kind is looked for at all: its differences are not so dense that only very
    // long runs of clues could tell a table from chance, and a way of pairing suits it.
    bool Searched() const { return searched_; }
    // Whether every difference has enough low bits zero to pair each value with the nearest
    // earlier one that agrees with it in them.
    bool SharedBits() const { return lowBits_ >= SharedBitsMask; }
    // The places between the values looked at: the width, but 1 for 3-byte values.
    std::size_t Step() const { return kind_.width == 3 ? 1 : kind_.width; }
    // The widest stride at which values are paired. 2-byte values that must be paired at every
    // stride (their differences have no low bits zero, as sector numbers of blocks at sector
    // starts) are paired only with the next: at every stride, nearly half of all pairs of 2-byte
    // values pass the cheap tests, and looking them up took most of the pass.
    std::size_t WidestClueStride() const {
        return kind_.width == 2 && !SharedBits() ? kind_.width : WidestStride;
    }
    // The low bits every difference has zero, and the largest difference (for Near).
    std::uint32_t LowBits() const { return lowBits_; }
    std::uint32_t Span() const { return span_; }
    // The fewest clues in a row, one stride apart, before chance cannot explain them.
    std::size_t ShortestClueRun() const { return shortestRun_; }

    // Whether a difference passes the two cheap tests: nearly none in noise does.
    bool Near(std::uint32_t difference) const {
        return ((difference & lowBits_) == 0) & (((difference + span_) & mask_) <= 2 * span_);
    }

    // Whether two values of the kind's width differ, modulo 2^(8 width), as the offsets of two
    // blocks do, in units.
    bool Holds(std::uint32_t difference) const {
        if (!Near(difference)) {
            return false;
        }
        if (everyNear_) {
            return true;
        }
        if (!direct_.empty()) {
            const std::size_t bit = DirectBit(difference);
            return (direct_[bit / 64] >> (bit % 64) & 1) != 0;
        }
        return (filter_[Hash(difference) / 64] >> (Hash(difference) % 64) & 1) != 0 &&
               differences_.Find(difference) != nullptr;
    }

    // Whether paired and Holds(difference), without a branch where the differences have a bit
    // each.
    bool HoldsIf(bool paired, std::uint32_t difference) const {
        if (direct_.empty()) {
            return paired && Holds(difference);
        }
        const bool near = paired & Near(difference);
        const std::size_t bit = near ? DirectBit(difference) : 0;
        return near & ((direct_[bit / 64] >> (bit % 64) & 1) != 0);
    }

    // When every difference has at least these low bits zero, values are paired by them.
    static constexpr std::uint32_t SharedBitsMask = 0x7FF;
    // The most pairs of blocks whose differences are listed one by one.
    static constexpr std::uint64_t MostDifferencePairs = std::uint64_t{1} << 23;

private:
    std::size_t ShortestRun(std::uint64_t imageSize) const;
    // Sets the shortest run and whether the kind is searched, once the differences are known.
    void Judge(std::uint64_t imageSize);
    std::size_t DirectBit(std::uint32_t difference) const {
        return static_cast<std::size_t>(((difference + span_) & mask_) >> directShift_);
    }
    std::size_t Hash(std::uint32_t value) const { return HashSlot(value, filterBits_); }

    ClueKind kind_;
    std::uint32_t mask_;
    std::uint32_t lowBits_ = 0;
    std::uint32_t span_ = 0;  // the largest difference, below half the width's range
    unsigned directShift_ = 0;
    std::vector<std::uint64_t> direct_;  // a bit for each difference that passes Near
    unsigned filterBits_ = 16;
    std::vector<std::uint64_t> filter_;
    FlatMap<std::uint8_t> differences_;  // a set: the values say nothing
    std::uint64_t count_ = 0;            // the differences held
    bool everyNear_ = false;             // too many blocks to list: every Near one is held
    std::size_t shortestRun_ = 2;
    bool searched_ = false;
};

// The clues of one kind that a piece of each round gives, gathered in the pass.
class ClueCollector {
public:
    explicit ClueCollector(const OffsetDifferences& differences);

    // Looks at bytes (at in the image), whose first positions are the round's own.
    void Round(std::span<const std::uint8_t> bytes, std::uint64_t at, std::size_t positions);
    // Takes the clues of a collector that looked at the positions after this one's.
    void Append(ClueCollector& later);

    // The clues in offset order; none when they are so many that they are noise.
    const std::vector<BaseClue>& Clues() const { return clues_.Items(); }
    const OffsetDifferences& Differences() const { return differences_; }

private:
    // Clues of a kind counted beyond this are noise: none is kept.
    static constexpr std::size_t MostClues = std::size_t{1} << 18;
    static constexpr std::uint32_t NotSeen = ~std::uint32_t{0};

    template <unsigned Width>
    void AtEveryStride(std::span<const std::uint8_t> bytes, std::uint64_t at,
                       std::size_t positions);
    void WithTheNext(std::span<const std::uint8_t> bytes, std::uint64_t at, std::size_t positions);
    template <unsigned Width>
    void BySharedBits(std::span<const std::uint8_t> bytes, std::uint64_t at, std::size_t positions);
    template <unsigned Width>
    std::uint32_t Difference(std::span<const std::uint8_t> bytes, std::size_t p, std::size_t k,
                             bool bigEndian) const;
    // BySharedBits<4> with AVX2, in x86/BaseCluesAvx2.cpp: the same clues, in the same order.
    void BySharedBitsAvx2(std::span<const std::uint8_t> bytes, std::uint64_t at,
                          std::size_t positions);
    void TakeSharedBitsPair(std::span<const std::uint8_t> bytes, std::uint64_t at,
                            std::size_t positions, std::size_t p, std::uint32_t steps,
                            bool bigEndian);
    void Add(const BaseClue& clue) { clues_.Add(clue); }

    const OffsetDifferences& differences_;
    bool avx2_;  // whether the processor has AVX2 and the portable ways are not held
    CappedList<BaseClue, MostClues> clues_;
    // For AtEveryStride with dense differences: the strides whose pairs hold at each place, in
    // either byte order.
    std::vector<std::uint32_t> pairs_;
    // For BySharedBits: where each low-bit pattern was last seen, in either byte order, and the
    // values of the last WidestStride places.
    std::vector<std::uint32_t> lastSeen_;
    std::uint32_t lastValue_[2][WidestStride] = {};
};

// A value that points at a block, at its offset in the image.
struct RawHit {
    std::uint64_t offset = 0;
    std::uint32_t block = 0;
};

// A kind of value hit more often than this is noise in the image (zeros, small counts): none of
// its hits is kept, so that memory stays bounded whatever the image holds.
inline constexpr std::size_t MostHitsOfAKind = std::size_t{1} << 18;
// The hits of all kinds kept at most (64 MB): past that, the kind with the most is given up as
// too common, so that memory stays bounded however many kinds the units and bases make.
inline constexpr std::size_t MostHitsHeld = std::size_t{1} << 22;
// The hits of one kind that the pass gathers, in offset order.
using KindHits = CappedList<RawHit, MostHitsOfAKind>;

// The bytes of the manifest's blocks, to tell whether a stretch lies inside one.
class Rooms {
public:
    explicit Rooms(const Manifest& manifest) {
        for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
            rooms_.push_back({manifest.blocks[b].offset,
                              manifest.blocks[b].offset + manifest.blocks[b].packed, b});
        }
        std::sort(rooms_.begin(), rooms_.end(),
                  [](const Room& a, const Room& c) { return a.begin < c.begin; });
        for (const Room& room : rooms_) {
            reach_.push_back(std::max(reach_.empty() ? 0 : reach_.back(), room.end));
        }
    }

    // The block whose bytes overlap [begin, end), if any.
    std::optional<std::size_t> Overlapping(std::uint64_t begin, std::uint64_t end) const {
        auto after =
            std::lower_bound(rooms_.begin(), rooms_.end(), end,
                             [](const Room& room, std::uint64_t e) { return room.begin < e; });
        const auto count = static_cast<std::size_t>(after - rooms_.begin());
        if (count == 0 || reach_[count - 1] <= begin) {
            return std::nullopt;
        }
        for (std::size_t i = count; i-- > 0;) {
            if (rooms_[i].end > begin && rooms_[i].begin < end) {
                return rooms_[i].block;
            }
        }
        return std::nullopt;
    }

private:
    struct Room {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::size_t block = 0;
    };
    std::vector<Room> rooms_;
    std::vector<std::uint64_t> reach_;  // the furthest end of the rooms up to each
};

// ---- Runs and tables

// The chance allowed that noise anywhere in the image forms one table of a kind, or one run of
// clues to a base of a kind.
inline constexpr double ChanceAllowed = 0.01;

// The fewest distinct blocks a table points at, however rare its kind of value.
inline constexpr std::size_t FewestTableBlocks = 3;
// Rows past either end of a run of hits that are still read as the table's, when each points at
// a well-formed block without size header at the size its row records.
inline constexpr std::uint64_t MostRowsBeyond = 16;
// The bytes on either side of a run in which the rate of its kind's hits is taken.
inline constexpr std::uint64_t NeighbourhoodLength = 4096;

// A run of hits of one kind at one stride, from its first hit to its last.
struct Run {
    std::size_t kind = 0;
    std::uint64_t first = 0;
    std::uint64_t stride = 0;
    std::uint64_t rows = 0;  // entries from the first hit to the last
    std::size_t blocks = 0;  // distinct blocks its hits point at
    std::size_t needed = 0;  // the distinct blocks it needed
};

// How chance is counted for the runs of a base inferred from clues, besides the hits around
// them. The base was chosen to make the first entry of a run of clues point at a block (one of
// trials: the blocks, for each run read), so every entry it points at afterwards is one the
// image's own values could give: among the values the blocks' offsets can differ by (their
// alignment, within their span), the share that point at a block (density). Values that step
// evenly by whole sectors in a binary meet blocks that often, however rare hits are around them.
struct InferredChance {
    double density = 0;
    double trials = 1;
};

// How many distinct blocks rows of an inferred base's entries must point at before chance cannot
// explain them (at most the rows, or the largest size_t).
std::size_t NeededInferredBlocks(std::uint64_t rows, const InferredChance& chance);

// Whether two runs share a byte of an entry.
bool RunsOverlap(const Run& a, unsigned aWidth, const Run& b, unsigned bWidth);

// ---- Bases nobody gave

// A base that the entries of a run of clues share, and the stretch of the image they lie in.
struct InferredBase {
    std::int64_t base = 0;
    ClueKind kind;
    bool bigEndian = false;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::size_t clues = 0;
    InferredChance chance;
};

// ---- The steps, in the order FindPointers takes them

// What the one pass over the image gathers.
struct CollectedHits {
    std::vector<KindHits> hits;           // by KindIndex, for the readings tried
    std::vector<ClueCollector> clues;     // one for each kind of entry whose base is inferred
    std::uint64_t read = 0;               // the image's bytes
    std::future<ImageIdentity> identity;  // taken beside the pass and the steps after it
};

// 1. Collecting hits (CollectHits.cpp): reads image once, in rounds cut into pieces looked at
// side by side, for the hits of every reading's values and the clues of every kind of entry.
CollectedHits CollectHits(const Manifest& manifest, ImageSource& image,
                          const std::vector<Reading>& readings,
                          const std::vector<OffsetDifferences>& differences);

// The bases inferred from the pass's clues, each to be tried as a reading of its own.
struct InferredReadings {
    std::vector<InferredBase> bases;
    // The hits of their kinds, Widths * 2 for each base in KindIndex order: those of its own
    // width and byte order, gathered around its clues; its others have none.
    std::vector<std::vector<RawHit>> hits;
};

// 2. Inferring bases (InferBases.cpp): the bases that runs of each kind's clues share, bases
// already among readings left out, with their hits.
InferredReadings InferReadings(const std::vector<ClueCollector>& clues, const Manifest& manifest,
                               ImageSource& image, const std::vector<Reading>& readings);

// The hits of every kind (KindIndex): those of the readings tried as the pass gathered them, then
// those of the inferred bases.
class HitsByKind {
public:
    HitsByKind(std::vector<KindHits> collected, InferredReadings inferred);

    std::size_t Kinds() const { return collected_.size() + inferred_.hits.size(); }
    // The hits of a kind in offset order, or none for a kind too common to mean anything.
    const std::vector<RawHit>* Of(std::size_t kind) const;
    // How many hits the pass counted of a kind of the readings tried.
    std::size_t Count(std::size_t kind) const { return collected_[kind].Count(); }
    // Whether a kind is an inferred base's, whose values were read only around its clues.
    bool Inferred(std::size_t kind) const { return kind >= collected_.size(); }
    // How chance is counted for an inferred base's runs besides the hits around them.
    std::optional<InferredChance> Chance(std::size_t kind) const;

private:
    std::vector<KindHits> collected_;
    InferredReadings inferred_;
};

// 3. Finding runs (TableRuns.cpp): every run of every kind's hits that chance cannot explain, the
// longest first; the same whatever the number of cores.
std::vector<Run> FindRuns(const HitsByKind& hits, const std::vector<Reading>& readings,
                          std::uint64_t imageSize);

// 4. Finding tables and their fields (TableRows.cpp): the table each run is that shares no byte
// with a longer one, read again with its fields, into findings' tables and their unlisted
// entries. Returns the reading of each table's kind.
std::vector<std::size_t> FindTables(const std::vector<Run>& runs,
                                    const std::vector<Reading>& readings, const Manifest& manifest,
                                    ImageSource& image, const Rooms& rooms,
                                    PointerFindings& findings);

// 4a. Judging tables (TableChance.cpp): why chance may explain a table where it lies, from the
// values of its kind around it and the blocks where its entries point (blockOffsets, sorted), or
// "" when it cannot.
std::string TableDoubt(const PointerTable& table, const Manifest& manifest, ImageSource& image,
                       const std::vector<std::uint64_t>& blockOffsets);

// What listing the hits gives: the tables' entries, and the hits in no table counted.
struct ListedHits {
    std::vector<PointerHit> inTables;  // by block, the surest first (PointerFindings::hits)
    std::vector<StrayCount> strays;    // by reading, width, byte order and why
};

// 5. Listing (ListHits.cpp): the kinds of value too common to list, described for people; the
// hits that are entries of tables listed with their table, by block and the surest first; and
// every other hit counted by kind and why, and given to strays (when set) as it is met, in
// offset order, never all held.
std::vector<std::string> TooCommonKinds(const HitsByKind& hits,
                                        const std::vector<Reading>& readings);
ListedHits ListHits(const HitsByKind& hits, const std::vector<PointerTable>& tables,
                    const std::vector<std::size_t>& tableReadings,
                    const std::vector<Reading>& readings, const Rooms& rooms,
                    const Manifest& manifest, const StrayHitSink& strays);

}  // namespace Commands::PointerFinding
