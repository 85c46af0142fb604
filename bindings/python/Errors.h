// The module's exception classes and the one place that turns the project's exceptions into them.
#pragma once

#include "korvane/Inspect.h"
#include "korvane/LZSS.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string_view>

namespace KorvanePython {

// A block refused because it is not well formed: the inspector's verdict, with the fault's name
// (BlockFault's, "fill_bits_not_zero") for scripts.
class MalformedBlockError : public LZSS::CorruptBlockError {
public:
    MalformedBlockError(std::uint64_t offset, const LZSS::BlockReport& report);
    std::string_view FaultName() const noexcept { return faultName_; }

private:
    std::string_view faultName_;
};

// Adds korvane.Error, LimitError, CorruptBlockError and FileError to module and translates every
// exception of the codec, the commands and the platform into them from then on.
void DefineErrors(pybind11::module_& module);

}  // namespace KorvanePython
