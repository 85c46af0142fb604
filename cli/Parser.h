// The command line's grammar: the subcommands, their options and what each option accepts.
#pragma once

#include "cli/Arguments.h"

#include <optional>

namespace Korvane {

inline constexpr int UsageExit = 2;

struct Parsed {
    std::optional<Chosen> chosen;  // nothing when there is nothing to run
    int exitCode = 0;              // when nothing is to run: 0 after --help or --version
};

// Parses the command line. A usage error (a misspelt subcommand, a missing argument, a number
// that is not one or is out of its range) is reported on standard error and gives UsageExit.
Parsed ParseCommandLine(int argc, char** argv);

}  // namespace Korvane
