// Runs of one kind's hits at one stride, and whether chance can explain them: the tables that
// korvane pointers reports are the runs it cannot. The finder's step that finds the runs of
// every kind.
#include "commands/image/EachInParallel.h"
#include "commands/pointers/FinderSteps.h"

#include <cmath>
#include <limits>
#include <tuple>

namespace Commands::PointerFinding {

namespace {

// A table may miss this many entries in a row: entries pointing at blocks the manifest does not
// list, such as blocks without size header.
constexpr std::uint64_t MostMissedInARow = 4;
// How far from one entry of a run the next is looked for.
constexpr std::uint64_t RunReach = (MostMissedInARow + 1) * WidestStride;
// The hits of a kind whose runs are looked for together, on one core.
constexpr std::size_t HitsARunSearch = 8192;
// The least share of a run's rows that point at distinct listed blocks: 3 in 4.
constexpr struct {
    std::uint64_t numerator = 3;
    std::uint64_t denominator = 4;
} DistinctShare;

// How many distinct blocks a run of hits of a kind must point at before chance cannot explain
// it. The hit rate q of the run's kind of value is taken around the run: the kind's other hits
// within NeighbourhoodLength bytes on either side, over the positions there. It says how often
// the image's own values (small counts in binaries, glyph rows in a font) fall on a block where
// the run lies, so that dense values need longer tables, whatever their width; it is never
// taken below the kind's rate over the whole image. A run starts at one of N positions and S
// strides; each next hit falls within the next MostMissedInARow + 1 entries with chance about
// (MostMissedInARow + 1) q. Noise forms a run of L somewhere with chance about
// N S ((MostMissedInARow + 1) q)^L, which must stay below ChanceAllowed. (With 150 blocks among
// the 65536 values of a 2-byte field counted in sectors, q is about 0.0023 in noise; in 100 MiB
// that asks for 7 blocks, where 3 turn up dozens of times.)
std::size_t NeededBlocks(double q, double positions, unsigned width) {
    q = std::min(1.0, static_cast<double>(MostMissedInARow + 1) * q);
    if (q >= 1.0) {
        return std::numeric_limits<std::size_t>::max();
    }
    if (q <= 0.0) {
        return FewestTableBlocks;
    }
    const double trials = positions * static_cast<double>(WidestStride - width + 1);
    const double needed = std::ceil(std::log(ChanceAllowed / trials) / std::log(q));
    return std::max(FewestTableBlocks, static_cast<std::size_t>(std::max(0.0, needed)));
}

std::size_t HitsIn(const std::vector<RawHit>& hits, std::uint64_t begin, std::uint64_t end) {
    const auto byOffset = [](const RawHit& hit, std::uint64_t at) {
        return hit.offset < at;
    };
    return static_cast<std::size_t>(std::lower_bound(hits.begin(), hits.end(), end, byOffset) -
                                    std::lower_bound(hits.begin(), hits.end(), begin, byOffset));
}

// The run's kind's hit rate around it, its own hits left out, never below the kind's rate over
// the whole image.
double RateAround(const std::vector<RawHit>& hits, std::uint64_t first, std::uint64_t end,
                  std::size_t ownHits, std::uint64_t imageSize) {
    const std::uint64_t begin = first > NeighbourhoodLength ? first - NeighbourhoodLength : 0;
    const std::uint64_t stop = std::min(imageSize, end + NeighbourhoodLength);
    const double others = static_cast<double>(HitsIn(hits, begin, stop) - ownHits);
    const double positions = static_cast<double>(stop - begin - ownHits);
    const double whole = static_cast<double>(hits.size()) / static_cast<double>(imageSize);
    return std::max(whole, positions > 0 ? others / positions : 1.0);
}

// How many kinds' places count as chances for noise to form a run of blocks distinct blocks
// where a run of a kind found at the rate q lies. Every kind searched is one more, weighed by
// how often its values meet blocks there against q, to the power of the run's blocks: a kind
// whose values meet blocks as often (a denser kind, or the same bytes read in the other order
// in a unit 256 times as small) counts as one; one whose values meet them half as often counts
// as 2^-blocks, since noise forms so long a run in it that much more rarely.
double KindsLikeIt(const HitsByKind& hits, const std::vector<std::size_t>& searched,
                   std::uint64_t first, std::uint64_t end, double q, std::size_t blocks,
                   std::uint64_t imageSize) {
    double kinds = 0;
    for (const std::size_t kind : searched) {
        const double rate = RateAround(*hits.Of(kind), first, end, 0, imageSize);
        kinds += rate >= q ? 1.0 : std::pow(rate / q, static_cast<double>(blocks));
    }
    return std::max(1.0, kinds);
}

// The strides at which a run from hits[i] may go on, into strides (sorted, each once): each
// distance to a later hit within reach, divided by 1 up to MostMissedInARow + 1 (the entries
// between may point at unlisted blocks).
void StridesFrom(const std::vector<RawHit>& hits, std::size_t i, unsigned width,
                 std::vector<std::uint64_t>& strides) {
    strides.clear();
    for (std::size_t j = i + 1; j < hits.size() && hits[j].offset - hits[i].offset <= RunReach;
         ++j) {
        const std::uint64_t distance = hits[j].offset - hits[i].offset;
        for (std::uint64_t k = 1; k <= MostMissedInARow + 1; ++k) {
            const std::uint64_t stride = distance / k;
            if (distance % k == 0 && stride >= width && stride <= WidestStride) {
                strides.push_back(stride);
            }
        }
    }
    std::sort(strides.begin(), strides.end());
    strides.erase(std::unique(strides.begin(), strides.end()), strides.end());
}

// The hit at offset among hits[from, end) (sorted by offset), or none: a binary search, since a
// table's own entries put a hundred hits within reach of each.
const RawHit* HitNear(const std::vector<RawHit>& hits, std::size_t from, std::size_t end,
                      std::uint64_t offset) {
    const auto last = hits.begin() + static_cast<std::ptrdiff_t>(end);
    const auto found =
        std::lower_bound(hits.begin() + static_cast<std::ptrdiff_t>(from), last, offset,
                         [](const RawHit& hit, std::uint64_t at) { return hit.offset < at; });
    return found != last && found->offset == offset ? &*found : nullptr;
}

bool SpansOverlap(std::uint64_t a, std::uint64_t aEnd, std::uint64_t b, std::uint64_t bEnd) {
    return a < bEnd && b < aEnd;
}

}  // namespace

// How many distinct blocks rows of an inferred base's entries must point at before chance cannot
// explain them. The first row points at a block because the base was chosen so; that any k of
// the rows - 1 others do as well has chance at most C(rows - 1, k) density^k, which for all the
// trials must stay below ChanceAllowed.
std::size_t NeededInferredBlocks(std::uint64_t rows, const InferredChance& chance) {
    if (chance.density >= 1.0) {
        return std::numeric_limits<std::size_t>::max();
    }
    if (chance.density <= 0.0) {
        return FewestTableBlocks;
    }
    const auto others = static_cast<double>(rows - 1);
    const double allowed = std::log(ChanceAllowed / std::max(1.0, chance.trials));
    for (std::uint64_t blocks = FewestTableBlocks; blocks <= rows; ++blocks) {
        const auto k = static_cast<double>(blocks - 1);
        const double logChance = std::lgamma(others + 1.0) - std::lgamma(k + 1.0) -
                                 std::lgamma(others - k + 1.0) + k * std::log(chance.density);
        if (logChance <= allowed) {
            return static_cast<std::size_t>(blocks);
        }
    }
    return std::numeric_limits<std::size_t>::max();
}

namespace {

// Every run of a kind's hits that chance cannot explain (NeededBlocks) and that starts at
// hits[first, stop), in offset order: the runs of pieces of the hits, joined in order, are those
// of all of them. A run starts at a hit with no hit of the stride within MostMissedInARow + 1
// entries before it. The hits of an inferred base are counted with its chance too.
std::vector<Run> RunsOfKind(const HitsByKind& allHits, const std::vector<std::size_t>& searched,
                            std::size_t kind, std::uint64_t imageSize, std::size_t first,
                            std::size_t stop) {
    const std::vector<RawHit>& hits = *allHits.Of(kind);
    const unsigned width = KindAt(kind).width;
    const std::optional<InferredChance> inferred = allHits.Chance(kind);
    std::vector<Run> runs;
    std::vector<std::uint32_t> blocks;
    std::vector<std::uint64_t> strides;
    // Every offset a run's entries are looked for at lies within RunReach of a hit already met,
    // so that each is found by a short walk from a nearby index instead of a search of them all:
    // reachBack is the first hit within RunReach before hits[i].
    std::size_t reachBack = 0;
    if (first < stop) {
        const std::uint64_t from = hits[first].offset;
        reachBack = static_cast<std::size_t>(
            std::lower_bound(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(first),
                             from > RunReach ? from - RunReach : 0,
                             [](const RawHit& hit, std::uint64_t at) { return hit.offset < at; }) -
            hits.begin());
    }
    for (std::size_t i = first; i < stop; ++i) {
        while (hits[i].offset - hits[reachBack].offset > RunReach) {
            ++reachBack;
        }
        StridesFrom(hits, i, width, strides);
        for (const std::uint64_t stride : strides) {
            bool continues = false;
            for (std::uint64_t back = 1; back <= MostMissedInARow + 1 && !continues; ++back) {
                continues = hits[i].offset >= back * stride &&
                            HitNear(hits, reachBack, i, hits[i].offset - back * stride) != nullptr;
            }
            if (continues) {
                continue;
            }
            blocks.assign(1, hits[i].block);
            std::uint64_t last = 0;
            std::size_t cursor = i + 1;  // the first hit not before the row looked for
            for (std::uint64_t row = 1; row - last <= MostMissedInARow + 1; ++row) {
                const std::uint64_t at = hits[i].offset + row * stride;
                while (cursor < hits.size() && hits[cursor].offset < at) {
                    ++cursor;
                }
                if (cursor < hits.size() && hits[cursor].offset == at) {
                    blocks.push_back(hits[cursor].block);
                    last = row;
                }
            }
            const std::size_t ownHits = blocks.size();
            std::sort(blocks.begin(), blocks.end());
            const auto distinct = static_cast<std::size_t>(
                std::unique(blocks.begin(), blocks.end()) - blocks.begin());
            // A table points at one block a row, nearly always another; runs through tiles or
            // glyph rows hit the same small values again and again, and miss between.
            if (distinct < FewestTableBlocks ||
                distinct * DistinctShare.denominator < (last + 1) * DistinctShare.numerator) {
                continue;
            }
            const std::uint64_t end = hits[i].offset + last * stride + width;
            const double q = RateAround(hits, hits[i].offset, end, ownHits, imageSize);
            const auto places = static_cast<double>(imageSize);
            std::size_t needed = NeededBlocks(q, places, width);
            // Every kind searched is another chance for noise to form a run: its places count,
            // weighed, only for runs that pass in their own kind and not when counted in full.
            if (distinct >= needed) {
                const auto kinds = static_cast<double>(searched.size());
                needed = NeededBlocks(q, places * kinds, width);
                if (distinct < needed) {
                    needed = NeededBlocks(q,
                                          places * KindsLikeIt(allHits, searched, hits[i].offset,
                                                               end, q, distinct, imageSize),
                                          width);
                }
            }
            // The inferred base's count, many logarithms, only for runs that pass the first.
            if (distinct >= needed && inferred) {
                needed = std::max(needed, NeededInferredBlocks(last + 1, *inferred));
            }
            if (distinct >= needed) {
                runs.push_back({kind, hits[i].offset, stride, last + 1, distinct, needed});
            }
        }
    }
    return runs;
}

}  // namespace

std::vector<Run> FindRuns(const HitsByKind& hits, const std::vector<Reading>& readings,
                          std::uint64_t imageSize) {
    // The hits of a kind are cut into pieces whose runs are looked for apart, the pieces of all
    // kinds spread over the cores, so that one kind with many hits does not keep one core busy;
    // the pieces' runs are joined in kind order, so that the runs are the same whatever the
    // number of cores.
    struct RunSearch {
        std::size_t kind = 0;
        std::size_t first = 0;
        std::size_t stop = 0;
    };
    std::vector<RunSearch> runSearches;
    std::vector<std::size_t> searched;
    for (std::size_t k = 0; k < hits.Kinds(); ++k) {
        if (hits.Of(k) == nullptr) {
            continue;
        }
        searched.push_back(k);
        const std::size_t count = hits.Of(k)->size();
        for (std::size_t first = 0; first < count; first += HitsARunSearch) {
            runSearches.push_back({k, first, std::min(count, first + HitsARunSearch)});
        }
    }
    std::vector<std::vector<Run>> runsOfKinds(runSearches.size());
    EachInParallel(runSearches.size(), 0, [&](std::size_t i) {
        const RunSearch& search = runSearches[i];
        runsOfKinds[i] =
            RunsOfKind(hits, searched, search.kind, imageSize, search.first, search.stop);
    });
    std::vector<Run> runs;
    for (const std::vector<Run>& found : runsOfKinds) {
        runs.insert(runs.end(), found.begin(), found.end());
    }
    // The longest runs first.
    std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) {
        const auto rank = [&](const Run& run) {
            const Kind kind = KindAt(run.kind);
            // More blocks, then entries aligned to their width, then wider: a 2-byte entry after
            // two zero bytes is not a 4-byte one. Then the larger unit: a 2-byte entry whose
            // lowest byte is 0 in every row reads the same read the other way in a unit 256
            // times as large, which holds every block's place that it can.
            return std::tuple(run.blocks,
                              run.first % kind.width == 0 && run.stride % kind.width == 0,
                              kind.width, readings[kind.reading].unit);
        };
        return rank(a) > rank(b);
    });
    return runs;
}

// Whether two runs share a byte of an entry.
bool RunsOverlap(const Run& a, unsigned aWidth, const Run& b, unsigned bWidth) {
    if (!SpansOverlap(a.first, a.first + (a.rows - 1) * a.stride + aWidth, b.first,
                      b.first + (b.rows - 1) * b.stride + bWidth)) {
        return false;
    }
    for (std::uint64_t r = 0; r < a.rows; ++r) {
        const std::uint64_t at = a.first + r * a.stride;
        for (std::uint64_t s = 0; s < b.rows; ++s) {
            const std::uint64_t other = b.first + s * b.stride;
            if (SpansOverlap(at, at + aWidth, other, other + bWidth)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace Commands::PointerFinding
