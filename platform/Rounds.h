// Reading an input from its start in rounds of bounded size, the next round while this one is
// worked on, so that an image of any size costs two rounds of memory and the disk and the cores
// work at the same time.
#pragma once

#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace Platform {

// One round: the bytes of the input from base on. What starts in window[0, starts) belongs to
// this round; the window holds up to reach bytes after them (fewer only at the input's end), so
// that whatever starts there and reaches no further than reach can be read whole. The next
// round's window starts at base + starts.
struct Round {
    std::span<const std::uint8_t> window;
    std::uint64_t base = 0;
    std::size_t starts = 0;
    bool last = false;
};

struct RoundReading {
    std::size_t roundLength = std::size_t{32} << 20;  // the starts of a round but the last
    std::size_t reach = 0;
    // Given every byte of the input once, in order, piece by piece as it is read, on a thread of
    // its own that goes side by side with the reading and the rounds: for a digest computed in
    // the same pass. The reading waits for it only before it reuses a buffer, and ReadInRounds
    // returns once it has taken every byte.
    std::function<void(std::span<const std::uint8_t>)> read;
    // When set, the holes of a sparse file are passed over instead of read, for a pass that
    // needs no byte of them (so not with read): the first round, and a round that would start in
    // a hole, start where the bytes the file stores begin again, less this many bytes of the
    // hole (where what starts can still take stored bytes), with a window read anew. The input
    // must be at its start.
    std::optional<std::size_t> passHoles;
};

// Reads input from its read position to its end and gives each round to take, in order, on the
// calling thread; there is always at least one round, the last one marked. Returns where the
// reading ended, from the read position: the bytes read and the holes passed over. Exceptions
// from take, read or the input end the reading and go on to the caller.
std::uint64_t ReadInRounds(InputStream& input, const RoundReading& reading,
                           const std::function<void(const Round&)>& take);

}  // namespace Platform
