// korvane pointers' finding as a sequence of steps (FinderSteps.h): the readings tried, then
// collecting hits in the one pass over the image, inferring bases from its clues, finding runs,
// the tables they are and their fields, and listing the hits.
#include "commands/pointers/Pointers.h"

#include "commands/pointers/FinderSteps.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace Commands {

namespace {

using namespace PointerFinding;

// ---- The readings tried

// The unit of pointers counted in sectors: the largest number dividing every block's offset,
// when there are two blocks or more and it is above 1.
std::optional<std::uint64_t> SectorUnit(const Manifest& manifest) {
    if (manifest.blocks.size() < 2) {
        return std::nullopt;
    }
    std::uint64_t alignment = 0;
    for (const ManifestBlock& block : manifest.blocks) {
        alignment = std::gcd(alignment, block.offset);
    }
    return alignment > 1 ? std::optional(alignment) : std::nullopt;
}

// The sizes of the sectors that discs and file systems lay files out in.
constexpr std::uint64_t SectorSizes[] = {512, 2048, 2336, 2352, 4096};

// The units values may count in without a --unit: 1, every power of two that divides every
// block's offset (words, paragraphs, sectors of any size), the sector sizes that do, and the
// blocks' common alignment itself.
std::vector<std::uint64_t> UnitsTried(const Manifest& manifest) {
    std::vector<std::uint64_t> units{1};
    const std::optional<std::uint64_t> sector = SectorUnit(manifest);
    if (!sector) {
        return units;
    }
    for (std::uint64_t unit = 2; unit <= *sector && *sector % unit == 0; unit *= 2) {
        units.push_back(unit);
    }
    for (const std::uint64_t size : SectorSizes) {
        if (*sector % size == 0) {
            units.push_back(size);
        }
    }
    units.push_back(*sector);
    return units;
}

std::vector<Reading> Readings(const Manifest& manifest, const PointerOptions& options) {
    std::vector<std::int64_t> bases{0};
    bases.insert(bases.end(), options.bases.begin(), options.bases.end());
    std::vector<std::uint64_t> units = UnitsTried(manifest);
    units.insert(units.end(), options.units.begin(), options.units.end());
    std::vector<Reading> readings;
    for (const std::int64_t base : bases) {
        for (const std::uint64_t unit : units) {
            const bool known = std::any_of(readings.begin(), readings.end(), [&](const Reading& r) {
                return r.base == base && r.unit == unit;
            });
            if (!known) {
                readings.push_back({base, unit});
            }
        }
    }
    return readings;
}

// The kinds of entry whose bases are inferred, each with the blocks' differences: 4- and 3-byte
// entries counted in bytes, and 2-byte entries counted in the blocks' common alignment.
std::vector<OffsetDifferences> ClueDifferences(const Manifest& manifest) {
    std::vector<OffsetDifferences> kinds;
    kinds.emplace_back(manifest, ClueKind{4, 1});
    kinds.emplace_back(manifest, ClueKind{3, 1});
    if (const std::optional<std::uint64_t> sector = SectorUnit(manifest)) {
        kinds.emplace_back(manifest, ClueKind{2, *sector});
    }
    return kinds;
}

}  // namespace

namespace PointerFinding {

HitsByKind::HitsByKind(std::vector<KindHits> collected, InferredReadings inferred)
    : collected_(std::move(collected)), inferred_(std::move(inferred)) {}

const std::vector<RawHit>* HitsByKind::Of(std::size_t kind) const {
    if (Inferred(kind)) {
        return &inferred_.hits[kind - collected_.size()];
    }
    return collected_[kind].TooMany() ? nullptr : &collected_[kind].Items();
}

std::optional<InferredChance> HitsByKind::Chance(std::size_t kind) const {
    if (!Inferred(kind)) {
        return std::nullopt;
    }
    return inferred_.bases[(kind - collected_.size()) / (Widths * 2)].chance;
}

}  // namespace PointerFinding

StrayHitRecord StrayHitRecord::Of(const StrayHit& stray) {
    const BlockPointer& pointer = stray.hit.pointer;
    return {pointer.offset,
            stray.blockOffset,
            pointer.base,
            pointer.unit,
            static_cast<std::uint8_t>(pointer.width),
            pointer.bigEndian,
            stray.hit.insideBlock,
            stray.hit.aligned};
}

PointerHit StrayHitRecord::Hit(const Manifest& manifest) const {
    PointerHit hit;
    const auto block =
        std::lower_bound(manifest.blocks.begin(), manifest.blocks.end(), blockOffset,
                         [](const ManifestBlock& b, std::uint64_t at) { return b.offset < at; });
    hit.block = static_cast<std::size_t>(block - manifest.blocks.begin());
    hit.pointer = {offset, width, bigEndian, base, unit};
    hit.insideBlock = insideBlock;
    hit.aligned = aligned;
    return hit;
}

std::size_t PointerFindings::StrayHitCount() const {
    std::size_t count = 0;
    for (const StrayCount& kind : strays) {
        count += kind.count;
    }
    return count;
}

PointerFindings FindPointers(const Manifest& manifest, ImageSource& image,
                             const PointerOptions& options, const StrayHitSink& strays) {
    std::vector<Reading> readings = Readings(manifest, options);
    const std::vector<OffsetDifferences> differences = ClueDifferences(manifest);
    CollectedHits collected = CollectHits(manifest, image, readings, differences);
    // The image's identity is taken beside the pass and what follows it, and checked at the end,
    // or at once when the bytes read already tell another image.
    const auto checkSameImage = [&] {
        CheckSameImage(manifest.image, collected.read, collected.identity.get().sha256);
    };
    if (collected.read != manifest.image.size) {
        checkSameImage();
    }
    // The bases inferred from the clues are tried like given ones.
    InferredReadings inferred = InferReadings(collected.clues, manifest, image, readings);
    for (const InferredBase& base : inferred.bases) {
        readings.push_back({base.base, base.kind.unit});
    }
    const HitsByKind hits(std::move(collected.hits), std::move(inferred));

    PointerFindings findings;
    findings.tooCommon = TooCommonKinds(hits, readings);
    const Rooms rooms(manifest);
    const std::vector<std::size_t> tableReadings = FindTables(
        FindRuns(hits, readings, collected.read), readings, manifest, image, rooms, findings);
    // The image is known before any hit goes out.
    checkSameImage();
    ListedHits listed =
        ListHits(hits, findings.tables, tableReadings, readings, rooms, manifest, strays);
    findings.hits = std::move(listed.inTables);
    for (PointerHit& hit : findings.hits) {
        hit.doubted = hit.table && !findings.tables[*hit.table].doubt.empty();
    }
    findings.strays = std::move(listed.strays);
    return findings;
}

}  // namespace Commands
