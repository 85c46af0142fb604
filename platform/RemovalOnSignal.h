// Removes a named temporary file, or a working folder with the files in it, when the process is
// ended by SIGINT, SIGTERM, SIGHUP or SIGXFSZ (a file grown past the size limit), so that an
// interrupted save leaves nothing beside its target; the process then ends by the same signal,
// with the usual exit status.
#pragma once

#include <csignal>
#include <string>

namespace Platform {

// Holds path for removal on those signals for as long as it lives. The handlers are installed
// the first time, for each signal that is not ignored; with no path held they end the process as
// the default action would. At most a few paths are held at once; past that, or for a path
// longer than PATH_MAX, a path is not held (the save itself still works).
class RemovalOnSignal {
public:
    enum class Kind {
        File,           // unlinked
        FolderOfFiles,  // the files in it unlinked (no subfolders), then the folder removed
        EmptyFolder,    // removed only when empty, after every FolderOfFiles
    };
    explicit RemovalOnSignal(const std::string& path, Kind kind = Kind::File);
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
    ~RemovalOnSignal();

private:
    int slot_ = -1;
};

// Holds back SIGINT, SIGTERM, SIGHUP and SIGXFSZ in the calling thread for as long as it lives,
// so that a few steps that must not be cut apart (moving files into place, or taking the moves
// back) all happen; a signal that came meanwhile is delivered when it goes.
class FatalSignalsDeferred {
public:
    FatalSignalsDeferred();
    FatalSignalsDeferred(const FatalSignalsDeferred&) = delete;
    FatalSignalsDeferred& operator=(const FatalSignalsDeferred&) = delete;
    ~FatalSignalsDeferred();

private:
    sigset_t previous_{};
};

}  // namespace Platform
