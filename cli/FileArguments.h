// The arguments every file subcommand shares, and the command host made from them.
#pragma once

#include "Commands.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace Korvane {

struct FileArguments {
    std::string input;
    std::string output;
    bool little = false;
    bool force = false;
};

// Registers INPUT, -o OUTPUT, --little and -f on a subcommand, to be stored in arguments.
void AddFileArguments(CLI::App& subcommand, FileArguments& arguments);

// A validator for number options: accepts what the window's number fields accept ($10, 0x10,
// 16, -5) and rejects the rest with the window's message.
CLI::Validator WindowNumber();

// Fails with a clear message when OUTPUT exists and -f was not given. Checked before any work,
// so that a refusal costs nothing; the save itself checks again, without a race.
void RefuseExistingOutput(const FileArguments& arguments);

// Answers the commands from the command line: the files are given, nothing is ever cancelled.
class ArgumentHost final : public Main::CommandHost {
public:
    ArgumentHost(const FileArguments& arguments, std::string offsetText, std::string sizeText,
                 bool bestPacking);

    std::optional<std::string> AskInputFile() override { return arguments_.input; }
    std::optional<std::string> AskOutputFile() override { return arguments_.output; }
    std::string OffsetText() const override { return offsetText_; }
    std::string SizeText() const override { return sizeText_; }
    bool BigEndian() const override { return !arguments_.little; }
    bool BestPacking() const override { return bestPacking_; }
    bool ReplaceExistingOutput() const override { return arguments_.force; }

private:
    const FileArguments& arguments_;
    std::string offsetText_;
    std::string sizeText_;
    bool bestPacking_;
};

}  // namespace Korvane
