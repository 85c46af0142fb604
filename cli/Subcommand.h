// One subcommand of korvane. Each lives in its own file: it registers its arguments with the
// parser and, when it is the one chosen, does its work through the commands and the platform
// layer. Failures leave Run() as exceptions carrying the user's message; main() reports them.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>

namespace Korvane {

class Subcommand {
public:
    virtual ~Subcommand() = default;
    // Whether the parsed command line chose this subcommand.
    virtual bool Chosen() const = 0;
    virtual void Run() = 0;
};

// korvane pack [--no-size] [--little] [--best] [--verify] [-f] INPUT -o OUTPUT
std::unique_ptr<Subcommand> AddPackCommand(CLI::App& app);
// korvane unpack [--offset N] [--size N] [--little] [-f] INPUT -o OUTPUT
std::unique_ptr<Subcommand> AddUnpackCommand(CLI::App& app);
// korvane info [--offset N] [--little] [--size N] [--json] INPUT
std::unique_ptr<Subcommand> AddInfoCommand(CLI::App& app);
// korvane scan [--little] [--min-size N] [--json] IMAGE
std::unique_ptr<Subcommand> AddScanCommand(CLI::App& app);
// korvane insert [--offset N] [--little] [--no-size [--size N]] [--best] [--fill BYTE] [-f] IMAGE INPUT -o OUTPUT
std::unique_ptr<Subcommand> AddInsertCommand(CLI::App& app);

}  // namespace Korvane
