// The finder's last step: the hits listed with the tables they are entries of, each value once
// at its widest reading, by block and the surest first; and the kinds of value too common to
// list any hit of.
#include "commands/common/Sentences.h"
#include "commands/image/EachInParallel.h"
#include "commands/pointers/FinderSteps.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>

namespace Commands::PointerFinding {

namespace {

// The surest first: in a table outside every block, in a table inside one, alone outside, alone
// inside.
int Rank(const PointerHit& hit) { return (hit.table ? 0 : 2) + (hit.insideBlock ? 1 : 0); }

// A value whose high bytes are zero is a hit at every width that holds it: only the widest
// reading at an offset is kept, or the one that is a table's entry.
void RemoveNarrowerReadings(std::vector<PointerHit>& hits) {
    const auto same = [](const PointerHit& a, const PointerHit& b) {
        return a.block == b.block && a.pointer.offset == b.pointer.offset &&
               a.pointer.bigEndian == b.pointer.bigEndian && a.pointer.base == b.pointer.base &&
               a.pointer.unit == b.pointer.unit;
    };
    const auto key = [](const PointerHit& hit) {
        // Among the readings of one value, one in a table first, then the widest.
        return std::tuple(hit.pointer.offset, hit.block, hit.pointer.bigEndian, hit.pointer.base,
                          hit.pointer.unit, !hit.table.has_value(), 4 - hit.pointer.width);
    };
    const auto less = [&](const PointerHit& a, const PointerHit& b) {
        return key(a) < key(b);
    };
    // No two hits have one key: pieces sorted side by side and merged give the one order.
    constexpr std::size_t Piece = 16384;
    const std::size_t pieces = (hits.size() + Piece - 1) / Piece;
    EachInParallel(pieces, 0, [&](std::size_t p) {
        const auto begin = hits.begin() + static_cast<std::ptrdiff_t>(p * Piece);
        std::sort(begin,
                  begin + static_cast<std::ptrdiff_t>(std::min(Piece, hits.size() - p * Piece)),
                  less);
    });
    for (std::size_t sorted = Piece; sorted < hits.size(); sorted *= 2) {
        for (std::size_t from = 0; from + sorted < hits.size(); from += 2 * sorted) {
            const auto begin = hits.begin() + static_cast<std::ptrdiff_t>(from);
            std::inplace_merge(
                begin, begin + static_cast<std::ptrdiff_t>(sorted),
                begin + static_cast<std::ptrdiff_t>(std::min(2 * sorted, hits.size() - from)),
                less);
        }
    }
    hits.erase(std::unique(hits.begin(), hits.end(), same), hits.end());
}

// Orders hits by block, then the surest first, then by offset and the rest of the pointer (no
// two hits left are the same there). There may be hundreds of thousands: they are first moved,
// in place, to the stretch of their block and rank, each stretch is then sorted on its own, the
// stretches side by side.
void OrderByBlockAndRank(std::vector<PointerHit>& hits, std::size_t blockCount) {
    if (hits.empty()) {
        return;  // a manifest without blocks has no stretches at all
    }
    constexpr std::size_t Ranks = 4;
    const auto group = [](const PointerHit& hit) {
        return hit.block * Ranks + static_cast<std::size_t>(Rank(hit));
    };
    std::vector<std::size_t> ends(blockCount * Ranks, 0);
    for (const PointerHit& hit : hits) {
        ++ends[group(hit)];
    }
    std::partial_sum(ends.begin(), ends.end(), ends.begin());
    // next[g]: the first place of group g's stretch not yet holding one of its hits.
    std::vector<std::size_t> next(ends.size(), 0);
    std::copy(ends.begin(), ends.end() - 1, next.begin() + 1);
    const std::vector<std::size_t> begins = next;
    for (std::size_t g = 0; g < ends.size(); ++g) {
        while (next[g] < ends[g]) {
            const std::size_t home = group(hits[next[g]]);
            if (home == g) {
                ++next[g];
            } else {
                std::swap(hits[next[g]], hits[next[home]++]);
            }
        }
    }
    EachInParallel(ends.size(), 0, [&](std::size_t g) {
        std::sort(hits.begin() + static_cast<std::ptrdiff_t>(begins[g]),
                  hits.begin() + static_cast<std::ptrdiff_t>(ends[g]),
                  [](const PointerHit& a, const PointerHit& b) {
                      const auto key = [](const PointerHit& hit) {
                          return std::tuple(hit.pointer.offset, hit.pointer.width,
                                            hit.pointer.bigEndian, hit.pointer.base,
                                            hit.pointer.unit);
                      };
                      return key(a) < key(b);
                  });
    });
}

// The entries of the tables found: a hit that is one belongs to its table, and one that shares
// a byte with one is that entry read another way.
class TableEntries {
public:
    TableEntries(const std::vector<PointerTable>& tables,
                 const std::vector<std::size_t>& tableReadings) {
        for (std::size_t t = 0; t < tables.size(); ++t) {
            const PointerTable& table = tables[t];
            const std::size_t kind = KindIndex(tableReadings[t], table.width, table.bigEndian);
            for (const TableEntry& entry : table.entries) {
                tableOf_[{kind, entry.offset}] = t;
                spans_.emplace_back(entry.offset, entry.offset + table.width);
            }
        }
        std::sort(spans_.begin(), spans_.end());
    }

    // The table whose entry of a kind lies at offset.
    std::optional<std::size_t> TableAt(std::size_t kind, std::uint64_t offset) const {
        const auto table = tableOf_.find({kind, offset});
        return table != tableOf_.end() ? std::optional(table->second) : std::nullopt;
    }

    // Whether the width bytes at offset share a byte with some entry.
    bool PartOfEntry(std::uint64_t offset, unsigned width) const {
        const std::uint64_t end = offset + width;
        auto next = std::lower_bound(spans_.begin(), spans_.end(),
                                     std::pair<std::uint64_t, std::uint64_t>(end, 0));
        bool partOfEntry = false;
        while (next != spans_.begin() && !partOfEntry) {
            --next;
            partOfEntry = next->second > offset;
            if (next->first + WidestValue <= offset) {
                break;
            }
        }
        return partOfEntry;
    }

private:
    std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> tableOf_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans_;  // each entry's bytes
};

// The hits in no table, met in offset order: those at one offset are held until the next
// offset comes, so that a value whose high bytes are zero is counted and given once, at its
// widest reading; each is then counted by kind and why, and given to the sink.
class StrayCounter {
public:
    StrayCounter(const std::vector<Reading>& readings, const Manifest& manifest,
                 const StrayHitSink& sink)
        : readings_(readings), manifest_(manifest), sink_(sink) {}

    void Add(const PointerHit& hit, std::size_t reading) {
        if (!here_.empty() && here_.front().hit.pointer.offset != hit.pointer.offset) {
            Flush();
        }
        here_.push_back({hit, reading});
    }

    // Counts and gives the hits held.
    void Flush() {
        const auto key = [](const Held& held) {
            const BlockPointer& pointer = held.hit.pointer;
            return std::tuple(held.hit.block, pointer.bigEndian, pointer.base, pointer.unit);
        };
        std::sort(here_.begin(), here_.end(), [&](const Held& a, const Held& b) {
            return std::tuple_cat(key(a), std::tuple(4 - a.hit.pointer.width)) <
                   std::tuple_cat(key(b), std::tuple(4 - b.hit.pointer.width));
        });
        for (std::size_t i = 0; i < here_.size(); ++i) {
            if (i > 0 && key(here_[i]) == key(here_[i - 1])) {
                continue;  // a narrower reading of the value before
            }
            const PointerHit& hit = here_[i].hit;
            ++counts_[{here_[i].reading, hit.pointer.width, hit.pointer.bigEndian, hit.insideBlock,
                       hit.aligned}];
            if (sink_) {
                sink_({hit, manifest_.blocks[hit.block].offset});
            }
        }
        here_.clear();
    }

    // The counts by reading, width, byte order and why.
    std::vector<StrayCount> Counts() const {
        std::vector<StrayCount> counts;
        for (const auto& [kind, count] : counts_) {
            const auto& [reading, width, bigEndian, insideBlock, aligned] = kind;
            counts.push_back({width, bigEndian, readings_[reading].base, readings_[reading].unit,
                              insideBlock, aligned, count});
        }
        return counts;
    }

private:
    struct Held {
        PointerHit hit;
        std::size_t reading = 0;
    };
    const std::vector<Reading>& readings_;
    const Manifest& manifest_;
    const StrayHitSink& sink_;
    std::vector<Held> here_;
    std::map<std::tuple<std::size_t, unsigned, bool, bool, bool>, std::size_t> counts_;
};

}  // namespace

std::vector<std::string> TooCommonKinds(const HitsByKind& hits,
                                        const std::vector<Reading>& readings) {
    std::vector<std::string> tooCommon;
    for (std::size_t k = 0; k < hits.Kinds(); ++k) {
        if (hits.Of(k) == nullptr) {
            const Kind kind = KindAt(k);
            const Reading& reading = readings[kind.reading];
            tooCommon.push_back(
                ValueKindText(kind.width, kind.bigEndian, reading.base, reading.unit) + ": " +
                std::to_string(hits.Count(k)) + " hits");
        }
    }
    return tooCommon;
}

ListedHits ListHits(const HitsByKind& hits, const std::vector<PointerTable>& tables,
                    const std::vector<std::size_t>& tableReadings,
                    const std::vector<Reading>& readings, const Rooms& rooms,
                    const Manifest& manifest, const StrayHitSink& strays) {
    const TableEntries entries(tables, tableReadings);
    ListedHits listed;
    StrayCounter counter(readings, manifest, strays);
    // Every kind's hits at once in offset order, a merge of their lists: the next hit of each
    // kind in a heap, the lowest offset (then kind) on top.
    struct Next {
        std::uint64_t offset = 0;
        std::size_t kind = 0;
        std::size_t index = 0;
    };
    const auto later = [](const Next& a, const Next& b) {
        return std::tie(a.offset, a.kind) > std::tie(b.offset, b.kind);
    };
    std::vector<Next> heap;
    for (std::size_t k = 0; k < hits.Kinds(); ++k) {
        if (hits.Of(k) != nullptr && !hits.Of(k)->empty()) {
            heap.push_back({hits.Of(k)->front().offset, k, 0});
        }
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Next& next = heap.back();
        const std::vector<RawHit>& ofKind = *hits.Of(next.kind);
        const RawHit& raw = ofKind[next.index];
        const Kind kind = KindAt(next.kind);
        const Reading& reading = readings[kind.reading];
        PointerHit hit;
        hit.block = raw.block;
        hit.pointer = {raw.offset, kind.width, kind.bigEndian, reading.base, reading.unit};
        hit.table = entries.TableAt(next.kind, raw.offset);
        hit.insideBlock = rooms.Overlapping(raw.offset, raw.offset + kind.width).has_value();
        hit.aligned = raw.offset % kind.width == 0;
        // An inferred base's values were read only around its clues: outside a table, its hits
        // are noise and not all of it. A hit that is the bytes of a table's entry read another
        // way is that entry, and not listed again.
        if (hit.table) {
            listed.inTables.push_back(hit);
        } else if (!hits.Inferred(next.kind) && !entries.PartOfEntry(raw.offset, kind.width)) {
            counter.Add(hit, kind.reading);
        }
        if (++next.index < ofKind.size()) {
            next.offset = ofKind[next.index].offset;
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
    counter.Flush();
    RemoveNarrowerReadings(listed.inTables);
    OrderByBlockAndRank(listed.inTables, manifest.blocks.size());
    listed.strays = counter.Counts();
    return listed;
}

}  // namespace Commands::PointerFinding
