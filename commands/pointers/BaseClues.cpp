// Clues to the bases nobody gave, gathered in the pass over the image: pairs of values one stride
// apart that differ as two blocks' offsets do, in one kind of table entry (a width and a unit).
// The portable ways; the AVX2 way for aligned 4-byte values is in x86/BaseCluesAvx2.cpp.
#include "commands/pointers/FinderSteps.h"

#include "codec/CpuFeatures.h"  // KORVANE_X86_PATHS, Avx2Available

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

namespace Commands::PointerFinding {

namespace {

// A run of clues longer than this is not asked for: a kind whose differences are so dense that
// chance would make shorter runs everywhere is not looked at (its bases must be given).
constexpr std::size_t LongestClueRunAsked = 16;
constexpr unsigned MostFilterBits = 26;                       // 8 MB
constexpr std::size_t MostDirectBits = std::size_t{1} << 24;  // 2 MB

}  // namespace

OffsetDifferences::OffsetDifferences(const Manifest& manifest, const ClueKind& kind)
    : kind_(kind),
      mask_(kind.width == 4 ? 0xFFFFFFFFu : (std::uint32_t{1} << (8 * kind.width)) - 1) {
    if (manifest.blocks.empty()) {
        return;
    }
    const std::uint64_t first = manifest.blocks.front().offset;
    std::uint64_t lowest = first;
    std::uint64_t highest = first;
    std::uint64_t common = 0;  // the gcd of the differences
    for (const ManifestBlock& block : manifest.blocks) {
        lowest = std::min(lowest, block.offset);
        highest = std::max(highest, block.offset);
        common = std::gcd(common, std::max(block.offset, first) - std::min(block.offset, first));
    }
    if (common % kind.unit != 0) {
        return;  // no two blocks a whole number of units apart: no clue of this kind
    }
    // The power of two dividing every difference counted in units, as a mask of the bits that
    // must be zero.
    const std::uint64_t counted = common / kind.unit;
    lowBits_ = counted == 0
                   ? 0u
                   : static_cast<std::uint32_t>((counted & (~counted + 1)) - 1) & (mask_ >> 1);
    span_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>((highest - lowest) / kind.unit, mask_ >> 1));
    const std::uint64_t blocks = manifest.blocks.size();
    if (blocks * (blocks - 1) > MostDifferencePairs) {
        everyNear_ = true;
        // The nonzero differences within the span with the low bits zero, in either direction.
        count_ = std::min<std::uint64_t>(2 * (span_ / (std::uint64_t{lowBits_} + 1)), mask_);
        Judge(manifest.image.size);
        return;
    }
    // Two entries of width bytes differ by less than 2^(8 width) units.
    const auto eachDifference = [&](const auto& take) {
        const auto range = static_cast<std::int64_t>(mask_) + 1;
        const auto unit = static_cast<std::int64_t>(kind.unit);
        for (const ManifestBlock& a : manifest.blocks) {
            for (const ManifestBlock& b : manifest.blocks) {
                const std::int64_t difference =
                    static_cast<std::int64_t>(b.offset) - static_cast<std::int64_t>(a.offset);
                if (difference != 0 && difference % unit == 0 && difference / unit > -range &&
                    difference / unit < range) {
                    take(static_cast<std::uint32_t>(difference / unit) & mask_);
                }
            }
        }
    };
    eachDifference([&](std::uint32_t key) { differences_[key] = 1; });
    count_ = differences_.Size();
    // When the differences that pass Near are few enough to have a bit each (blocks at sector
    // starts), a difference is looked up with one read; else through a filter of about 16 bits
    // a difference, so that one in 16 of those that are none passes, and the table.
    directShift_ = static_cast<unsigned>(std::popcount(lowBits_));
    const std::size_t directBits = (std::size_t{2} * span_ >> directShift_) + 1;
    if (directBits <= MostDirectBits) {
        direct_.assign(directBits / 64 + 1, 0);
        eachDifference([&](std::uint32_t key) {
            if (Near(key)) {
                const std::size_t bit = DirectBit(key);
                direct_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
        });
    } else {
        while (filterBits_ < MostFilterBits &&
               (std::size_t{1} << filterBits_) < 16 * differences_.Size()) {
            ++filterBits_;
        }
        filter_.assign((std::size_t{1} << filterBits_) / 64, 0);
        eachDifference([&](std::uint32_t key) {
            const std::size_t bit = Hash(key);
            filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        });
    }
    Judge(manifest.image.size);
}

void OffsetDifferences::Judge(std::uint64_t imageSize) {
    shortestRun_ = ShortestRun(imageSize);
    searched_ = shortestRun_ <= LongestClueRunAsked &&
                (SharedBits() || kind_.width == 2 || kind_.width == 4);
}

// The chance rule of the runs of hits, for the clues. Two values paired at random differ as two
// blocks' offsets do with chance q, the share of the 2^(8 width) differences that are the
// blocks'; paired by their low bits (SharedBits), q is the share among the differences with
// those bits zero, and each value has at most one pair. Noise at any of the image's places
// (aligned to the width but for 3 bytes) and strides, in either byte order, forms a run of L
// clues with chance about pairs q^L, which must stay below ChanceAllowed. A kind whose q leaves
// no such L of a few rows is not looked for: 3-byte entries counted in bytes among 150 blocks
// at sector starts in 64 MiB (their differences are nearly every multiple of 2048 below 8 MiB),
// or 2-byte entries counted in sectors among as many (a third of all 2-byte differences).
std::size_t OffsetDifferences::ShortestRun(std::uint64_t imageSize) const {
    const double classes = SharedBits() ? static_cast<double>(lowBits_) + 1.0 : 1.0;
    const double q = static_cast<double>(count_) * classes / (static_cast<double>(mask_) + 1.0);
    if (q >= 1.0) {
        return std::numeric_limits<std::size_t>::max();
    }
    if (q <= 0.0) {
        return FewestTableBlocks - 1;
    }
    const double places = static_cast<double>(imageSize) / static_cast<double>(Step());
    const double trials = std::max(
        1.0,
        places * (SharedBits() ? 1.0 : static_cast<double>(WidestClueStride() / Step())) * 2.0);
    const double needed = std::ceil(std::log(ChanceAllowed / trials) / std::log(q));
    return std::max(FewestTableBlocks - 1, static_cast<std::size_t>(std::max(0.0, needed)));
}

ClueCollector::ClueCollector(const OffsetDifferences& differences)
    : differences_(differences), avx2_(LZSS::Cpu::Avx2Available()) {}

void ClueCollector::Round(std::span<const std::uint8_t> bytes, std::uint64_t at,
                          std::size_t positions) {
    if (!differences_.Searched()) {
        return;
    }
    switch (differences_.Kind().width) {
        case 2:
            differences_.SharedBits() ? BySharedBits<2>(bytes, at, positions)
                                      : WithTheNext(bytes, at, positions);
            break;
        case 3:
            BySharedBits<3>(bytes, at, positions);
            break;
        default:
            if (!differences_.SharedBits()) {
                AtEveryStride<4>(bytes, at, positions);
            } else if (avx2_) {
                BySharedBitsAvx2(bytes, at, positions);
            } else {
                BySharedBits<4>(bytes, at, positions);
            }
            break;
    }
}

void ClueCollector::Append(ClueCollector& later) { clues_.Append(later.clues_); }

// Every aligned value against those one aligned stride further, in both byte orders. Zeros and
// equal values are left out: they fill images, and a table's entries differ. First the cheap
// tests for every stride at once, without branches; the few pairs that pass them are looked up.
// Where the kind's differences are dense (ShortestClueRun above two), the pairs are looked up
// at every place of the bytes first, and only those in runs as long as a run of clues must be
// are taken, so that chance pairs do not flood the clues.
template <unsigned Width>
void ClueCollector::AtEveryStride(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                  std::size_t positions) {
    constexpr unsigned width = Width;
    const std::uint32_t mask = differences_.Mask();
    const std::size_t strides = differences_.WidestClueStride() / width;
    static_assert(WidestStride / 2 <= 32, "one bit a stride");
    const std::size_t first = (width - at % width) % width;
    const std::size_t places =
        bytes.size() >= first + width ? (bytes.size() - first - width) / width + 1 : 0;
    const auto stridesAt = [&](std::size_t place) {
        return std::min(strides, places - 1 - place);
    };
    const bool inRuns = differences_.ShortestClueRun() > FewestTableBlocks - 1;
    pairs_.resize(inRuns ? 2 * places : 0);
    for (std::size_t place = 0; place < places; ++place) {
        const std::size_t p = first + width * place;
        const std::uint32_t little = ValueOf<Width>(bytes, p, false);
        if (little == 0) {
            if (inRuns) {
                pairs_[2 * place] = pairs_[2 * place + 1] = 0;
            }
            continue;
        }
        const std::uint32_t big = ValueOf<Width>(bytes, p, true);
        std::uint32_t littlePass = 0;
        std::uint32_t bigPass = 0;
        const std::size_t count = stridesAt(place);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t at2 = p + width * (k + 1);
            const std::uint32_t next = ValueOf<Width>(bytes, at2, false);
            const std::uint32_t nextBig = ValueOf<Width>(bytes, at2, true);
            const bool other = next != 0 && next != little;
            littlePass |=
                static_cast<std::uint32_t>(other & differences_.Near((next - little) & mask)) << k;
            bigPass |= static_cast<std::uint32_t>(other & differences_.Near((nextBig - big) & mask))
                       << k;
        }
        if (inRuns) {
            // Dense differences: the pairs that hold, for the runs below.
            for (const bool bigEndian : {false, true}) {
                std::uint32_t holding = 0;
                for (std::uint32_t pass = bigEndian ? bigPass : littlePass; pass != 0;
                     pass &= pass - 1) {
                    const auto k = static_cast<std::size_t>(std::countr_zero(pass));
                    if (differences_.Holds(Difference<Width>(bytes, p, k, bigEndian))) {
                        holding |= std::uint32_t{1} << k;
                    }
                }
                pairs_[2 * place + (bigEndian ? 1 : 0)] = holding;
            }
            continue;
        }
        if (p >= positions) {
            continue;
        }
        for (const bool bigEndian : {false, true}) {
            for (std::uint32_t pass = bigEndian ? bigPass : littlePass; pass != 0;
                 pass &= pass - 1) {
                const auto k = static_cast<std::size_t>(std::countr_zero(pass));
                if (differences_.Holds(Difference<Width>(bytes, p, k, bigEndian))) {
                    Add({at + p, static_cast<std::uint32_t>(width * (k + 1)), bigEndian});
                }
            }
        }
    }
    if (!inRuns) {
        return;
    }
    // Whether the pair at a place and one stride k further holds, or may: outside the bytes.
    const auto holds = [&](std::ptrdiff_t place, std::size_t k, bool bigEndian) {
        if (place < 0 || static_cast<std::size_t>(place) >= places ||
            stridesAt(static_cast<std::size_t>(place)) <= k) {
            return true;
        }
        return (pairs_[2 * static_cast<std::size_t>(place) + (bigEndian ? 1 : 0)] >> k & 1) != 0;
    };
    const std::size_t shortest = differences_.ShortestClueRun();
    for (std::size_t place = 0; place < places && first + width * place < positions; ++place) {
        for (const bool bigEndian : {false, true}) {
            for (std::uint32_t pass = pairs_[2 * place + (bigEndian ? 1 : 0)]; pass != 0;
                 pass &= pass - 1) {
                const auto k = static_cast<std::size_t>(std::countr_zero(pass));
                const auto steps = static_cast<std::ptrdiff_t>(k + 1);
                const auto here = static_cast<std::ptrdiff_t>(place);
                std::size_t run = 1;
                for (std::ptrdiff_t other = here - steps;
                     run < shortest && holds(other, k, bigEndian); other -= steps) {
                    ++run;
                }
                for (std::ptrdiff_t other = here + steps;
                     run < shortest && holds(other, k, bigEndian); other += steps) {
                    ++run;
                }
                if (run >= shortest) {
                    Add({at + first + width * place, static_cast<std::uint32_t>(width * (k + 1)),
                         bigEndian});
                }
            }
        }
    }
}

// Aligned 2-byte values paired only with the next (WidestClueStride), in both byte orders: every
// pair of a chain of at least ShortestClueRun pairs that hold, one after the other, is a clue
// when it starts at one of the round's own positions. A chain at either end of the bytes may go
// on beyond them, and is taken whatever its length. Such a chain holds one of every
// ShortestClueRun-th pairs, so only those are looked up first, and a chain is followed both ways
// from one that holds: in binaries, half the pairs of 2-byte values may hold, and looking up
// every pair took most of the pass. The clues AtEveryStride would give at that one stride.
void ClueCollector::WithTheNext(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                std::size_t positions) {
    constexpr unsigned width = 2;
    const std::uint32_t mask = differences_.Mask();
    const std::size_t shortest = differences_.ShortestClueRun();
    const std::size_t first = (width - at % width) % width;
    const std::size_t places =
        bytes.size() >= first + width ? (bytes.size() - first - width) / width + 1 : 0;
    if (places < 2) {
        return;
    }
    const std::size_t pairs = places - 1;  // the pair at a place is its value and the next
    for (const bool bigEndian : {false, true}) {
        const auto holds = [&](std::size_t place) {
            const std::size_t p = first + width * place;
            const std::uint32_t value = ValueOf<2>(bytes, p, bigEndian);
            const std::uint32_t next = ValueOf<2>(bytes, p + width, bigEndian);
            return differences_.HoldsIf(value != 0 && next != 0 && next != value,
                                        (next - value) & mask);
        };
        // The pairs of the chain [from, to), each a clue when its place is one of the round's.
        const auto take = [&](std::size_t from, std::size_t to) {
            for (std::size_t place = from; place < to && first + width * place < positions;
                 ++place) {
                Add({at + first + width * place, width, bigEndian});
            }
        };
        // The chain from the first place, and then one from each pair that holds among every
        // shortest-th; done is the place after the last chain followed (whose pair fails).
        std::size_t done = 0;
        while (done < pairs && holds(done)) {
            ++done;
        }
        take(0, done);
        for (std::size_t sample = done + shortest; sample < pairs; sample += shortest) {
            if (!holds(sample)) {
                continue;
            }
            std::size_t from = sample;
            while (from > done + 1 && holds(from - 1)) {
                --from;
            }
            std::size_t to = sample + 1;
            while (to < pairs && holds(to)) {
                ++to;
            }
            if (to - from >= shortest || to == pairs) {
                take(from, to);
            }
            done = to;
            sample = to;  // the next sample is the shortest-th after the pair that fails
        }
        // The chain at the end, when shorter than the samples' step.
        if (done < pairs) {
            std::size_t from = pairs;
            while (from > done + 1 && holds(from - 1)) {
                --from;
            }
            take(from, pairs);
        }
    }
}

// The difference, in the kind's width, between the value at p and the one stride k further.
template <unsigned Width>
std::uint32_t ClueCollector::Difference(std::span<const std::uint8_t> bytes, std::size_t p,
                                        std::size_t k, bool bigEndian) const {
    return (ValueOf<Width>(bytes, p + Width * (k + 1), bigEndian) -
            ValueOf<Width>(bytes, p, bigEndian)) &
           differences_.Mask();
}

// When every offset difference has its low bits zero (blocks at sector starts), so do the
// differences between a table's entries: its entries agree in their low bits. Each value is
// paired only with the nearest earlier one within a stride (and at least a width before) that
// agrees with it in those bits, found in a small table of the last place each low-bit pattern
// was seen; a pair is taken when its earlier value is one of the round's own positions. The
// places are aligned to the width, but for 3-byte values, which tables pack at any place.
template <unsigned Width>
void ClueCollector::BySharedBits(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                 std::size_t positions) {
    constexpr unsigned width = Width;
    // Where each low-bit pattern was last seen, counted from the piece's first byte (in 32 bits:
    // rounds are far shorter) plus Later, so that the 0 each starts with lies further back than
    // any stride. The pair test goes without branches: in tiles and code the values that agree
    // in their low bits within a stride are many, and nearly all of them differ as no blocks do.
    constexpr std::uint32_t Later = WidestStride + 1;
    const std::size_t step = differences_.Step();
    const std::uint32_t mask = differences_.Mask();
    lastSeen_.assign(2 * (std::size_t{OffsetDifferences::SharedBitsMask} + 1), 0);
    for (std::size_t p = (step - at % step) % step; p + width <= bytes.size(); p += step) {
        const std::uint32_t little = ValueOf<Width>(bytes, p, false);
        if (little == 0) {
            continue;
        }
        for (const bool bigEndian : {false, true}) {
            const std::uint32_t value = bigEndian ? ValueOf<Width>(bytes, p, true) : little;
            std::uint32_t& seen =
                lastSeen_[(bigEndian ? OffsetDifferences::SharedBitsMask + 1 : 0) +
                          (value & OffsetDifferences::SharedBitsMask)];
            const auto here = static_cast<std::uint32_t>(p);
            const std::uint32_t distance = here + Later - seen;
            const std::uint32_t last = seen - Later;  // meaningless when distance is too long
            const std::uint32_t earlier = lastValue_[bigEndian ? 1 : 0][last % WidestStride];
            const bool paired = (distance <= WidestStride) & (distance >= width) &
                                (last < positions) & (earlier != value);
            if (differences_.HoldsIf(paired, (value - earlier) & mask)) {
                Add({at + last, distance, bigEndian});
            }
            seen = here + Later;
            lastValue_[bigEndian ? 1 : 0][here % WidestStride] = value;
        }
    }
}

// On processors without the x86 paths there is no AVX2 way (Avx2Available is false), and this
// is never taken; x86/BaseCluesAvx2.cpp holds the way itself.
#ifndef KORVANE_X86_PATHS
void ClueCollector::BySharedBitsAvx2(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                     std::size_t positions) {
    BySharedBits<4>(bytes, at, positions);
}
#endif

}  // namespace Commands::PointerFinding
