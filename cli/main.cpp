// korvane: the command line face of the tool. It parses the arguments, runs the chosen
// subcommand and reports: a failure as "korvane: <message>" on standard error with exit code 1,
// a usage error with exit code 2.
#include "Subcommand.h"

#include "Text.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int FailureExit = 1;
constexpr int UsageExit = 2;

std::string UsageMessage(const CLI::App* app, const CLI::Error& error) {
    std::string text = "korvane: " + std::string(error.what()) + "\n";
    if (app->get_help_ptr() != nullptr) {
        text += "Run with " + app->get_help_ptr()->get_name() + " for more information.\n";
    }
    return text;
}

// Shows a failure as the window would, with the period rule applied.
int ReportFailure(const std::string& message) {
    std::cerr << "korvane: " << Platform::MessageText(message) << '\n';
    return FailureExit;
}

int RunChosen(const std::vector<std::unique_ptr<Korvane::Subcommand>>& subcommands) {
    try {
        for (const auto& subcommand : subcommands) {
            if (subcommand->Chosen()) {
                subcommand->Run();
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ReportFailure("Out of memory");
    } catch (const std::exception& failure) {
        return ReportFailure(failure.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Packs and unpacks blocks of the Korvane LZSS format.", "korvane");
    app.set_version_flag("--version", std::string("korvane " KORVANE_VERSION));
    app.require_subcommand(1);
    app.failure_message(UsageMessage);

    std::vector<std::unique_ptr<Korvane::Subcommand>> subcommands;
    subcommands.push_back(Korvane::AddPackCommand(app));
    subcommands.push_back(Korvane::AddUnpackCommand(app));
    subcommands.push_back(Korvane::AddInfoCommand(app));
    subcommands.push_back(Korvane::AddScanCommand(app));
    subcommands.push_back(Korvane::AddInsertCommand(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : UsageExit;
    }
    return RunChosen(subcommands);
}
