/*
 * Reuses the verdict of a long walk at later offsets that would read the same bytes. Remember
 * files a finished walk's verdict under its phase, starting a new stretch if the known one does
 * not hold the walk; Look finds it by phase and returns it once Covers has shown that the bytes
 * repeat far enough. Covers may grow or end the stretch, so even a lookup can change state.
 */
#include "codec/RepeatedWalks.h"

#include <algorithm>
#include <cstring>

namespace LZSS {

RepeatedWalks::Recall RepeatedWalks::Look(std::span<const std::uint8_t> image,
                                          std::size_t at) noexcept {
    if (!Active() || image.data() != image_ || at < begin_) {
        return Recall::Unknown;
    }
    const Verdict& verdict = PhaseOf(at);
    // Offsets of one phase lie whole periods apart, so both walks read equal bytes if the stretch
    // covers them: with period 4, a verdict at 100 reaching 300 bytes serves offset 108 once 100
    // to 408 repeats.
    if (verdict.stretch != stretch_ || verdict.at > at ||
        !Covers(image, verdict.at, at + verdict.reach)) {
        return Recall::Unknown;
    }
    return verdict.kept ? Recall::Kept : Recall::RuledOut;
}

void RepeatedWalks::Remember(std::span<const std::uint8_t> image, std::size_t at,
                             std::size_t readEnd, bool kept) noexcept {
    // A walk that read past the image's end read zeros there, which the same walk elsewhere
    // would not.
    if (readEnd > image.size()) {
        return;
    }
    const bool inStretch =
        Active() && image.data() == image_ && at >= begin_ && Covers(image, at, readEnd);
    if (!inStretch && !StartStretch(image, at, readEnd)) {
        return;
    }
    PhaseOf(at) = Verdict{at, readEnd - at, stretch_, kept};
}

bool RepeatedWalks::Covers(std::span<const std::uint8_t> image, std::size_t from,
                           std::size_t end) noexcept {
    if (from < begin_ || end > image.size()) {
        return false;
    }
    if (end <= end_) {
        return true;
    }
    if (ended_) {
        return false;
    }
    const std::uint8_t* grown = image.data() + end_;
    if (std::memcmp(grown, grown - period_, end - end_) == 0) {
        end_ = end;
        return true;
    }
    // The repeat breaks before end: the stretch ends at the first byte that differs.
    end_ = static_cast<std::size_t>(
        std::mismatch(grown, image.data() + end, grown - period_).first - image.data());
    ended_ = true;
    return false;
}

bool RepeatedWalks::StartStretch(std::span<const std::uint8_t> image, std::size_t at,
                                 std::size_t end) noexcept {
    const std::uint8_t* start = image.data() + at;
    const std::size_t length = end - at;
    // At least two whole periods must fit, so 300 bytes allow periods up to 150; Covers can then
    // look one period back from end_.
    const std::size_t longest = std::min(MaxPeriod, length / 2);
    for (std::size_t period = 1; period <= longest; ++period) {
        if (start[period] != start[0] || std::memcmp(start + period, start, length - period) != 0) {
            continue;
        }
        image_ = image.data();
        period_ = period;
        begin_ = at;
        end_ = end;
        ended_ = false;
        // Verdicts filed under the old number stop matching, so the table needs no clearing.
        ++stretch_;
        return true;
    }
    return false;
}

}  // namespace LZSS
