// The locked input file: opened read-only, held with an exclusive advisory lock for as long as
// the stream lives, read with pread() at the stream's own position.
#include "FileDescriptor.h"
#include "Failures.h"
#include "StreamKinds.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Detail {

namespace {

constexpr std::string_view UnseekableText =
    "It cannot be read at an offset; pass a pipe as \"-\" on standard input instead";

class LockedFileInput final : public InputStream {
public:
    explicit LockedFileInput(const std::string& name) : name_(FullPath(name)) {
        fd_ = FileDescriptor(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_.IsOpen()) {
            throw OpenError(name_, SystemText(errno));
        }
        if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
            throw OpenError(name_, errno == EWOULDBLOCK ? std::string(InUseText)
                                                        : SystemText(errno));
        }
        struct stat status {};
        if (::fstat(fd_.Get(), &status) == 0 && S_ISDIR(status.st_mode)) {
            throw OpenError(name_, SystemText(EISDIR));
        }
        // Seeking to the end measures regular files and block devices (whole data images)
        // alike, and refuses pipes, whose size cannot be known in advance.
        const off_t end = ::lseek(fd_.Get(), 0, SEEK_END);
        if (end < 0) {
            throw OpenError(name_, errno == ESPIPE ? std::string(UnseekableText) : SystemText(errno));
        }
        size_ = end;
    }

    const std::string& Name() const override { return name_; }
    std::int64_t Size() const override { return size_; }
    void ReadExactly(std::span<std::uint8_t> buffer) override {
        while (!buffer.empty()) {
            const ssize_t got = ::pread(fd_.Get(), buffer.data(), buffer.size(), position_);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                throw ReadError();
            }
            position_ += got;
            buffer = buffer.subspan(static_cast<std::size_t>(got));
        }
    }

private:
    std::string name_;
    FileDescriptor fd_;
    std::int64_t size_ = 0;
};

}  // namespace

std::unique_ptr<InputStream> OpenLockedFile(const std::string& name) {
    return std::make_unique<LockedFileInput>(name);
}

}  // namespace Platform::Detail
