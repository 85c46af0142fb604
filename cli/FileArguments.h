// What the subcommands share: the command host made from their arguments, the check of an
// existing output, how they show offsets and how they print.
#pragma once

#include "cli/Arguments.h"
#include "commands/files/FileCommands.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Korvane {

// The commands' refusal of an existing OUTPUT (Commands::RefuseExistingOutput) when -f was not
// given, before the window's file commands and insert, which leave it to the save itself.
void RefuseExistingOutput(const FileArguments& arguments);

// The target an output replaces with -f and keeps without it.
Platform::ExistingTarget ExistingWith(bool force);

// Answers the commands from the command line: the files are given, nothing is ever cancelled,
// offsets are 64-bit numbers and the messages say where an input ends.
class ArgumentHost final : public Commands::CommandHost {
public:
    struct Choices {
        std::int64_t offset = 0;
        std::optional<std::uint32_t> size;
        bool bestPacking = false;
        bool verifyPacked = false;
        bool checkBlock = false;
    };
    ArgumentHost(const FileArguments& arguments, const Choices& choices);

    std::optional<std::string> AskInputFile() override { return arguments_.input; }
    std::optional<std::string> AskOutputFile() override { return arguments_.output; }
    std::string OffsetText() const override { return std::to_string(choices_.offset); }
    std::string SizeText() const override {
        return choices_.size ? std::to_string(*choices_.size) : std::string();
    }
    std::int64_t OffsetValue() const override { return choices_.offset; }
    bool BigEndian() const override { return !arguments_.little; }
    bool BestPacking() const override { return choices_.bestPacking; }
    bool VerifyPacked() const override { return choices_.verifyPacked; }
    bool ReplaceExistingOutput() const override { return arguments_.force; }
    bool CheckBlockFirst() const override { return choices_.checkBlock; }
    std::string UnpackAnywayAdvice() const override {
        return "--lenient unpacks it as far as its bytes go";
    }
    bool ExplainOffsetPastEnd() const override { return true; }

private:
    const FileArguments& arguments_;
    Choices choices_;
};

// Whether standard error is a terminal, where progress may be shown.
bool ErrorsGoToTerminal();

// Writes text to standard output at once, checked: throws Platform::WriteError when it cannot
// be written (a full disk, a closed or broken pipe).
void Print(const std::string& text);

// Fails as a write to standard output would (SIGPIPE, or Platform::WriteError when that signal
// is ignored) when standard output is a pipe that nothing reads any more, so that a long command
// with little to write stops soon after its reader has gone (`korvane scan IMAGE | head -1`).
void CheckStandardOutputReader();

}  // namespace Korvane
