// The one failure of the command layer, and the refusal of an existing output that each face
// words in its own terms.
#pragma once

#include <stdexcept>

namespace Commands {

// A failure that a command's own checks find: an offset outside the input, a block that is not
// well formed or does not fit, a manifest that does not fit its image, a packed block that does
// not unpack to its data. Its message is the whole sentence the user reads; each face shows it
// as it shows the platform's and the codec's failures.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An output file that exists already, refused because the request does not replace it. The
// message names the file; each face adds how to ask for it to be replaced (-f, force=True).
class ExistingOutputError : public CommandError {
public:
    using CommandError::CommandError;
};

}  // namespace Commands
