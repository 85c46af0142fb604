// The one failure of the command layer, and the two refusals of a request that each face words
// in its own terms.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace Commands {

// A failure that a command's own checks find: an offset outside the input, a block that is not
// well formed or does not fit, a manifest that does not fit its image, a packed block that does
// not unpack to its data. Its message is the whole sentence the user reads; each face shows it
// as it shows the platform's and the codec's failures.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An option of a request out of its range ("0 is not at least 1"), refused by the job's check of
// its options before any work. The message is the same from every face; each names the option its
// own way before it ("--align: " on the command line, "align: " in Python), and the command line
// shows it as a usage error.
class OptionError : public CommandError {
public:
    // option: its name as the command line spells it, without dashes ("align", "min-size").
    OptionError(std::string option, const std::string& message)
        : CommandError(message), option_(std::move(option)) {}

    const std::string& Option() const noexcept { return option_; }

private:
    std::string option_;
};

// An output file that exists already, refused because the request does not replace it. The
// message names the file; each face adds how to ask for it to be replaced (-f, force=True).
class ExistingOutputError : public CommandError {
public:
    using CommandError::CommandError;
};

}  // namespace Commands
