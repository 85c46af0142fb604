// Copying a range of one file to the end of another without passing its bytes through the
// program: copy_file_range() where the kernel allows it, holes skipped so that they stay holes,
// and reading and writing where the kernel refuses.
#include "platform/StreamKinds.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace Platform::Detail {

namespace {

// The errors with which copy_file_range() refuses a pair of files it cannot copy between (other
// file systems, devices, old kernels), rather than failing to copy.
bool Refused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF || error == ETXTBSY || error == EPERM;
}

int ReadAndWrite(int from, off_t offset, std::uint64_t length, int to) {
    constexpr std::uint64_t Piece = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(length, Piece)));
    while (length > 0) {
        const auto wanted = static_cast<std::size_t>(std::min(length, Piece));
        const ssize_t got = ::pread(from, buffer.data(), wanted, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got < 0 ? errno : EIO;  // the file ended before the range it was to hold
        }
        const auto count = static_cast<std::size_t>(got);
        if (const int error = WriteAll(to, std::span(buffer).first(count)); error != 0) {
            return error;
        }
        offset += got;
        length -= count;
    }
    return 0;
}

// Copies bytes that hold data; falls back to reading and writing once the kernel refuses.
int CopyData(int from, off_t offset, std::uint64_t length, int to) {
    while (length > 0) {
        const ssize_t copied = ::copy_file_range(
            from, &offset, to, nullptr,
            static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{1} << 30)), 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied < 0 && Refused(errno)) {
            return ReadAndWrite(from, offset, length, to);
        }
        if (copied < 0) {
            return errno;
        }
        if (copied == 0) {
            return EIO;  // the file ended before the range it was to hold
        }
        length -= static_cast<std::uint64_t>(copied);
    }
    return 0;
}

}  // namespace

int CopyRange(int from, std::uint64_t offset, std::uint64_t length, int to) {
    auto at = static_cast<off_t>(offset);
    const auto end = static_cast<off_t>(offset + length);
    while (at < end) {
        // The next stretch of data and the hole after it; without SEEK_DATA (a device, an old
        // file system) all of it is data.
        off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            data = end;  // only a hole is left
        } else if (data < 0) {
            return CopyData(from, at, static_cast<std::uint64_t>(end - at), to);
        }
        data = std::min(data, end);
        off_t hole = data < end ? ::lseek(from, data, SEEK_HOLE) : end;
        if (hole < 0) {
            hole = end;
        }
        hole = std::min(hole, end);
        if (data > at && ::lseek(to, data - at, SEEK_CUR) < 0) {
            return errno;
        }
        if (const int error = CopyData(from, data, static_cast<std::uint64_t>(hole - data), to);
            error != 0) {
            return error;
        }
        at = hole;
    }
    return 0;
}

int EndAtPosition(int fd) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) {
        return errno;
    }
    return ::ftruncate(fd, position) == 0 ? 0 : errno;
}

}  // namespace Platform::Detail
