// The message of the failure a command throws, for tests that check what the user reads.
#pragma once

#include "commands/common/CommandError.h"

#include <functional>
#include <string>

namespace TestSupport {

// What run throws as Failure, or "(nothing thrown)" when it returns.
template <class Failure = Commands::CommandError>
std::string MessageOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "(nothing thrown)";
}

}  // namespace TestSupport
