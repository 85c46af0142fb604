// A signal handler can reach only what lives for the whole process, so the paths it removes sit
// in one fixed table of this unit: each slot is claimed by one RemovalOnSignal, filled, and then
// armed; the handler unlinks the armed ones. The handler allocates nothing and calls only
// async-signal-safe functions (unlink, raise).
#include "platform/RemovalOnSignal.h"

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace Platform {

namespace {

enum SlotState : int { Free, Claimed, Armed };

struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX] = {};
};

// Outputs alive at once: a command has one, an insert in place two at most.
constexpr std::size_t SlotCount = 4;
constexpr std::array<int, 4> FatalSignals = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Constant-initialised, so that the handler never meets it half made.
constinit std::array<Slot, SlotCount> slots{};

extern "C" void RemoveAndEnd(int signal) {
    for (Slot& slot : slots) {
        if (slot.state.load() == Armed) {
            ::unlink(slot.path);
        }
    }
    // SA_RESETHAND has put back the default action; the signal is delivered again, blocked until
    // the handler returns, and ends the process as it would have without the handler.
    ::raise(signal);
}

void InstallHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signal : FatalSignals) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
                continue;  // ignored (nohup) or handled by someone else: left alone
            }
            struct sigaction action {};
            action.sa_handler = RemoveAndEnd;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(signal, &action, nullptr);
        }
    });
}

}  // namespace

RemovalOnSignal::RemovalOnSignal(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return;
    }
    InstallHandlers();
    for (std::size_t i = 0; i < SlotCount; ++i) {
        Slot& slot = slots[i];
        int expected = Free;
        if (slot.state.compare_exchange_strong(expected, Claimed)) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.state.store(Armed);
            slot_ = static_cast<int>(i);
            return;
        }
    }
}

RemovalOnSignal::~RemovalOnSignal() {
    if (slot_ >= 0) {
        slots[static_cast<std::size_t>(slot_)].state.store(Free);
    }
}

}  // namespace Platform
