// The block-start filter's walks of the first look's candidates, two side by side. Internal to
// codec/.
#pragma once

#include "codec/FilterTables.h"
#include "codec/FirstLook.h"
#include "codec/RepeatedWalks.h"
#include "codec/TokenWalk.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace LZSS::Filter {

// A walk is a chain in which each token waits for the one before; two walks side by side let the
// processor overlap their chains, and when one ends the next candidate takes its place, so that
// both chains stay busy to the last candidates. A candidate whose walk repeats one the memory of
// repeated walks holds takes that walk's verdict instead, and each long walk is offered to it.
// Inlined into both ways of Candidates, so that the AVX2 way compiles it for BMI2.
//
// Bit i of the result is set when the walk of the block at first + i, for each bit i set in
// candidates (the first look's), keeps every rule the walk checks.
[[gnu::always_inline]] inline std::uint64_t WalkCandidates(
    std::span<const std::uint8_t> image, std::size_t first, std::uint64_t candidates,
    const Handoff& handoff, const Tables& tables, RepeatedWalks& repeats) noexcept {
    const std::uint16_t* gammaTable = tables.shortGamma.data();
    const std::uint16_t* leadTable = tables.leads.data();
    const std::uint32_t* tailTable = tables.matchTails.data();
    std::uint64_t kept = 0;
    // The next candidate to walk, or -1 when none is left; those whose verdict the memory holds
    // are settled on the way.
    const auto next = [&] {
        while (candidates != 0) {
            const int place = std::countr_zero(candidates);
            candidates &= candidates - 1;
            if (!repeats.Active()) [[likely]] {
                return place;
            }
            const RepeatedWalks::Recall recall =
                repeats.Look(image, first + static_cast<std::size_t>(place));
            if (recall == RepeatedWalks::Recall::Unknown) {
                return place;
            }
            kept |= std::uint64_t{recall == RepeatedWalks::Recall::Kept} << place;
        }
        return -1;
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
    // Keeps the offset of a walk that ended when it fits, and offers one that read many tokens to
    // the memory (its literal area it did not read: that costs nothing).
    const auto settle = [&](const TokenWalk& walk, int place) {
        const bool fits = walk.Fits(image);
        kept |= std::uint64_t{fits} << place;
        const auto i = static_cast<std::size_t>(place);
        const std::size_t streamAt =
            first + i + 2 + HeaderFieldsEntry::StreamOffset(handoff.headers[i]);
        if (walk.ReadEnd() - streamAt >= RepeatedWalks::LongWalkBytes) [[unlikely]] {
            repeats.Remember(image, first + i, walk.ReadEnd(), fits);
        }
    };
    // Walks one to its end and settles it.
    const auto finish = [&](TokenWalk& walk, int place) {
        while (walk.Going()) {
            step(walk);
        }
        settle(walk, place);
    };
    int placeA = next();
    if (placeA < 0) {
        return kept;
    }
    TokenWalk a = walkAt(placeA);
    int placeB = next();
    if (placeB < 0) {
        finish(a, placeA);
        return kept;
    }
    TokenWalk b = walkAt(placeB);
    // The walk that ended gives its place to the next candidate; when there is none, the other
    // walk is the last. False when the candidates are done.
    const auto replace = [&](TokenWalk& ended, int& endedPlace, TokenWalk& other, int otherPlace) {
        settle(ended, endedPlace);
        endedPlace = next();
        if (endedPlace < 0) {
            finish(other, otherPlace);
            return false;
        }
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
