// BlockStartFilter keeps most offsets of a scan away from the inspector: a first look at the
// header and a table for every offset (codec/FirstLook.h; eight at a time with AVX2,
// codec/FirstLookAvx2.h), then a walk of the tokens for the few left (codec/TokenWalk.h), two
// walks side by side (codec/TwoWalks.h), over tables built once for the program
// (codec/FilterTables.h). This file chooses the way and puts the two looks together.
#include "codec/BlockStartFilter.h"

#include "codec/CpuFeatures.h"
#include "codec/FilterTables.h"
#include "codec/FirstLook.h"
#include "codec/FirstLookAvx2.h"
#include "codec/TwoWalks.h"

namespace LZSS {

BlockStartFilter::BlockStartFilter(bool bigEndian, std::uint32_t minSize, Instructions instructions)
    : bigEndian_(bigEndian),
      minSize_(minSize),
      avx2_(instructions == Instructions::Fastest && Cpu::Avx2Available()),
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

#ifdef KORVANE_X86_PATHS
// Compiled for AVX2, BMI2 and LZCNT, with the walks inlined, so that their shifts and bit
// counts take one instruction each.
[[gnu::target("avx2,bmi2,lzcnt"), gnu::flatten]] std::uint64_t BlockStartFilter::CandidatesAvx2(
    std::span<const std::uint8_t> image, std::size_t first, std::size_t count,
    RepeatedWalks& repeats, std::uint64_t wanted) const noexcept {
    Filter::Handoff handoff;
    const std::uint64_t kept =
        Filter::FirstLookAvx2(image, first, count, {bigEndian_, minSize_}, *tables_, handoff) &
        wanted;
    return Filter::WalkCandidates(image, first, kept, handoff, *tables_, repeats);
}
#else
std::uint64_t BlockStartFilter::CandidatesAvx2(std::span<const std::uint8_t> image,
                                               std::size_t first, std::size_t count,
                                               RepeatedWalks& repeats) const noexcept {
    return CandidatesPortable(image, first, count, repeats);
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

std::uint64_t BlockStartFilter::Candidates(std::span<const std::uint8_t> image, std::size_t first,
                                           std::size_t count) const noexcept {
    RepeatedWalks repeats;
    return Candidates(image, first, count, repeats);
}

}  // namespace LZSS
