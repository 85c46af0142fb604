// The check of what korvane pointers and extract --pointers are asked to try.
#include "commands/pointers/Pointers.h"

#include "commands/common/Refusals.h"

#include <limits>

namespace Commands {

void CheckPointerOptions(const PointerOptions& options) {
    for (const std::uint64_t unit : options.units) {
        CheckOptionRange("unit", unit, 1, std::numeric_limits<std::uint32_t>::max());
    }
}

}  // namespace Commands
