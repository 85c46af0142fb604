/*
 * Opens a file, locks it if asked, measures it and maps it read-only, throwing OpenError when one
 * of these fails. address_ and length_ describe the mapping together; a null address_ means there
 * is nothing to unmap, as for an empty file or a moved-from object.
 */
#include "MappedFile.h"

#include "Failures.h"
#include "Streams.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Platform {

MappedFile::MappedFile(const std::string& name, Locking locking) : name_(FullPath(name)) {
    fd_ = FileDescriptor(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.IsOpen()) {
        throw OpenError(name_, SystemText(errno));
    }
    // LOCK_NB fails at once with EWOULDBLOCK when the lock is held elsewhere, rather than waiting
    // for it.
    if (locking == Locking::Exclusive && ::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
        throw OpenError(name_, errno == EWOULDBLOCK ? std::string(InUseText) : SystemText(errno));
    }
    struct stat status {};
    // open() with O_RDONLY succeeds on a folder, so one is refused here.
    if (::fstat(fd_.Get(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw OpenError(name_, SystemText(EISDIR));
    }
    // Seeking to the end measures regular files and block devices alike, and refuses pipes.
    const off_t end = ::lseek(fd_.Get(), 0, SEEK_END);
    if (end < 0) {
        throw OpenError(name_, SystemText(errno));
    }
    length_ = static_cast<std::size_t>(end);
    if (length_ == 0) {
        return;  // nothing to map: mmap refuses a length of 0
    }
    void* const address = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd_.Get(), 0);
    if (address == MAP_FAILED) {
        length_ = 0;
        throw OpenError(name_, SystemText(errno));
    }
    address_ = address;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      address_(std::exchange(other.address_, nullptr)),
      length_(std::exchange(other.length_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this test, a self-move would unmap the object's own bytes.
    if (this != &other) {
        // Comes before address_ and length_ are overwritten, or the old mapping would leak.
        Unmap();
        name_ = std::move(other.name_);
        fd_ = std::move(other.fd_);
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    Unmap();
}

void MappedFile::Unmap() noexcept {
    if (address_ != nullptr) {
        ::munmap(address_, length_);
        // Cleared so that a second call does nothing.
        address_ = nullptr;
        length_ = 0;
    }
}

}  // namespace Platform
