// Work on many independent items spread over the cores, for the image commands' blocks.
#pragma once

#include <cstddef>
#include <functional>

namespace Commands {

// Calls work(i) once for every i in [0, count), on up to workers threads (0: one per core; the
// calling thread is one of them). Each call must touch only what belongs to its i, so that the
// result is the same whatever the number of threads. When a call throws, the others stop after
// their current item and the first exception goes on to the caller.
void EachInParallel(std::size_t count, unsigned workers,
                    const std::function<void(std::size_t)>& work);

}  // namespace Commands
