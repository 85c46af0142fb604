// The refusals that the jobs' checks share: an option outside its range and an output that
// exists already, each thrown as its own error type (CommandError.h) so that every face can word
// how to do better.
#pragma once

#include "platform/Streams.h"

#include <cstdint>
#include <limits>
#include <string>

namespace Commands {

// Throws OptionError for option (its name without dashes) when value lies outside low..high:
// "70000 is not in the range 1 to 65535", or without an upper limit "0 is not at least 1".
void CheckOptionRange(const std::string& option, std::uint64_t value, std::uint64_t low,
                      std::uint64_t high = std::numeric_limits<std::uint64_t>::max());

// The same for a number that may be negative: "-9223372036854775808 is not in the range
// -9223372036854775807 to 9223372036854775807".
void CheckSignedOptionRange(const std::string& option, std::int64_t value, std::int64_t low,
                            std::int64_t high);

// Throws ExistingOutputError when outputName names a file (or a link) that exists already and
// existing is Keep; a character device or a FIFO is written into, not replaced, and is never
// refused. Checked before any work, so that a refusal costs nothing; creating the output checks
// again, without a race.
void RefuseExistingOutput(const std::string& outputName, Platform::ExistingTarget existing);

}  // namespace Commands
