#include "platform/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace Platform {

int FileDescriptor::Close() noexcept {
    if (fd_ < 0) {
        return 0;
    }
    // The descriptor is gone after close() even when it fails, so it is never retried.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
}

}  // namespace Platform
