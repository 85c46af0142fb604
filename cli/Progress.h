// A progress line on standard error, for the subcommands that work through a whole image.
#pragma once

#include <cstdint>
#include <string>

namespace Korvane {

// "<doing>  42% of 64.0 MiB" on one line of standard error, written over in place; "<doing>
// 12.0 MiB" when the total is 0 (a stream, whose size is not known).
void ShowProgress(const std::string& doing, std::uint64_t done, std::uint64_t total);

// Blanks the progress line, so that what is written next starts on a clean line.
void ClearProgress();

}  // namespace Korvane
