#include "platform/Rounds.h"

#include "platform/RoundBuffer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Platform {

namespace {

// What one read asks for: small enough that the pieces reach the read callback soon after they
// are read, large enough that a read costs nothing next to them.
constexpr std::size_t ReadPiece = std::size_t{256} << 10;

// Gives the pieces read to the read callback (a digest) on a thread of its own, in order, each as
// soon as it is read, so that the digest goes side by side with the reading and the rounds' work
// instead of after the reading: the pass takes as long as the slowest of the three. The reader
// waits only before it refills a buffer whose pieces have not all been taken.
class PieceFollower {
public:
    explicit PieceFollower(const std::function<void(std::span<const std::uint8_t>)>& take)
        : take_(take), thread_([this] { Run(); }) {}
    PieceFollower(const PieceFollower&) = delete;
    PieceFollower& operator=(const PieceFollower&) = delete;
    ~PieceFollower() {
        {
            const std::scoped_lock lock(mutex_);
            stop_ = true;  // after a failure: the pieces not taken yet are left
        }
        changed_.notify_all();
    }

    // Queues the next piece read, whose bytes must stay as they are until Wait has seen them
    // taken. Throws what the callback threw.
    void Add(std::span<const std::uint8_t> piece) {
        const std::scoped_lock lock(mutex_);
        Rethrow();
        pieces_.push_back(piece);
        changed_.notify_all();
    }

    // Waits until the first count bytes added have been taken. Throws what the callback threw.
    void Wait(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return taken_ >= count || failure_; });
        Rethrow();
    }

private:
    void Rethrow() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !pieces_.empty(); });
            if (stop_) {
                return;
            }
            const std::span<const std::uint8_t> piece = pieces_.front();
            pieces_.pop_front();
            lock.unlock();
            try {
                take_(piece);
            } catch (...) {
                lock.lock();
                failure_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            lock.lock();
            taken_ += piece.size();
            changed_.notify_all();
        }
    }

    const std::function<void(std::span<const std::uint8_t>)>& take_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::span<const std::uint8_t>> pieces_;
    std::uint64_t taken_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::jthread thread_;  // last: it starts once the rest is made, and is joined first
};

// Where a round that would start at position starts instead when holes are passed over,
// keeping keep bytes of a hole before the stored bytes after it.
std::uint64_t StartPastHole(const InputStream& input, std::uint64_t position, std::size_t keep) {
    const auto data =
        static_cast<std::uint64_t>(input.DataFrom(static_cast<std::int64_t>(position)));
    return data > position + keep ? data - keep : position;
}

// The starts of a round but the last: as asked, or for an input whose size is known and less, one
// more than what is left of it, so that a small input takes buffers of its own size and not of
// tens of MiB. Should the input grow while it is read, the reading goes on in rounds of that size.
std::size_t RoundLengthFor(const InputStream& input, std::size_t asked) {
    const std::optional<std::int64_t> size = input.Size();
    const std::int64_t position = input.Position();
    if (!size || *size < position) {
        return asked;
    }
    const auto left = static_cast<std::uint64_t>(*size - position);
    return left < asked ? static_cast<std::size_t>(left) + 1 : asked;
}

}  // namespace

std::uint64_t ReadInRounds(InputStream& input, const RoundReading& reading,
                           const std::function<void(const Round&)>& take) {
    if (reading.passHoles && reading.read) {
        throw std::logic_error("ReadInRounds: the holes passed over would never reach read");
    }
    const std::size_t roundLength = RoundLengthFor(input, reading.roundLength);
    const std::size_t windowLength = roundLength + reading.reach;
    const RoundBuffer windowBytes(windowLength);
    const RoundBuffer nextBytes(windowLength);
    std::span<std::uint8_t> window = windowBytes.Bytes();
    std::span<std::uint8_t> next = nextBytes.Bytes();
    // Made after the buffers, so that its thread is done with them before they go.
    std::optional<PieceFollower> follower;
    if (reading.read) {
        follower.emplace(reading.read);
    }
    std::uint64_t bytesRead = 0;   // so far
    std::uint64_t windowRead = 0;  // the bytes read when the window was filled
    std::uint64_t nextRead = 0;    // the same for the other buffer, the last time it was filled
    // Reads into buffer from kept on, after the kept bytes carried over from the last window, in
    // pieces that go to the read callback as they come.
    const auto fill = [&](std::span<std::uint8_t> buffer, std::size_t kept) {
        std::size_t held = kept;
        while (held < buffer.size()) {
            const std::size_t wanted = std::min(ReadPiece, buffer.size() - held);
            const std::size_t got = input.ReadUpTo(buffer.subspan(held, wanted));
            if (follower && got > 0) {
                follower->Add(buffer.subspan(held, got));
            }
            held += got;
            bytesRead += got;
            if (got < wanted) {
                break;
            }
        }
        return held;
    };
    // The next round's start, and how many of its window's bytes it holds.
    struct NextWindow {
        std::uint64_t base = 0;
        std::size_t held = 0;
    };
    std::uint64_t base = 0;
    if (reading.passHoles) {
        base = StartPastHole(input, 0, *reading.passHoles);
        if (base > 0) {
            input.Seek(static_cast<std::int64_t>(base));
        }
    }
    std::size_t held = fill(window, 0);
    windowRead = bytesRead;
    for (;;) {
        const bool last = held < windowLength;
        const std::size_t starts = last ? held : roundLength;
        std::future<NextWindow> nextWindow;
        if (!last) {
            nextWindow = std::async(std::launch::async, [&, starts] {
                if (follower) {
                    follower->Wait(nextRead);  // the pieces read into it the last time
                }
                const std::uint64_t following = base + starts;
                const std::uint64_t start =
                    reading.passHoles ? StartPastHole(input, following, *reading.passHoles)
                                      : following;
                NextWindow filled{start, 0};
                if (start > following) {
                    input.Seek(static_cast<std::int64_t>(start));
                    filled.held = fill(next, 0);
                } else {
                    std::copy(window.begin() + static_cast<std::ptrdiff_t>(starts), window.end(),
                              next.begin());
                    filled.held = fill(next, windowLength - starts);
                }
                nextRead = bytesRead;
                return filled;
            });
        }
        try {
            take({window.first(held), base, starts, last});
        } catch (...) {
            if (nextWindow.valid()) {
                nextWindow.wait();  // the reading uses both buffers
            }
            throw;
        }
        if (last) {
            if (follower) {
                follower->Wait(bytesRead);
            }
            return base + held;
        }
        const NextWindow following = nextWindow.get();
        std::swap(window, next);
        std::swap(windowRead, nextRead);
        base = following.base;
        held = following.held;
    }
}

}  // namespace Platform
