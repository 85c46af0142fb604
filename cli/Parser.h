// The command line's grammar: the subcommands, their options and what each option accepts.
#pragma once

#include "cli/Arguments.h"

#include <optional>
#include <string>
#include <string_view>

namespace Korvane {

inline constexpr int UsageExit = 2;

struct Parsed {
    std::optional<Chosen> chosen;  // nothing when there is nothing to run
    int exitCode = 0;              // when nothing is to run: 0 after --help or --version
};

// Parses the command line. A usage error (a misspelt subcommand, a missing argument, text that is
// not a number where one is due) is reported on standard error and gives UsageExit.
Parsed ParseCommandLine(int argc, char** argv);

// "korvane: <what>" and the line that points to --help, as every usage error is shown: those of
// the grammar and an option that a command refuses as out of its range.
std::string UsageErrorText(std::string_view what);

}  // namespace Korvane
