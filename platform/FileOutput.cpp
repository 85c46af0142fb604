// The replacing output file. Bytes go to a temporary file made with mkstemp() in the target's
// folder (so the final rename stays on one file system and is atomic). Commit() flushes it to
// the disk, gives it the target's permission bits, renames it over the target and syncs the
// folder; until then the target is untouched, and a stream destroyed before that removes its
// temporary file. An existing target is also locked while the output lives, so that an instance
// still reading it keeps it whole and two instances do not save over each other.
#include "FileDescriptor.h"
#include "Failures.h"
#include "StreamKinds.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform::Detail {

namespace {

namespace fs = std::filesystem;

// The permission bits a newly created file gets: 0666 less the process's umask. umask() can
// only be read by setting it, so it is put back at once.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Renames from over to, or fails with EEXIST when to exists and keep is set. Without
// RENAME_NOREPLACE support in the file system, a check before the rename takes its place.
int RenameOver(const std::string& from, const std::string& to, bool keep) {
    if (keep) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return errno;
        }
        struct stat status {};
        if (::lstat(to.c_str(), &status) == 0) {
            return EEXIST;
        }
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// fsync() of a folder makes a rename in it durable. File systems that cannot sync folders say
// so with EINVAL; that is no failure of the save.
bool SyncFolder(const std::string& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        return true;
    }
    return ::fsync(fd.Get()) == 0 || errno == EINVAL || errno == EROFS;
}

class ReplacingFileOutput final : public OutputStream {
public:
    ReplacingFileOutput(const std::string& name, ExistingTarget existing)
        : shownPath_(FullPath(name)), keep_(existing == ExistingTarget::Keep) {
        ResolveTarget();
        CheckTarget();
        MakeTemporary();
    }

    ReplacingFileOutput(const ReplacingFileOutput&) = delete;
    ReplacingFileOutput& operator=(const ReplacingFileOutput&) = delete;

    ~ReplacingFileOutput() override {
        if (!committed_) {
            temporary_.Close();
            ::unlink(temporaryPath_.c_str());
        }
    }

    void WriteExactly(std::span<const std::uint8_t> bytes) override {
        if (failed_ || committed_ || !WriteAll(temporary_.Get(), bytes)) {
            failed_ = true;
            throw WriteError();
        }
    }

    void Commit() override {
        if (committed_) {
            return;
        }
        if (failed_ || ::fsync(temporary_.Get()) != 0 || ::fchmod(temporary_.Get(), mode_) != 0) {
            failed_ = true;
            throw WriteError();
        }
        if (const int error = RenameOver(temporaryPath_, targetPath_, keep_); error != 0) {
            failed_ = true;
            throw CreateError(shownPath_, SystemText(error));
        }
        // From here the temporary file is the target: it must not be removed any more.
        committed_ = true;
        const int closeError = temporary_.Close();
        targetLock_.Close();
        if (closeError != 0 || !SyncFolder(folder_)) {
            throw WriteError();
        }
    }

private:
    // A symbolic link is followed, so that the file it names is replaced and the link stays.
    void ResolveTarget() {
        std::error_code error;
        const fs::path real = fs::canonical(shownPath_, error);
        const fs::path target = error ? fs::path(shownPath_) : real;
        targetPath_ = target.string();
        // An absolute path always has a parent: "/" at the least.
        folder_ = target.parent_path().string();
    }

    // Refuses what cannot be replaced and notes the permission bits the new content gets.
    void CheckTarget() {
        struct stat status {};
        if (::stat(targetPath_.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                throw CreateError(shownPath_, SystemText(errno));
            }
            mode_ = NewFileMode();
            return;
        }
        if (S_ISDIR(status.st_mode)) {
            throw CreateError(shownPath_, SystemText(EISDIR));
        }
        if (keep_) {
            throw CreateError(shownPath_, SystemText(EEXIST));
        }
        // A write-protected file stays protected, although its folder would allow the rename.
        if (::access(targetPath_.c_str(), W_OK) != 0) {
            throw CreateError(shownPath_, SystemText(errno));
        }
        mode_ = status.st_mode & 07777;
        targetLock_ = FileDescriptor(::open(targetPath_.c_str(), O_RDONLY | O_CLOEXEC));
        if (targetLock_.IsOpen() && ::flock(targetLock_.Get(), LOCK_EX | LOCK_NB) != 0) {
            throw CreateError(shownPath_, errno == EWOULDBLOCK ? std::string(InUseText)
                                                               : SystemText(errno));
        }
    }

    void MakeTemporary() {
        // A hidden name in the target's folder: ".<name>.XXXXXX".
        std::string leaf(1, '.');
        leaf += fs::path(targetPath_).filename().string();
        leaf += ".XXXXXX";
        const std::string pattern = (fs::path(folder_) / leaf).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        temporary_ = FileDescriptor(::mkostemp(buffer.data(), O_CLOEXEC));
        if (!temporary_.IsOpen()) {
            throw CreateError(shownPath_, SystemText(errno));
        }
        temporaryPath_ = buffer.data();
        // A fresh name of our own: the lock cannot be taken by anyone else first.
        ::flock(temporary_.Get(), LOCK_EX | LOCK_NB);
    }

    std::string shownPath_;
    bool keep_;
    std::string targetPath_;
    std::string folder_;
    mode_t mode_ = 0;
    FileDescriptor targetLock_;
    FileDescriptor temporary_;
    std::string temporaryPath_;
    bool failed_ = false;
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<OutputStream> CreateReplacingFile(const std::string& name, ExistingTarget existing) {
    return std::make_unique<ReplacingFileOutput>(name, existing);
}

}  // namespace Platform::Detail
