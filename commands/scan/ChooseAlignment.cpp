/*
 * Counts how many hits each candidate alignment divides, discounts those chance would put there,
 * then keeps the largest candidate that passes every threshold.
 */
#include "commands/scan/ChooseAlignment.h"

#include <algorithm>
#include <array>
#include <vector>

namespace Commands {

namespace {

constexpr std::array<std::uint64_t, 17> Candidates{
    2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 2352, 4096, 8192, 16384, 32768, 65536};

}  // namespace

AlignmentChoice ChooseAlignment(std::span<const std::uint64_t> hits) {
    const std::size_t total = hits.size();
    // Stands when no candidate qualifies, as with no hits: alignment 1 leaves none off.
    AlignmentChoice choice{1, total, 0};
    std::array<std::size_t, Candidates.size()> on{};
    for (const std::uint64_t offset : hits) {
        // One hit counts at every candidate dividing it: 48 counts at 2, 4, 8 and 16.
        for (std::size_t c = 0; c < Candidates.size(); ++c) {
            on[c] += offset % Candidates[c] == 0 ? 1 : 0;
        }
    }
    // The hits at each candidate beyond what chance puts there.
    std::array<double, Candidates.size()> beyondChance{};
    for (std::size_t c = 0; c < Candidates.size(); ++c) {
        const double off = static_cast<double>(total - on[c]);
        // With 60 of 100 hits at 16, the other 40 spread over 15 remainders give 2.67, leaving
        // 57.33. Candidates start at 2, so the divisor is never zero.
        beyondChance[c] = static_cast<double>(on[c]) - off / static_cast<double>(Candidates[c] - 1);
    }
    const double most = *std::max_element(beyondChance.begin(), beyondChance.end());
    for (std::size_t c = 0; c < Candidates.size(); ++c) {
        const bool shared = on[c] >= AutoAlignLeastHits &&
                            beyondChance[c] >= static_cast<double>(total) / 2 &&
                            beyondChance[c] >= 0.9 * most;
        if (shared && Candidates[c] > choice.align) {
            choice.align = Candidates[c];
            choice.offAlignment = total - on[c];
        }
    }
    return choice;
}

}  // namespace Commands
