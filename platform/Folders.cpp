#include "platform/Folders.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

mode_t CreationMode(mode_t requested) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return requested & ~mask;
}

int SyncFolder(const std::string& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen() || ::fsync(fd.Get()) == 0 || errno == EINVAL || errno == EROFS) {
        return 0;
    }
    return errno;
}

}  // namespace Platform
