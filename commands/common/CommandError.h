// The one failure of the command layer.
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

}  // namespace Commands
