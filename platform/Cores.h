// How many cores this process may run on: the threads worth starting for work spread over them.
#pragma once

namespace Platform {

// The cores the process's affinity allows (as `taskset` or a container's CPU set restrict it),
// at least 1; the cores online where the system does not tell.
unsigned UsableCores() noexcept;

}  // namespace Platform
