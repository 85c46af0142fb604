// The refusals that the jobs' checks share: an output that exists already, thrown as its own
// error type (CommandError.h) so that every face can word how to do better.
#pragma once

#include "platform/Streams.h"

#include <string>

namespace Commands {

// Throws ExistingOutputError when outputName names a file (or a link) that exists already and
// existing is Keep; a character device or a FIFO is written into, not replaced, and is never
// refused. Checked before any work, so that a refusal costs nothing; creating the output checks
// again, without a race.
void RefuseExistingOutput(const std::string& outputName, Platform::ExistingTarget existing);

}  // namespace Commands
