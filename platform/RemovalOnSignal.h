// Removes a named temporary file when the process is ended by SIGINT, SIGTERM, SIGHUP or
// SIGXFSZ (a file grown past the size limit), so that an interrupted save leaves nothing beside
// its target; the process then ends by the same signal, with the usual exit status.
#pragma once

#include <string>

namespace Platform {

// Holds path for removal on those signals for as long as it lives. The handlers are installed
// the first time, for each signal that is not ignored; with no path held they end the process as
// the default action would. At most a few paths are held at once; past that, or for a path
// longer than PATH_MAX, a path is not held (the save itself still works).
class RemovalOnSignal {
public:
    explicit RemovalOnSignal(const std::string& path);
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
    ~RemovalOnSignal();

private:
    int slot_ = -1;
};

}  // namespace Platform
