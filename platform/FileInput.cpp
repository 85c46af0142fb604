// The input file: opened read-only; a regular file or a block device is held with an advisory
// lock for as long as the stream lives and read with pread() at the stream's own position, and
// its descriptor lent to an output that copies ranges of it in the kernel.
#include "platform/Failures.h"
#include "platform/FileDescriptor.h"
#include "platform/StreamKinds.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Detail {

namespace {

class LockedFileInput final : public InputStream {
public:
    LockedFileInput(std::string name, FileDescriptor fd, std::int64_t size)
        : name_(std::move(name)), fd_(std::move(fd)), size_(size) {}

    const std::string& Name() const override { return name_; }
    std::optional<std::int64_t> Size() const override { return size_; }
    int CopySource() const override { return fd_.Get(); }
    std::int64_t DataFrom(std::int64_t position) const override {
        // The descriptor's own offset is not the stream's (reads take their position), so
        // asking the kernel moves nothing the reading relies on.
        const off_t data = ::lseek(fd_.Get(), position, SEEK_DATA);
        if (data >= 0) {
            return data;
        }
        return errno == ENXIO ? std::max(position, size_) : position;
    }
    std::size_t ReadUpTo(std::span<std::uint8_t> buffer) override {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t got =
                ::pread(fd_.Get(), buffer.data() + done, buffer.size() - done, position_);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw ReadError();
            }
            if (got == 0) {
                break;
            }
            position_ += got;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    std::string name_;
    FileDescriptor fd_;
    std::int64_t size_;
};

// Takes the lock on the open file or block device fd and measures it.
std::unique_ptr<InputStream> LockedInput(std::string fullPath, FileDescriptor fd, InputLock lock) {
    const int operation = lock == InputLock::Exclusive ? LOCK_EX : LOCK_SH;
    if (lock != InputLock::HeldByCaller && ::flock(fd.Get(), operation | LOCK_NB) != 0) {
        throw OpenError(fullPath,
                        errno == EWOULDBLOCK ? std::string(InUseText) : SystemText(errno));
    }
    // Seeking to the end measures regular files and block devices (whole data images) alike.
    const off_t end = ::lseek(fd.Get(), 0, SEEK_END);
    if (end < 0) {
        throw OpenError(fullPath, SystemText(errno));
    }
    return std::make_unique<LockedFileInput>(std::move(fullPath), std::move(fd), end);
}

// The file at name opened read-only, with flags added, and its status.
FileDescriptor OpenReadOnly(const std::string& name, const std::string& fullPath, int flags,
                            struct stat& status) {
    FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags));
    if (!fd.IsOpen()) {
        throw OpenError(fullPath, SystemText(errno));
    }
    if (::fstat(fd.Get(), &status) != 0) {
        throw OpenError(fullPath, SystemText(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        throw OpenError(fullPath, SystemText(EISDIR));
    }
    return fd;
}

}  // namespace

std::unique_ptr<InputStream> OpenFileInput(const std::string& name, InputLock lock) {
    std::string fullPath = FullPath(name);
    struct stat status {};
    FileDescriptor fd = OpenReadOnly(name, fullPath, 0, status);
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        return ReadStream(std::move(fullPath), std::move(fd));
    }
    return LockedInput(std::move(fullPath), std::move(fd), lock);
}

std::unique_ptr<InputStream> ReadOwnFile(std::string name, FileDescriptor fd) {
    return LockedInput(std::move(name), std::move(fd), InputLock::HeldByCaller);
}

std::unique_ptr<InputStream> OpenRegularFileInput(const std::string& name, InputLock lock) {
    std::string fullPath = FullPath(name);
    struct stat status {};
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
    FileDescriptor fd = OpenReadOnly(name, fullPath, O_NONBLOCK, status);
    if (!S_ISREG(status.st_mode)) {
        throw OpenError(fullPath, std::string(NotARegularFileText));
    }
    if (::fcntl(fd.Get(), F_SETFL, 0) != 0) {
        throw OpenError(fullPath, SystemText(errno));
    }
    return LockedInput(std::move(fullPath), std::move(fd), lock);
}

}  // namespace Platform::Detail
