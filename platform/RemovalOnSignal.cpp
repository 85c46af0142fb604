// A signal handler can reach only what lives for the whole process, so the paths it removes sit
// in one fixed table of this unit: each slot is claimed by one RemovalOnSignal, filled, and then
// armed; the handler removes the armed ones. The handler allocates nothing and calls only
// async-signal-safe system calls (open, getdents64, unlinkat, rmdir, close, unlink, raise).
#include "platform/RemovalOnSignal.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace Platform {

namespace {

enum SlotState : int { Free, Claimed, Armed };

struct Slot {
    std::atomic<int> state{Free};
    RemovalOnSignal::Kind kind = RemovalOnSignal::Kind::File;
    char path[PATH_MAX] = {};
};

// Paths held at once: a command has one, an insert in place or an extract two at most.
constexpr std::size_t SlotCount = 4;
constexpr std::array<int, 4> FatalSignals = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Constant-initialised, so that the handler never meets it half made.
constinit std::array<Slot, SlotCount> slots{};

// Unlinks every entry of the folder but "." and "..", then removes the folder. Entries are read
// again from the start until a reading removes nothing, as removing while reading may skip some;
// and while other threads still write files into the folder (extract writes its blocks' files
// from every core), whatever they made meanwhile is removed in another round until the folder is
// gone, after which they can make nothing there.
void RemoveFilesIn(int fd) {
    alignas(dirent64) char entries[4096];
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t got; (got = ::getdents64(fd, entries, sizeof entries)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
                    ::unlinkat(fd, name, 0) == 0) {
                    removed = true;
                }
            }
        }
    }
}

void RemoveFolderOfFiles(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ::rmdir(path);
        return;
    }
    do {
        RemoveFilesIn(fd);
    } while (::rmdir(path) != 0 && errno == ENOTEMPTY);
    ::close(fd);
}

extern "C" void RemoveAndEnd(int signal) {
    // Files and working folders first, then the folders that they may have left empty.
    for (const bool emptyFolders : {false, true}) {
        for (Slot& slot : slots) {
            if (slot.state.load() != Armed ||
                (slot.kind == RemovalOnSignal::Kind::EmptyFolder) != emptyFolders) {
                continue;
            }
            switch (slot.kind) {
                case RemovalOnSignal::Kind::File:
                    ::unlink(slot.path);
                    break;
                case RemovalOnSignal::Kind::FolderOfFiles:
                    RemoveFolderOfFiles(slot.path);
                    break;
                case RemovalOnSignal::Kind::EmptyFolder:
                    ::rmdir(slot.path);
                    break;
            }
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

RemovalOnSignal::RemovalOnSignal(const std::string& path, Kind kind) {
    if (path.size() >= PATH_MAX) {
        return;
    }
    InstallHandlers();
    for (std::size_t i = 0; i < SlotCount; ++i) {
        Slot& slot = slots[i];
        int expected = Free;
        if (slot.state.compare_exchange_strong(expected, Claimed)) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.kind = kind;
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

FatalSignalsDeferred::FatalSignalsDeferred() {
    sigset_t fatal;
    sigemptyset(&fatal);
    for (const int signal : FatalSignals) {
        sigaddset(&fatal, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &fatal, &previous_);
}

FatalSignalsDeferred::~FatalSignalsDeferred() {
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace Platform
