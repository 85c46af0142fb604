// The input file: opened read-only; a regular file or a block device is held with an advisory
// lock for as long as the stream lives and read with pread() at the stream's own position.
#include "platform/Failures.h"
#include "platform/FileDescriptor.h"
#include "platform/StreamKinds.h"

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

}  // namespace

std::unique_ptr<InputStream> OpenFileInput(const std::string& name, InputLock lock) {
    std::string fullPath = FullPath(name);
    FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsOpen()) {
        throw OpenError(fullPath, SystemText(errno));
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        throw OpenError(fullPath, SystemText(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        throw OpenError(fullPath, SystemText(EISDIR));
    }
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        return ReadStream(std::move(fullPath), std::move(fd));
    }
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

}  // namespace Platform::Detail
