// The finder's first step, the one pass over the image: at every position the values of 2, 3 and
// 4 bytes in both byte orders looked up among the blocks' offsets for every reading tried, and
// the clues to bases nobody gave gathered beside them (BaseClues.cpp).
#include "commands/image/EachInParallel.h"
#include "commands/pointers/FinderSteps.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Commands::PointerFinding {

namespace {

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
                const std::optional<std::uint64_t> counted =
                    OffsetLessBase(manifest.blocks[b].offset, readings[r].base);
                if (!counted || *counted == 0 || *counted % readings[r].unit != 0) {
                    continue;
                }
                const std::uint64_t value = *counted / readings[r].unit;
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

    // The hits of every kind and the clues of every kind of entry, moved out for the steps
    // after the pass.
    std::vector<KindHits> TakeHits() { return std::move(hits_); }
    std::vector<ClueCollector> TakeClues() { return std::move(clues_); }

    // Makes this collector, which looks at positions after those of earlier, keep no hits of the
    // kinds that earlier's and its own make too common: Append would drop them.
    void Follow(const HitCollector& earlier) { earlier_ = &earlier; }

    // Gives up the kinds with the most hits, one after the other, until all kinds together hold
    // at most MostHitsHeld.
    void KeepWithinBound() {
        std::size_t held = 0;
        for (const KindHits& kind : hits_) {
            held += kind.Items().size();
        }
        while (held > MostHitsHeld) {
            const auto most = std::max_element(hits_.begin(), hits_.end(),
                                               [](const KindHits& a, const KindHits& b) {
                                                   return a.Items().size() < b.Items().size();
                                               });
            held -= most->Items().size();
            most->GiveUp();
        }
    }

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
    std::vector<KindHits> hits_;
    std::vector<ClueCollector> clues_;
    std::vector<std::uint8_t> looks_ = std::vector<std::uint8_t>(Stretch + 16);
    std::vector<std::size_t> passing_;
};

// The pieces of a round for each core.
constexpr unsigned PiecesACore = 4;

// How the rounds are shared out: the cores, and the pieces each round is cut into.
struct RoundPieces {
    unsigned workers = 1;
    std::size_t pieceCount = 1;
};

// Each round is cut into a few pieces a core, looked at side by side while the digest is taken
// (a core that also takes the digest does fewer of them); the pieces' hits are joined in offset
// order.
RoundPieces PiecesOfEachRound() {
    const unsigned workers = WorkerCount();
    const std::size_t pieceCount = std::size_t{PiecesACore} * workers;
    return {workers, pieceCount};
}

}  // namespace

CollectedHits CollectHits(const Manifest& manifest, ImageSource& image,
                          const std::vector<Reading>& readings,
                          const std::vector<OffsetDifferences>& differences) {
    const Targets targets(manifest, readings);
    const RoundPieces share = PiecesOfEachRound();
    HitCollector collector(targets, differences, readings.size());
    std::vector<HitCollector> pieces(share.pieceCount,
                                     HitCollector(targets, differences, readings.size()));
    for (HitCollector& piece : pieces) {
        piece.Follow(collector);
    }
    CollectedHits collected;
    collected.identity = image.ReadRounds([&](const Platform::Round& round) {
        const std::span<const std::uint8_t> bytes = round.window;
        const std::size_t positions = round.starts;
        const std::size_t piece = positions / share.pieceCount + 1;
        EachInParallel(share.pieceCount, share.workers, [&](std::size_t w) {
            const std::size_t start = w * piece;
            if (start >= positions) {
                return;
            }
            const std::size_t length = std::min(piece, positions - start);
            pieces[w].Round(
                bytes.subspan(start, std::min(length + RoundLookahead, bytes.size() - start)),
                round.base + start, length);
        });
        for (HitCollector& done : pieces) {
            collector.Append(done);
        }
        collector.KeepWithinBound();
        collected.read += positions;
    });
    collected.hits = collector.TakeHits();
    collected.clues = collector.TakeClues();
    return collected;
}

}  // namespace Commands::PointerFinding
