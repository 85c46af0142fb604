// The block-start filter's walks of the first look's candidates, two side by side. Internal to
// codec/.
#pragma once

#include "codec/FilterTables.h"
#include "codec/FirstLook.h"
#include "codec/TokenWalk.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace LZSS::Filter {

// A walk is a chain in which each token waits for the one before; two walks side by side let the
// processor overlap their chains, and when one ends the next candidate takes its place, so that
// both chains stay busy to the last candidates.
// Inlined into both ways of Candidates, so that the AVX2 way compiles it for BMI2.
//
// Bit i of the result is set when the walk of the block at first + i, for each bit i set in
// candidates (the first look's), keeps every rule the walk checks.
[[gnu::always_inline]] inline std::uint64_t WalkCandidates(std::span<const std::uint8_t> image,
                                                           std::size_t first,
                                                           std::uint64_t candidates,
                                                           const Handoff& handoff,
                                                           const Tables& tables) noexcept {
    if (candidates == 0) {
        return 0;
    }
    const std::uint16_t* gammaTable = tables.shortGamma.data();
    const std::uint16_t* leadTable = tables.leads.data();
    const std::uint32_t* tailTable = tables.matchTails.data();
    const auto next = [&] {
        const int place = std::countr_zero(candidates);
        candidates &= candidates - 1;
        return place;
    };
    const auto walkAt = [&](int place) {
        const auto i = static_cast<std::size_t>(place);
        TokenWalk walk(first + i, handoff.headers[i], handoff.starts[i]);
        if (walk.AtStart()) [[unlikely]] {
            walk.Lead(image, leadTable, 0);
        }
        return walk;
    };
    const auto step = [&](TokenWalk& walk) {
        walk.Step(image, gammaTable, leadTable, tailTable);
    };
    std::uint64_t kept = 0;
    // Walks one to its end and keeps its offset when it fits.
    const auto finish = [&](TokenWalk& walk, int place) {
        while (walk.Going()) {
            step(walk);
        }
        kept |= std::uint64_t{walk.Fits(image)} << place;
    };
    int placeA = next();
    TokenWalk a = walkAt(placeA);
    if (candidates == 0) {
        finish(a, placeA);
        return kept;
    }
    int placeB = next();
    TokenWalk b = walkAt(placeB);
    // The walk that ended gives its place to the next candidate; when there is none, the other
    // walk is the last. False when the candidates are done.
    const auto replace = [&](TokenWalk& ended, int& endedPlace, TokenWalk& other, int otherPlace) {
        kept |= std::uint64_t{ended.Fits(image)} << endedPlace;
        if (candidates == 0) {
            finish(other, otherPlace);
            return false;
        }
        endedPlace = next();
        ended = walkAt(endedPlace);
        return true;
    };
    for (;;) {
        while (a.Going() && b.Going()) {
            step(a);
            step(b);
        }
        // Two calls rather than one through a reference to either walk, which would keep both
        // walks in memory instead of registers.
        const bool more =
            !a.Going() ? replace(a, placeA, b, placeB) : replace(b, placeB, a, placeA);
        if (!more) {
            return kept;
        }
    }
}

}  // namespace LZSS::Filter
