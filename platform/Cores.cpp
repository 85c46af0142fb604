#include "platform/Cores.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace Platform {

unsigned UsableCores() noexcept {
    // std::thread::hardware_concurrency counts the cores online, also those the affinity forbids:
    // threads for all of them would take turns on the few allowed.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace Platform
