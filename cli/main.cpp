// korvane: the command line face of the tool. It parses the arguments, runs the chosen
// subcommand and reports: a failure as "korvane: <message>" on standard error with exit code 1,
// a usage error (the parser's, or an option a command refuses as out of its range) with exit
// code 2.
#include "cli/Parser.h"
#include "cli/Subcommand.h"
#include "commands/common/CommandError.h"
#include "platform/Failures.h"
#include "platform/Text.h"

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <variant>

namespace {

constexpr int FailureExit = 1;

// Shows a failure as the window would, with the period rule applied; a message that still ends
// in a quote or a parenthesis (a name or an offset) gets its full stop too, as a line of its own
// ends a sentence.
int ReportFailure(const std::string& message) {
    std::string text = Platform::MessageText(message);
    if (!text.empty() && text.back() != '.') {
        text += '.';
    }
    std::cerr << "korvane: " << text << '\n';
    return FailureExit;
}

int RunChosen(const Korvane::Chosen& chosen) {
    try {
        std::visit([](const auto& arguments) { Korvane::Run(arguments); }, chosen);
        return 0;
    } catch (const Commands::OptionError& refused) {
        std::cerr << Korvane::UsageErrorText("--" + refused.Option() + ": " + refused.what());
        return Korvane::UsageExit;
    } catch (const Commands::ExistingOutputError& refused) {
        return ReportFailure(std::string(refused.what()) + "; use -f to replace it");
    } catch (const std::bad_alloc&) {
        return ReportFailure("Out of memory");
    } catch (const Platform::WriteError& failure) {
        // The window's "Stream write error", with the file and the reason.
        return ReportFailure(failure.Explained());
    } catch (const std::exception& failure) {
        return ReportFailure(failure.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Korvane::Parsed parsed = Korvane::ParseCommandLine(argc, argv);
    if (!parsed.chosen) {
        return parsed.exitCode;
    }
    return RunChosen(*parsed.chosen);
}
