#include "cli/FileArguments.h"

#include "commands/common/Refusals.h"
#include "platform/Failures.h"
#include "platform/Streams.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace Korvane {

void RefuseExistingOutput(const FileArguments& arguments) {
    Commands::RefuseExistingOutput(arguments.output, ExistingWith(arguments.force));
}

Platform::ExistingTarget ExistingWith(bool force) {
    return force ? Platform::ExistingTarget::Replace : Platform::ExistingTarget::Keep;
}

ArgumentHost::ArgumentHost(const FileArguments& arguments, const Choices& choices)
    : arguments_(arguments), choices_(choices) {}

bool ErrorsGoToTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void Print(const std::string& text) {
    const auto out = Platform::CreateOutput(std::string(Platform::StandardStreamName));
    out->WriteExactly(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    out->Commit();
}

void CheckStandardOutputReader() {
    // The writing end of a pipe polls as an error once its last reader has closed it, the state
    // in which a write fails with EPIPE.
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0) {
        std::raise(SIGPIPE);
        throw Platform::WriteError(std::string(Platform::StandardOutputTarget), EPIPE);
    }
}

}  // namespace Korvane
