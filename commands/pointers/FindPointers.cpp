#include "commands/pointers/Pointers.h"

#include "commands/common/Sentences.h"
#include "commands/image/Digest.h"
#include "commands/image/EachInParallel.h"
#include "commands/pointers/FinderSteps.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>

namespace Commands {

namespace {

using namespace PointerFinding;

// ---- What is looked for

// Two bytes loaded as they lie in memory, as the little-endian value they hold.
inline std::uint16_t LittleEndianWord(std::uint16_t loaded) {
    if constexpr (std::endian::native == std::endian::big) {
        return __builtin_bswap16(loaded);
    }
    return loaded;
}

// A block a value may point at, for one reading.
struct Candidate {
    std::uint32_t reading = 0;
    std::uint32_t block = 0;
};

// Every value that points at a block for some reading, with a filter in front: one bit for each
// pattern of a value's high 16 bits (of its 16 bits for a 2-byte value), 8 KB a width that stay
// in the processor's nearest cache and answer nearly every position of noise; only the values
// that pass are looked up in the map. A value of 0 is left out: zeros fill images, and a table
// of zeros points at nothing.
//
// The pass takes its first look through one table for all six values at once (FirstLook): the
// high 16 bits of every width and byte order are 16 bits of the image read little-endian at the
// position or one or two bytes further, so that one look-up per position, of the 16 bits there,
// answers for its own values and its neighbours'.
class Targets {
public:
    // The bits of a FirstLook entry, for the 16 bits W read little-endian at a position.
    static constexpr std::uint8_t Little2 = 1;   // W is a 2-byte value looked for
    static constexpr std::uint8_t Big2 = 2;      // W byte-swapped is one
    static constexpr std::uint8_t Little3 = 4;   // W is the high 16 bits of a 3-byte value, W > 0
    static constexpr std::uint8_t Big3 = 8;      // W byte-swapped is, W > 0
    static constexpr std::uint8_t Little4 = 16;  // the same for 4-byte values
    static constexpr std::uint8_t Big4 = 32;
    static constexpr std::uint8_t Zero = 64;  // W is 0: a wider value's high bits are 0

    Targets(const Manifest& manifest, const std::vector<Reading>& readings)
        : high_(Widths * HighWords, 0), firstLook_(HighPatterns, 0) {
        for (std::size_t r = 0; r < readings.size(); ++r) {
            for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
                const auto offset = static_cast<std::int64_t>(manifest.blocks[b].offset);
                const std::int64_t counted = offset - readings[r].base;
                if (counted <= 0 || static_cast<std::uint64_t>(counted) % readings[r].unit != 0) {
                    continue;
                }
                const std::uint64_t value = static_cast<std::uint64_t>(counted) / readings[r].unit;
                if (value > 0xFFFFFFFFu) {
                    continue;
                }
                const auto key = static_cast<std::uint32_t>(value);
                candidates_[key].push_back(
                    {static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(b)});
                for (unsigned width = 2; width <= 4; ++width) {
                    if (width == 4 || key >> (8 * width) == 0) {
                        const std::size_t bit = HighBit(key, width);
                        high_[bit / 64] |= std::uint64_t{1} << (bit % 64);
                    }
                }
            }
        }
        for (std::size_t w = 0; w < HighPatterns; ++w) {
            const auto word = static_cast<std::uint32_t>(w);
            const std::uint32_t swapped = __builtin_bswap16(static_cast<std::uint16_t>(w));
            const auto has = [&](std::uint32_t high, unsigned width) {
                const std::size_t bit = HighBit(high << (8 * (width - 2)), width);
                return (high_[bit / 64] >> (bit % 64) & 1) != 0;
            };
            unsigned look = word == 0 ? Zero : 0;
            look |= has(word, 2) ? Little2 : 0u;
            look |= has(swapped, 2) ? Big2 : 0u;
            if (word != 0) {
                look |= has(word, 3) ? Little3 : 0u;
                look |= has(swapped, 3) ? Big3 : 0u;
                look |= has(word, 4) ? Little4 : 0u;
                look |= has(swapped, 4) ? Big4 : 0u;
            }
            firstLook_[w] = static_cast<std::uint8_t>(look);
        }
    }

    // The first look's entries, one for each 16 bits read little-endian at a position.
    const std::uint8_t* FirstLookTable() const { return firstLook_.data(); }

    // The candidates of a value read in width bytes.
    const std::vector<Candidate>* Find(std::uint32_t value, unsigned width) const {
        const std::size_t bit = HighBit(value, width);
        if ((high_[bit / 64] >> (bit % 64) & 1) == 0) {
            return nullptr;
        }
        return candidates_.Find(value);
    }

private:
    static constexpr std::size_t HighPatterns = std::size_t{1} << 16;
    static constexpr std::size_t HighWords = HighPatterns / 64;
    // The bit of a width-byte value's top 16 bits, among those of its width.
    static std::size_t HighBit(std::uint32_t value, unsigned width) {
        return (width - 2) * (std::size_t{1} << 16) + (value >> (8 * (width - 2)));
    }

    std::vector<std::uint64_t> high_;
    std::vector<std::uint8_t> firstLook_;  // 64 KB
    FlatMap<std::vector<Candidate>> candidates_;
};

// A kind of value hit more often than this is noise in the image (zeros, small counts): none of
// its hits is kept, so that memory stays bounded whatever the image holds.
constexpr std::size_t MostHitsOfAKind = std::size_t{1} << 18;

// The hits of every kind, gathered in the one pass over the image.
class HitCollector {
public:
    HitCollector(const Targets& targets, const std::vector<OffsetDifferences>& differences,
                 std::size_t readings)
        : targets_(targets), hits_(readings * Widths * 2) {
        for (const OffsetDifferences& kind : differences) {
            clues_.emplace_back(kind);
        }
    }

    void Round(std::span<const std::uint8_t> bytes, std::uint64_t at, std::size_t positions) {
        // Positions with all four bytes, in stretches whose first looks are taken first; the
        // few positions that pass are looked at in full.
        const std::size_t whole = bytes.size() >= 4 ? std::min(positions, bytes.size() - 3) : 0;
        for (std::size_t from = 0; from < whole; from += Stretch) {
            const std::size_t count = std::min(Stretch, whole - from);
            for (const std::size_t p : PassingFirstLook(bytes, from, count)) {
                LookAll(bytes, at, p);
            }
        }
        std::size_t p = whole;
        // The image's last positions, with fewer bytes after them.
        for (; p < positions; ++p) {
            for (unsigned width = 2; width <= 3 && p + width <= bytes.size(); ++width) {
                for (const bool bigEndian : {false, true}) {
                    Look(at + p, width, bigEndian,
                         static_cast<std::uint32_t>(ValueInImage(bytes, p, width, bigEndian)));
                }
            }
        }
        for (ClueCollector& clues : clues_) {
            clues.Round(bytes, at, positions);
        }
    }

    // The clues to tables with a base of their own, a collector for each kind of entry.
    const std::vector<ClueCollector>& Clues() const { return clues_; }

    // The hits of a kind in offset order, or nothing for a kind too common to mean anything.
    const std::vector<RawHit>* Hits(std::size_t kind) const {
        return hits_[kind].TooMany() ? nullptr : &hits_[kind].Items();
    }
    std::size_t Count(std::size_t kind) const { return hits_[kind].Count(); }

    // Makes this collector, which looks at positions after those of earlier, keep no hits of the
    // kinds that earlier's and its own make too common: Append would drop them.
    void Follow(const HitCollector& earlier) { earlier_ = &earlier; }

    // Takes the hits of a collector that looked at the positions after this one's.
    void Append(HitCollector& later) {
        for (std::size_t kind = 0; kind < hits_.size(); ++kind) {
            hits_[kind].Append(later.hits_[kind]);
        }
        for (std::size_t kind = 0; kind < clues_.size(); ++kind) {
            clues_[kind].Append(later.clues_[kind]);
        }
    }

private:
    // The first looks are taken a stretch of positions at a time, into a buffer that stays in
    // the nearest cache.
    static constexpr std::size_t Stretch = 4096;

    // The positions among count from from (each with 4 bytes from it) whose first look lets a
    // value through, in order. The look at p answers for the values whose high 16 bits are the
    // 16 at p: 2-byte values, and the high bits of the big-endian 3- and 4-byte values at p and
    // of the little-endian ones at p - 1 and p - 2. Where those high bits are 0 the value is its
    // low bits, which the 2-byte bits of the look at p (little-endian) or p + 1 and p + 2
    // (big-endian) answer for. Eight positions are tested at once, one a byte of a word.
    const std::vector<std::size_t>& PassingFirstLook(std::span<const std::uint8_t> bytes,
                                                     std::size_t from, std::size_t count) {
        // Two looks past the stretch for the little-endian 3- and 4-byte values, and a word's
        // worth of zeros after them so that the last word is read whole.
        // (Each position has 4 bytes from it, so the 16 bits two further are read whole.)
        const std::uint8_t* const in = bytes.data() + from;
        std::uint8_t* const out = looks_.data();
        const std::uint8_t* const table = targets_.FirstLookTable();
        for (std::size_t i = 0; i < count + 2; ++i) {
            std::uint16_t word = 0;
            std::memcpy(&word, in + i, sizeof word);
            out[i] = table[LittleEndianWord(word)];
        }
        std::fill_n(looks_.begin() + static_cast<std::ptrdiff_t>(count + 2), 8, std::uint8_t{0});
        passing_.clear();
        const auto word = [&](std::size_t i) {
            std::uint64_t w = 0;
            std::memcpy(&w, looks_.data() + i, sizeof w);
            // The look of position i + k in byte k, counted from the low end.
            if constexpr (std::endian::native == std::endian::big) {
                w = __builtin_bswap64(w);
            }
            return w;
        };
        constexpr std::uint64_t Each = 0x0101010101010101ull;
        constexpr std::uint64_t OwnBits =
            Each * (Targets::Little2 | Targets::Big2 | Targets::Big3 | Targets::Big4);
        for (std::size_t i = 0; i < count; i += 8) {
            const std::uint64_t here = word(i);
            const std::uint64_t next = word(i + 1);
            const std::uint64_t after = word(i + 2);
            // A look's Zero bit (64) moved onto its Little2 (1) or Big2 (2) bit: a byte's own
            // bits only, the bits shifted in from the next byte are masked away.
            const std::uint64_t pass = (here & OwnBits) | (next & Each * Targets::Little3) |
                                       (after & Each * Targets::Little4) |
                                       ((next >> 6) & here & Each * Targets::Little2) |
                                       ((after >> 6) & here & Each * Targets::Little2) |
                                       ((here >> 5) & next & Each * Targets::Big2) |
                                       ((here >> 5) & after & Each * Targets::Big2);
            for (std::uint64_t left = pass; left != 0;) {
                const auto byte = static_cast<std::size_t>(__builtin_ctzll(left)) / 8;
                if (i + byte >= count) {
                    break;
                }
                passing_.push_back(from + i + byte);
                left &= ~(std::uint64_t{0xFF} << (8 * byte));
            }
        }
        return passing_;
    }

    // The six values at p, which has 4 bytes from it, looked up in full.
    void LookAll(std::span<const std::uint8_t> bytes, std::uint64_t at, std::size_t p) {
        const std::uint32_t little = static_cast<std::uint32_t>(bytes[p]) |
                                     static_cast<std::uint32_t>(bytes[p + 1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[p + 2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[p + 3]) << 24;
        const std::uint32_t big = __builtin_bswap32(little);
        Look(at + p, 4, false, little);
        Look(at + p, 3, false, little & 0xFFFFFFu);
        Look(at + p, 2, false, little & 0xFFFFu);
        Look(at + p, 4, true, big);
        Look(at + p, 3, true, big >> 8);
        Look(at + p, 2, true, big >> 16);
    }

    void Look(std::uint64_t offset, unsigned width, bool bigEndian, std::uint32_t value) {
        if (value == 0) {
            return;
        }
        const std::vector<Candidate>* candidates = targets_.Find(value, width);
        if (candidates == nullptr) {
            return;
        }
        for (const Candidate& candidate : *candidates) {
            const std::size_t kind = KindIndex(candidate.reading, width, bigEndian);
            hits_[kind].Add({offset, candidate.block},
                            earlier_ == nullptr ? 0 : earlier_->hits_[kind].Count());
        }
    }

    const Targets& targets_;
    const HitCollector* earlier_ = nullptr;
    std::vector<CappedList<RawHit, MostHitsOfAKind>> hits_;
    std::vector<ClueCollector> clues_;
    std::vector<std::uint8_t> looks_ = std::vector<std::uint8_t>(Stretch + 16);
    std::vector<std::size_t> passing_;
};

// The pieces of a round for each core.
constexpr unsigned PiecesACore = 4;
// The hits of a kind whose runs are looked for together, on one core.
constexpr std::size_t HitsARunSearch = 8192;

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

std::vector<Reading> Readings(const Manifest& manifest, const PointerOptions& options) {
    std::vector<std::int64_t> bases{0};
    bases.insert(bases.end(), options.bases.begin(), options.bases.end());
    std::vector<std::uint64_t> units{1};
    if (const std::optional<std::uint64_t> sector = SectorUnit(manifest)) {
        units.push_back(*sector);
    }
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

// ---- The findings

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

}  // namespace

PointerFindings FindPointers(const Manifest& manifest, ImageSource& image,
                             const PointerOptions& options) {
    std::vector<Reading> readings = Readings(manifest, options);
    const Targets targets(manifest, readings);
    const std::vector<OffsetDifferences> differences = ClueDifferences(manifest);
    // Each round is cut into a few pieces a core, looked at side by side while the digest is
    // taken (a core that also takes the digest does fewer of them); the pieces' hits are joined
    // in offset order.
    const unsigned workers = WorkerCount();
    const std::size_t pieceCount = std::size_t{PiecesACore} * workers;
    HitCollector collector(targets, differences, readings.size());
    std::vector<HitCollector> pieces(pieceCount,
                                     HitCollector(targets, differences, readings.size()));
    for (HitCollector& piece : pieces) {
        piece.Follow(collector);
    }
    // The digest is taken beside the pass and what follows it, and checked at the end.
    Sha256 digest;
    std::uint64_t read = 0;
    const ImageSource::Pieces digesting = [&](std::span<const std::uint8_t> piece) {
        digest.Add(piece);
    };
    std::future<void> digested = image.ReadRounds(
        [&](std::span<const std::uint8_t> bytes, std::uint64_t at, std::size_t positions) {
            const std::size_t piece = positions / pieceCount + 1;
            EachInParallel(pieceCount, workers, [&](std::size_t w) {
                const std::size_t start = w * piece;
                if (start >= positions) {
                    return;
                }
                const std::size_t length = std::min(piece, positions - start);
                pieces[w].Round(
                    bytes.subspan(start, std::min(length + RoundLookahead, bytes.size() - start)),
                    at + start, length);
            });
            for (HitCollector& done : pieces) {
                collector.Append(done);
            }
            read += positions;
        },
        digesting);
    const auto checkSameImage = [&] {
        digested.get();
        CheckSameImage(manifest.image, read, digest.Hex());
    };
    if (read != manifest.image.size) {
        checkSameImage();
    }

    // The bases inferred from the clues are tried like given ones, with the hits around their
    // clues; their other widths and byte orders have none.
    const std::size_t collectedKinds = readings.size() * Widths * 2;
    std::vector<std::vector<RawHit>> inferredHits;
    std::vector<InferredBase> inferred;
    for (const ClueCollector& clues : collector.Clues()) {
        const std::vector<InferredBase> bases =
            InferBases(clues.Clues(), clues.Differences(), manifest, image, readings);
        inferred.insert(inferred.end(), bases.begin(), bases.end());
    }
    for (const InferredBase& base : inferred) {
        for (unsigned width = 2; width <= 4; ++width) {
            for (const bool bigEndian : {false, true}) {
                inferredHits.push_back(width == base.kind.width && bigEndian == base.bigEndian
                                           ? HitsAround(base, manifest, image)
                                           : std::vector<RawHit>{});
            }
        }
        readings.push_back({base.base, base.kind.unit});
    }
    const auto hitsOf = [&](std::size_t k) {
        return k < collectedKinds ? collector.Hits(k) : &inferredHits[k - collectedKinds];
    };

    PointerFindings findings;
    const Rooms rooms(manifest);
    std::vector<Kind> kinds(readings.size() * Widths * 2);
    // Each kind's runs are looked for on every core and joined in kind order, so that the runs
    // are the same whatever the number of cores.
    std::vector<std::size_t> searched;
    for (std::size_t r = 0; r < readings.size(); ++r) {
        for (unsigned width = 2; width <= 4; ++width) {
            for (const bool bigEndian : {false, true}) {
                const std::size_t k = KindIndex(r, width, bigEndian);
                kinds[k] = {r, width, bigEndian};
                if (hitsOf(k) == nullptr) {
                    findings.tooCommon.push_back(
                        ValueKindText(width, bigEndian, readings[r].base, readings[r].unit) + ": " +
                        std::to_string(collector.Count(k)) + " hits");
                    continue;
                }
                searched.push_back(k);
            }
        }
    }
    // The hits of a kind are cut into pieces whose runs are looked for apart, the pieces of all
    // kinds spread over the cores, so that one kind with many hits does not keep one core busy.
    struct RunSearch {
        std::size_t kind = 0;
        std::size_t first = 0;
        std::size_t stop = 0;
    };
    std::vector<RunSearch> runSearches;
    for (const std::size_t k : searched) {
        const std::size_t count = hitsOf(k)->size();
        for (std::size_t first = 0; first < count; first += HitsARunSearch) {
            runSearches.push_back({k, first, std::min(count, first + HitsARunSearch)});
        }
    }
    std::vector<std::vector<Run>> runsOfKinds(runSearches.size());
    EachInParallel(runSearches.size(), 0, [&](std::size_t i) {
        const RunSearch& search = runSearches[i];
        const std::optional<InferredChance> chance =
            search.kind < collectedKinds
                ? std::nullopt
                : std::optional(inferred[(search.kind - collectedKinds) / (Widths * 2)].chance);
        runsOfKinds[i] = RunsOfKind(*hitsOf(search.kind), search.kind, kinds[search.kind].width,
                                    read, search.first, search.stop, chance);
    });
    std::vector<Run> runs;
    for (const std::vector<Run>& found : runsOfKinds) {
        runs.insert(runs.end(), found.begin(), found.end());
    }
    // The longest runs first; a run sharing a byte with one taken is
    // the same entries read another way.
    std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) {
        const auto rank = [&](const Run& run) {
            const unsigned width = kinds[run.kind].width;
            // More blocks, then entries aligned to their width, then wider: a 2-byte entry after
            // two zero bytes is not a 4-byte one.
            return std::tuple(run.blocks, run.first % width == 0 && run.stride % width == 0, width);
        };
        return rank(a) > rank(b);
    });
    std::vector<Run> taken;
    TableFinder finder(manifest, image, rooms);
    for (const Run& run : runs) {
        const unsigned width = kinds[run.kind].width;
        const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Run& other) {
            return RunsOverlap(run, width, other, kinds[other.kind].width);
        });
        if (overlaps) {
            continue;
        }
        taken.push_back(run);
        const Kind& kind = kinds[run.kind];
        findings.tables.push_back(finder.Table(run, kind, readings[kind.reading], run.needed));
        CheckUnlisted(findings.tables.back(), findings.tables.size() - 1, finder.Rows(), rooms,
                      manifest, image, findings.unlisted);
    }
    ExtendToResolvedBlocks(findings, image);

    // Each hit, with its table; one that is the bytes of a table's entry read another way is
    // that entry, and not listed again.
    std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> entryTable;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entrySpans;
    for (std::size_t t = 0; t < findings.tables.size(); ++t) {
        const PointerTable& table = findings.tables[t];
        const std::size_t kind =
            KindIndex(kinds[taken[t].kind].reading, table.width, table.bigEndian);
        for (const TableEntry& entry : table.entries) {
            entryTable[{kind, entry.offset}] = t;
            entrySpans.emplace_back(entry.offset, entry.offset + table.width);
        }
    }
    std::sort(entrySpans.begin(), entrySpans.end());
    // Room for every hit at once: there may be hundreds of thousands, and a list that grows by
    // doubling touches twice the memory.
    std::size_t hitCount = 0;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        hitCount += hitsOf(k) != nullptr ? hitsOf(k)->size() : 0;
    }
    findings.hits.reserve(hitCount);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const std::vector<RawHit>* hits = hitsOf(k);
        if (hits == nullptr) {
            continue;
        }
        const Reading& reading = readings[kinds[k].reading];
        for (const RawHit& raw : *hits) {
            PointerHit hit;
            hit.block = raw.block;
            hit.pointer = {raw.offset, kinds[k].width, kinds[k].bigEndian, reading.base,
                           reading.unit};
            const auto table = entryTable.find({k, raw.offset});
            if (table != entryTable.end()) {
                hit.table = table->second;
            } else if (k >= collectedKinds) {
                // An inferred base's values were read only around its clues: outside a table,
                // its hits are noise and not all of it.
                continue;
            } else {
                const std::uint64_t end = raw.offset + kinds[k].width;
                auto next = std::lower_bound(entrySpans.begin(), entrySpans.end(),
                                             std::pair<std::uint64_t, std::uint64_t>(end, 0));
                bool partOfEntry = false;
                while (next != entrySpans.begin() && !partOfEntry) {
                    --next;
                    partOfEntry = next->second > raw.offset;
                    if (next->first + WidestValue <= raw.offset) {
                        break;
                    }
                }
                if (partOfEntry) {
                    continue;
                }
            }
            hit.insideBlock =
                rooms.Overlapping(raw.offset, raw.offset + kinds[k].width).has_value();
            hit.aligned = raw.offset % kinds[k].width == 0;
            findings.hits.push_back(hit);
        }
    }
    RemoveNarrowerReadings(findings.hits);
    OrderByBlockAndRank(findings.hits, manifest.blocks.size());
    checkSameImage();
    return findings;
}

}  // namespace Commands
