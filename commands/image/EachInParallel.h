// Work on many independent items spread over the cores, for the image commands' blocks, and the
// one rule for how many threads a piece of work takes.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>

namespace Commands {

// The threads to give count items: workers, or one per core the process may run on when it is 0
// (Platform::UsableCores), and never more than the items (but at least one).
unsigned WorkerCount(unsigned workers = 0,
                     std::size_t count = std::numeric_limits<std::size_t>::max());

// Calls work(i) once for every i in [0, count), on WorkerCount(workers, count) threads (the
// calling thread is one of them). Each call must touch only what belongs to its i, so that the
// result is the same whatever the number of threads. When a call throws, the others stop after
// their current item and the first exception goes on to the caller.
void EachInParallel(std::size_t count, unsigned workers,
                    const std::function<void(std::size_t)>& work);

}  // namespace Commands
