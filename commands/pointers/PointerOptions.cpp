// The check of what korvane pointers and extract --pointers are asked to try.
#include "commands/pointers/Pointers.h"

#include "commands/common/Refusals.h"

#include <limits>

namespace Commands {

void CheckPointerOptions(const PointerOptions& options) {
    // The bases lie alike on both sides of 0: every base's negation fits in 64 bits too.
    for (const std::int64_t base : options.bases) {
        CheckSignedOptionRange("base", base, -std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::max());
    }
    for (const std::uint64_t unit : options.units) {
        CheckOptionRange("unit", unit, 1, std::numeric_limits<std::uint32_t>::max());
    }
}

}  // namespace Commands
