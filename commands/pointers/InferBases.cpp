// Bases nobody gave, inferred from runs of clues: the differences between a table's entries do
// not depend on its base. The finder's step after the pass, which makes readings of them.
#include "commands/pointers/FinderSteps.h"

#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace Commands::PointerFinding {

namespace {

// The most runs of clues read again, the longest first, and the most bases taken from them:
// enough for the few tables of an image, bounded whatever noise it holds.
constexpr std::size_t MostClueRuns = 64;
constexpr std::size_t MostInferredBases = 8;
// The most bytes read again around the clues of one base.
constexpr std::uint64_t MostInferredSpan = std::uint64_t{1} << 22;

// Whether values go up or down by one step: identifiers and counters in rows. Where the blocks
// lie at sector starts and the values step by whole sectors, they meet blocks as often as the
// blocks fill the sectors, whatever the base; a table points at blocks of many sizes.
bool StepsEvenly(const std::vector<std::uint64_t>& values) {
    for (std::size_t i = 2; i < values.size(); ++i) {
        if (values[i] - values[i - 1] != values[1] - values[0]) {
            return false;
        }
    }
    return true;
}

// The values of a run scored for each base that makes its first value point at a block: how many
// of its first ScoredValues values then point at a block too, the first included, by block in
// offset order. Each later value moves every offset by its difference from the first, and one
// merge of the offsets with the moved ones counts it for every block at once: a look-up for
// each value and block took seconds among tens of thousands of blocks.
constexpr std::size_t ScoredValues = 64;
std::vector<std::size_t> BaseScores(const std::vector<std::uint64_t>& values, std::uint64_t unit,
                                    const std::vector<std::uint64_t>& offsets) {
    std::vector<std::size_t> scores(offsets.size(), 1);
    const std::size_t scored = std::min(values.size(), ScoredValues);
    std::uint64_t first = 0;
    if (__builtin_mul_overflow(values.at(0), unit, &first)) {
        return scores;
    }
    for (std::size_t k = 1; k < scored; ++k) {
        // What the value adds to the first's target, when 64 bits hold it.
        std::uint64_t scaled = 0;
        std::int64_t shift = 0;
        if (__builtin_mul_overflow(values[k], unit, &scaled) ||
            __builtin_sub_overflow(scaled, first, &shift)) {
            continue;
        }
        std::size_t j = 0;
        for (std::size_t b = 0; b < offsets.size(); ++b) {
            std::uint64_t target = 0;
            if (__builtin_add_overflow(offsets[b], shift, &target)) {
                continue;  // before the image's start
            }
            while (j < offsets.size() && offsets[j] < target) {
                ++j;
            }
            if (j == offsets.size()) {
                break;
            }
            scores[b] += offsets[j] == target ? 1 : 0;
        }
    }
    return scores;
}

// The distinct blocks that values point at with a base.
std::size_t DistinctTargets(const std::vector<std::uint64_t>& values, std::int64_t base,
                            std::uint64_t unit, const std::unordered_set<std::uint64_t>& offsets,
                            std::uint64_t imageSize) {
    std::unordered_set<std::uint64_t> targets;
    for (const std::uint64_t value : values) {
        const auto target = Target(value, base, unit, imageSize);
        if (target && offsets.contains(*target)) {
            targets.insert(*target);
        }
    }
    return targets.size();
}

// The bases that runs of a kind's clues (of its ShortestClueRun or more) share, each with the
// stretch it was found in. Runs of clues at one stride, each pair of entries one stride apart:
// a table's entries with a base of their own. Each run's entries are read again and the base is
// the one that makes the most of them point at blocks; bases already tried are left out, and so
// are runs of values that step evenly by whole sectors (counters).
std::vector<InferredBase> InferBases(std::vector<BaseClue> clues,
                                     const OffsetDifferences& differences, const Manifest& manifest,
                                     ImageSource& image, const std::vector<Reading>& readings) {
    const ClueKind& kind = differences.Kind();
    const std::size_t shortest = differences.ShortestClueRun();
    std::sort(clues.begin(), clues.end(), [](const BaseClue& a, const BaseClue& b) {
        return std::tuple(a.bigEndian, a.stride, a.offset) <
               std::tuple(b.bigEndian, b.stride, b.offset);
    });
    struct ClueRun {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    std::vector<ClueRun> runs;
    for (std::size_t i = 0; i < clues.size();) {
        std::size_t j = i + 1;
        while (j < clues.size() && clues[j].bigEndian == clues[i].bigEndian &&
               clues[j].stride == clues[i].stride &&
               clues[j].offset == clues[j - 1].offset + clues[i].stride) {
            ++j;
        }
        if (j - i >= std::max(shortest, FewestTableBlocks - 1)) {
            runs.push_back({i, j - i});
        }
        i = j;
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const ClueRun& a, const ClueRun& b) { return a.count > b.count; });
    runs.resize(std::min(runs.size(), MostClueRuns));

    // Among the values in units that the blocks' offsets can differ by, the share that are the
    // offsets of blocks: what each entry past a run's first meets by chance.
    const double aligned = static_cast<double>(differences.Span()) /
                               (static_cast<double>(differences.LowBits()) + 1.0) +
                           1.0;
    const InferredChance chance{
        std::min(1.0, static_cast<double>(manifest.blocks.size()) / aligned),
        static_cast<double>(manifest.blocks.size() * std::max<std::size_t>(runs.size(), 1))};
    std::unordered_set<std::uint64_t> offsets;
    std::vector<std::uint64_t> sortedOffsets;
    for (const ManifestBlock& block : manifest.blocks) {
        offsets.insert(block.offset);
        sortedOffsets.push_back(block.offset);
    }
    std::sort(sortedOffsets.begin(), sortedOffsets.end());
    sortedOffsets.erase(std::unique(sortedOffsets.begin(), sortedOffsets.end()),
                        sortedOffsets.end());
    std::vector<InferredBase> bases;
    for (const ClueRun& run : runs) {
        const BaseClue& first = clues[run.first];
        const std::uint64_t end = first.offset + run.count * first.stride + kind.width;
        const LZSS::ByteArray bytes =
            image.ReadAt(first.offset, static_cast<std::size_t>(end - first.offset));
        std::vector<std::uint64_t> values;
        for (std::size_t at = 0; at + kind.width <= bytes.size(); at += first.stride) {
            values.push_back(ValueInImage(bytes, at, kind.width, first.bigEndian));
        }
        if (differences.SharedBits() && StepsEvenly(values)) {
            continue;
        }
        std::optional<std::int64_t> best;
        std::size_t bestCount = FewestTableBlocks - 1;
        const std::vector<std::size_t> scores = BaseScores(values, kind.unit, sortedOffsets);
        for (std::size_t b = 0; b < sortedOffsets.size(); ++b) {
            // The base that makes the run's first value point at the block, when 64 bits hold it.
            std::uint64_t scaled = 0;
            std::int64_t base = 0;
            if (scores[b] <= bestCount ||
                __builtin_mul_overflow(values.at(0), kind.unit, &scaled) ||
                __builtin_sub_overflow(sortedOffsets[b], scaled, &base)) {
                continue;
            }
            best = base;
            bestCount = scores[b];
        }
        // A run whose own entries point at too few blocks for chance not to explain them is left
        // before the hits around it are gathered: in binaries and fonts, runs of thousands of
        // 2-byte values that change slowly make bases with tens of thousands of hits.
        if (best && DistinctTargets(values, *best, kind.unit, offsets, image.Size()) <
                        NeededInferredBlocks(values.size(), chance)) {
            continue;
        }
        const bool tried = best && std::any_of(readings.begin(), readings.end(), [&](auto& r) {
                               return r.base == *best && r.unit == kind.unit;
                           });
        if (!best || tried) {
            continue;
        }
        const auto known = std::find_if(bases.begin(), bases.end(), [&](const InferredBase& b) {
            return b.base == *best && b.bigEndian == first.bigEndian;
        });
        if (known != bases.end()) {
            known->begin = std::min(known->begin, first.offset);
            known->end = std::max(known->end, end);
            known->clues += run.count;
        } else if (bases.size() < MostInferredBases) {
            bases.push_back({*best, kind, first.bigEndian, first.offset, end, run.count, chance});
        }
    }
    return bases;
}

// The hits of an inferred base's values around its clues, in offset order: what the pass over
// the image would have gathered there had the base been given.
std::vector<RawHit> HitsAround(const InferredBase& inferred, const Manifest& manifest,
                               ImageSource& image) {
    std::unordered_map<std::uint64_t, std::uint32_t> blockAt;
    for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
        blockAt.emplace(manifest.blocks[b].offset, static_cast<std::uint32_t>(b));
    }
    const std::uint64_t begin =
        inferred.begin > NeighbourhoodLength ? inferred.begin - NeighbourhoodLength : 0;
    const std::uint64_t end =
        std::min(inferred.end + NeighbourhoodLength, begin + MostInferredSpan);
    const LZSS::ByteArray bytes = image.ReadAt(begin, static_cast<std::size_t>(end - begin));
    std::vector<RawHit> hits;
    const unsigned width = inferred.kind.width;
    for (std::size_t at = 0; at + width <= bytes.size(); ++at) {
        const std::uint64_t value = ValueInImage(bytes, at, width, inferred.bigEndian);
        const auto target = Target(value, inferred.base, inferred.kind.unit, image.Size());
        if (value == 0 || !target) {
            continue;
        }
        if (const auto block = blockAt.find(*target); block != blockAt.end()) {
            hits.push_back({begin + at, block->second});
        }
    }
    return hits;
}

}  // namespace

InferredReadings InferReadings(const std::vector<ClueCollector>& clues, const Manifest& manifest,
                               ImageSource& image, const std::vector<Reading>& readings) {
    InferredReadings inferred;
    for (const ClueCollector& kind : clues) {
        const std::vector<InferredBase> bases =
            InferBases(kind.Clues(), kind.Differences(), manifest, image, readings);
        inferred.bases.insert(inferred.bases.end(), bases.begin(), bases.end());
    }
    for (const InferredBase& base : inferred.bases) {
        for (unsigned width = 2; width <= 4; ++width) {
            for (const bool bigEndian : {false, true}) {
                inferred.hits.push_back(width == base.kind.width && bigEndian == base.bigEndian
                                            ? HitsAround(base, manifest, image)
                                            : std::vector<RawHit>{});
            }
        }
    }
    return inferred;
}

}  // namespace Commands::PointerFinding
