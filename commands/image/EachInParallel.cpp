/*
 * Runs a function over a range of indices on several threads, which draw the next index from a
 * shared atomic counter, so a slow item holds up only the thread that has it. The first exception
 * caught is kept under a mutex and rethrown once the helpers have ended.
 */
#include "commands/image/EachInParallel.h"

#include "platform/Cores.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Commands {

unsigned WorkerCount(unsigned workers, std::size_t count) {
    const unsigned cores = Platform::UsableCores();
    // Eight workers for 3 items give 3 threads, and no items still give 1.
    return static_cast<unsigned>(
        std::min<std::size_t>(workers == 0 ? cores : workers, std::max<std::size_t>(count, 1)));
}

void EachInParallel(std::size_t count, unsigned workers,
                    const std::function<void(std::size_t)>& work) {
    const unsigned threads = WorkerCount(workers, count);
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> stop = false;
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto run = [&] {
        try {
            for (std::size_t i = next++; i < count && !stop; i = next++) {
                work(i);
            }
        } catch (...) {
            const std::scoped_lock lock(failureMutex);
            if (!failure) {
                failure = std::current_exception();
            }
            stop = true;
        }
    };
    {
        // Leaving this scope joins the helpers, so failure can be read below without the mutex and
        // the captured locals outlive the threads.
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < threads; ++t) {
            helpers.emplace_back(run);
        }
        run();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace Commands
