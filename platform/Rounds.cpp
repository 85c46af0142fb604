#include "platform/Rounds.h"

#include <algorithm>
#include <future>
#include <vector>

namespace Platform {

std::uint64_t ReadInRounds(InputStream& input, const RoundReading& reading,
                           const std::function<void(const Round&)>& take) {
    const std::size_t windowLength = reading.roundLength + reading.reach;
    std::vector<std::uint8_t> window(windowLength);
    std::vector<std::uint8_t> next(windowLength);
    // Reads into buffer from kept on, after the kept bytes carried over from the last window.
    const auto fill = [&](std::vector<std::uint8_t>& buffer, std::size_t kept) {
        const std::size_t got = input.ReadUpTo(std::span(buffer).subspan(kept));
        if (reading.read) {
            reading.read(std::span(buffer).subspan(kept, got));
        }
        return kept + got;
    };
    std::size_t held = fill(window, 0);
    std::uint64_t base = 0;
    for (;;) {
        const bool last = held < windowLength;
        const std::size_t starts = last ? held : reading.roundLength;
        std::future<std::size_t> nextHeld;
        if (!last) {
            nextHeld = std::async(std::launch::async, [&, starts] {
                std::copy(window.begin() + static_cast<std::ptrdiff_t>(starts), window.end(),
                          next.begin());
                return fill(next, windowLength - starts);
            });
        }
        try {
            take({std::span(window).first(held), base, starts, last});
        } catch (...) {
            if (nextHeld.valid()) {
                nextHeld.wait();  // the reading uses both buffers
            }
            throw;
        }
        if (last) {
            return base + held;
        }
        held = nextHeld.get();
        window.swap(next);
        base += starts;
    }
}

}  // namespace Platform
