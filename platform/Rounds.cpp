#include "platform/Rounds.h"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

namespace Platform {

namespace {

// What one read asks for: small enough that the bytes read are still in the cache when the
// digest takes them, large enough that a read costs nothing next to them.
constexpr std::size_t ReadPiece = std::size_t{256} << 10;

}  // namespace

std::uint64_t ReadInRounds(InputStream& input, const RoundReading& reading,
                           const std::function<void(const Round&)>& take) {
    const std::size_t windowLength = reading.roundLength + reading.reach;
    // Left uninitialised, so that the pages a small input never reaches cost no memory.
    auto windowBytes = std::make_unique_for_overwrite<std::uint8_t[]>(windowLength);
    auto nextBytes = std::make_unique_for_overwrite<std::uint8_t[]>(windowLength);
    std::span<std::uint8_t> window(windowBytes.get(), windowLength);
    std::span<std::uint8_t> next(nextBytes.get(), windowLength);
    // Reads into buffer from kept on, after the kept bytes carried over from the last window, in
    // pieces that the read callback takes while they are still in the processor's cache.
    const auto fill = [&](std::span<std::uint8_t> buffer, std::size_t kept) {
        std::size_t held = kept;
        while (held < buffer.size()) {
            const std::size_t wanted = std::min(ReadPiece, buffer.size() - held);
            const std::size_t got = input.ReadUpTo(buffer.subspan(held, wanted));
            if (reading.read) {
                reading.read(buffer.subspan(held, got));
            }
            held += got;
            if (got < wanted) {
                break;
            }
        }
        return held;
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
            take({window.first(held), base, starts, last});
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
        std::swap(window, next);
        base += starts;
    }
}

}  // namespace Platform
