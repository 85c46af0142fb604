// The command-line tests' one way of running the built korvane: a shell script in a test's folder,
// as a user would type it, with what it printed and how it ended.
#pragma once

#include "tests/support/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace TestSupport {

struct Outcome {
    int exitCode;  // the shell's: 128 + n for a command ended by signal n, -1 if the shell was
    std::string out;
    std::string errors;
};

// Runs script (shell words: redirections and pipes may be part of it) in folder, with $K naming
// korvane and standard input empty unless the script gives one. Its standard output and error go
// to files in captures, outside the folder's names.
inline Outcome RunShell(const TemporaryFolder& folder, const TemporaryFolder& captures,
                        const std::string& script) {
    const std::string out = captures.Path("stdout");
    const std::string errors = captures.Path("stderr");
    const std::string command = "cd '" + folder.Path("") + "' && K='" KORVANE_EXECUTABLE "' && { " +
                                script + "; } >'" + out + "' 2>'" + errors + "' </dev/null";
    const int status = std::system(command.c_str());
    const auto text = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(errors)};
}

// Runs korvane with the arguments (shell words) in folder.
inline Outcome RunKorvane(const TemporaryFolder& folder, const TemporaryFolder& captures,
                          const std::string& arguments) {
    return RunShell(folder, captures, "\"$K\" " + arguments);
}

}  // namespace TestSupport
