#include "FileArguments.h"

#include "Failures.h"
#include "Number.h"
#include "Streams.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace Korvane {

void AddFileArguments(CLI::App& subcommand, FileArguments& arguments) {
    subcommand.add_option("INPUT", arguments.input, "The file to read, or - for standard input")
        ->required();
    subcommand.add_option("-o,--output", arguments.output,
                          "The file to write, or - for standard output")
        ->required();
    subcommand.add_flag("--little", arguments.little,
                        "Little-endian header fields (default: big-endian)");
    subcommand.add_flag("-f,--force", arguments.force, "Replace OUTPUT when it exists");
}

CLI::Validator WindowNumber() {
    return CLI::Validator(
        [](std::string& text) {
            try {
                Platform::StrToInt(text);
                return std::string();
            } catch (const Platform::ConvertError& failure) {
                return std::string(failure.what());
            }
        },
        "NUMBER");
}

void RefuseExistingOutput(const FileArguments& arguments) {
    if (arguments.force || arguments.output == Platform::StandardStreamName) {
        return;
    }
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(arguments.output, error))) {
        throw std::runtime_error("The output file \"" + Platform::FullPath(arguments.output) +
                                 "\" exists already; use -f to replace it");
    }
}

ArgumentHost::ArgumentHost(const FileArguments& arguments, std::string offsetText,
                           std::string sizeText, bool bestPacking)
    : arguments_(arguments),
      offsetText_(std::move(offsetText)),
      sizeText_(std::move(sizeText)),
      bestPacking_(bestPacking) {}

}  // namespace Korvane
