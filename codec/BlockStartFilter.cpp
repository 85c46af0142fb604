// BlockStartFilter keeps most offsets of a scan away from the inspector: a first look at the
// header and a table for every offset (codec/FirstLook.h; eight at a time with AVX2,
// codec/x86/FirstLookAvx2.h), then a walk of the tokens for the few left (codec/TokenWalk.h), two
// walks side by side (codec/TwoWalks.h) or, over a run of offsets, eight with AVX2
// (codec/x86/LaneWalks.h) or sixteen with AVX-512 (codec/x86/LaneWalksAvx512.h), over tables
// built once for the program
// (codec/FilterTables.h). This file chooses the way and puts the two looks together.
#include "codec/BlockStartFilter.h"

#include "codec/CpuFeatures.h"
#include "codec/FilterTables.h"
#include "codec/FirstLook.h"
#include "codec/TwoWalks.h"
#include "codec/x86/FirstLookAvx2.h"
#include "codec/x86/LaneWalks.h"
#include "codec/x86/LaneWalksAvx512.h"

#include <algorithm>
#include <array>

namespace LZSS {

namespace {

// Calls take(c, at, count) for each 64 offsets c of a run of count offsets from first: the c-th
// holds the count offsets from at (64 but in the last).
template <typename Take>
[[gnu::always_inline]] inline void EachChunk(std::size_t first, std::size_t count, Take take) {
    for (std::size_t c = 0; c * 64 < count; ++c) {
        take(c, first + 64 * c, std::min<std::size_t>(64, count - 64 * c));
    }
}

}  // namespace

BlockStartFilter::BlockStartFilter(bool bigEndian, std::uint32_t minSize, Instructions instructions)
    : bigEndian_(bigEndian),
      minSize_(minSize),
      avx2_(instructions != Instructions::Portable && Cpu::Avx2Available()),
      avx512_(instructions == Instructions::Fastest && Cpu::Avx512Available()),
      tables_(&Filter::Tables::Get()) {}

std::uint64_t BlockStartFilter::CandidatesPortable(std::span<const std::uint8_t> image,
                                                   std::size_t first, std::size_t count,
                                                   RepeatedWalks& repeats,
                                                   std::uint64_t wanted) const noexcept {
    Filter::Handoff handoff;
    const std::uint64_t kept =
        Filter::FirstLookPortable(image, first, count, {bigEndian_, minSize_}, *tables_, handoff) &
        wanted;
    return Filter::WalkCandidates(image, first, kept, handoff, *tables_, repeats);
}

void BlockStartFilter::CandidatesInRunPortable(std::span<const std::uint8_t> image,
                                               std::size_t first, std::size_t count,
                                               RepeatedWalks& repeats,
                                               std::span<const std::uint64_t> wanted,
                                               std::span<std::uint64_t> candidates) const noexcept {
    EachChunk(first, count, [&](std::size_t c, std::size_t at, std::size_t chunk) {
        candidates[c] = CandidatesPortable(image, at, chunk, repeats, wanted[c]);
    });
}

#ifdef KORVANE_X86_PATHS
// Compiled for AVX2, BMI2 and LZCNT, with the walks inlined, so that their shifts and bit
// counts take one instruction each; not inlined into the way of runs, which calls it where the
// memory of repeated walks may know verdicts, so that it stays as compact as it is alone.
[[gnu::target("avx2,bmi2,lzcnt"), gnu::flatten, gnu::noinline]] std::uint64_t
BlockStartFilter::CandidatesAvx2(std::span<const std::uint8_t> image, std::size_t first,
                                 std::size_t count, RepeatedWalks& repeats,
                                 std::uint64_t wanted) const noexcept {
    Filter::Handoff handoff;
    const std::uint64_t kept =
        Filter::FirstLookAvx2(image, first, count, {bigEndian_, minSize_}, *tables_, handoff) &
        wanted;
    return Filter::WalkCandidates(image, first, kept, handoff, *tables_, repeats);
}

// A run's first look at each 64 offsets, then the walks of its candidates in lanes, and the
// candidates the lanes leave by the scalar walks. While the memory of repeated walks may know a
// verdict, the run is taken 64 offsets at a time, whose scalar walks ask it and tell it. Inlined
// into the way of runs of each instruction set, which compiles it for its own.
template <int Lanes>
[[gnu::always_inline]] inline void BlockStartFilter::CandidatesInLanes(
    std::span<const std::uint8_t> image, std::size_t first, std::size_t count,
    RepeatedWalks& repeats, std::span<const std::uint64_t> wanted,
    std::span<std::uint64_t> candidates) const noexcept {
    constexpr std::size_t MaxChunks = RunLength / 64;
    const std::size_t chunks = (count + 63) / 64;
    if (repeats.MayRecall(image, first)) {
        EachChunk(first, count, [&](std::size_t c, std::size_t at, std::size_t chunk) {
            candidates[c] = CandidatesAvx2(image, at, chunk, repeats, wanted[c]);
        });
        return;
    }
    std::array<Filter::Handoff, MaxChunks> handoffs;
    std::array<std::uint64_t, MaxChunks> firstLook{};
    std::array<std::uint64_t, MaxChunks> scalar{};
    EachChunk(first, count, [&](std::size_t c, std::size_t at, std::size_t chunk) {
        firstLook[c] =
            Filter::FirstLookAvx2(image, at, chunk, {bigEndian_, minSize_}, *tables_, handoffs[c]) &
            wanted[c];
        candidates[c] = 0;
    });
    if constexpr (Lanes == 16) {
        Filter::WalkInSixteenLanes(image, first, std::span(firstLook).first(chunks),
                                   std::span(handoffs).first(chunks), candidates.first(chunks),
                                   std::span(scalar).first(chunks));
    } else {
        Filter::WalkInLanes(image, first, std::span(firstLook).first(chunks),
                            std::span(handoffs).first(chunks), candidates.first(chunks),
                            std::span(scalar).first(chunks));
    }
    EachChunk(first, count, [&](std::size_t c, std::size_t at, std::size_t) {
        if (scalar[c] != 0) {
            candidates[c] |=
                Filter::WalkCandidates(image, at, scalar[c], handoffs[c], *tables_, repeats);
        }
    });
}

[[gnu::target("avx2,bmi2,lzcnt"), gnu::flatten]] void BlockStartFilter::CandidatesInRunAvx2(
    std::span<const std::uint8_t> image, std::size_t first, std::size_t count,
    RepeatedWalks& repeats, std::span<const std::uint64_t> wanted,
    std::span<std::uint64_t> candidates) const noexcept {
    CandidatesInLanes<8>(image, first, count, repeats, wanted, candidates);
}

[[gnu::target("avx512f,avx512bw,avx2,bmi2,lzcnt"), gnu::flatten]] void
BlockStartFilter::CandidatesInRunAvx512(std::span<const std::uint8_t> image, std::size_t first,
                                        std::size_t count, RepeatedWalks& repeats,
                                        std::span<const std::uint64_t> wanted,
                                        std::span<std::uint64_t> candidates) const noexcept {
    CandidatesInLanes<16>(image, first, count, repeats, wanted, candidates);
}
#else
std::uint64_t BlockStartFilter::CandidatesAvx2(std::span<const std::uint8_t> image,
                                               std::size_t first, std::size_t count,
                                               RepeatedWalks& repeats,
                                               std::uint64_t wanted) const noexcept {
    return CandidatesPortable(image, first, count, repeats, wanted);
}

void BlockStartFilter::CandidatesInRunAvx2(std::span<const std::uint8_t> image, std::size_t first,
                                           std::size_t count, RepeatedWalks& repeats,
                                           std::span<const std::uint64_t> wanted,
                                           std::span<std::uint64_t> candidates) const noexcept {
    CandidatesInRunPortable(image, first, count, repeats, wanted, candidates);
}

void BlockStartFilter::CandidatesInRunAvx512(std::span<const std::uint8_t> image, std::size_t first,
                                             std::size_t count, RepeatedWalks& repeats,
                                             std::span<const std::uint64_t> wanted,
                                             std::span<std::uint64_t> candidates) const noexcept {
    CandidatesInRunPortable(image, first, count, repeats, wanted, candidates);
}
#endif

std::uint64_t BlockStartFilter::FirstLook(std::span<const std::uint8_t> image, std::size_t first,
                                          std::size_t count) const noexcept {
    Filter::Handoff handoff;
    const Filter::FirstLookRules rules{bigEndian_, minSize_};
#ifdef KORVANE_X86_PATHS
    if (avx2_) {
        return Filter::FirstLookAvx2(image, first, count, rules, *tables_, handoff);
    }
#endif
    return Filter::FirstLookPortable(image, first, count, rules, *tables_, handoff);
}

std::uint64_t BlockStartFilter::Candidates(std::span<const std::uint8_t> image, std::size_t first,
                                           std::size_t count, RepeatedWalks& repeats,
                                           std::uint64_t wanted) const noexcept {
    return avx2_ ? CandidatesAvx2(image, first, count, repeats, wanted)
                 : CandidatesPortable(image, first, count, repeats, wanted);
}

void BlockStartFilter::CandidatesInRun(std::span<const std::uint8_t> image, std::size_t first,
                                       std::size_t count, RepeatedWalks& repeats,
                                       std::span<const std::uint64_t> wanted,
                                       std::span<std::uint64_t> candidates) const noexcept {
    if (avx512_) {
        CandidatesInRunAvx512(image, first, count, repeats, wanted, candidates);
    } else if (avx2_) {
        CandidatesInRunAvx2(image, first, count, repeats, wanted, candidates);
    } else {
        CandidatesInRunPortable(image, first, count, repeats, wanted, candidates);
    }
}

std::uint64_t BlockStartFilter::Candidates(std::span<const std::uint8_t> image, std::size_t first,
                                           std::size_t count) const noexcept {
    RepeatedWalks repeats;
    return Candidates(image, first, count, repeats);
}

}  // namespace LZSS
