// The replacing output file. Bytes go to a new file in the target's folder (so that putting it
// in place stays on one file system and is atomic): an unnamed one (O_TMPFILE) where the file
// system allows, which nothing can leave behind, else one with a short hidden name, removed when
// the output is destroyed and on the fatal signals (RemovalOnSignal). Commit() flushes it to the
// disk, gives it the target's owner and permission bits, puts it in the target's place and syncs
// the folder; until then the target is untouched. An existing target is also locked while the
// output lives, so that an instance still reading it keeps it whole and two instances do not
// save over each other. Ranges of another file are copied in the kernel (CopyRange), holes kept.
#include "platform/Failures.h"
#include "platform/FileDescriptor.h"
#include "platform/Folders.h"
#include "platform/RemovalOnSignal.h"
#include "platform/StreamKinds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform::Detail {

namespace {

namespace fs = std::filesystem;

// The hidden name of a new file before it takes the target's place. Short and independent of the
// target's name, so that a target name of up to 255 bytes still works; the X are made unique.
constexpr std::string_view HiddenLeaf = ".korvane-XXXXXX";

// The pieces in which ranges of another file are copied and handed to the disk.
constexpr std::uint64_t CopyPiece = std::uint64_t{64} << 20;

// The reason a target that is no regular file is not replaced.
std::string NotAFileText(mode_t mode) {
    const char* const kind = S_ISBLK(mode)    ? "a block device"
                             : S_ISSOCK(mode) ? "a socket"
                                              : "no file";
    return std::string("It is ") + kind +
           "; only files are replaced, and character devices and FIFOs written into";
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

// Gives the unnamed file fd the name to, which must not exist. Through /proc any caller may;
// without /proc, AT_EMPTY_PATH needs a privilege.
int LinkUnnamed(int fd, const std::string& to) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) {
        return errno;
    }
    return ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// HiddenLeaf in folder with its X made random.
std::string RandomHiddenPath(const std::string& folder) {
    static constexpr char Letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string leaf(HiddenLeaf);
    for (char& c : leaf) {
        if (c == 'X') {
            c = Letters[random() % (sizeof Letters - 1)];
        }
    }
    return (fs::path(folder) / leaf).string();
}

class ReplacingFileOutput final : public OutputStream {
public:
    ReplacingFileOutput(const std::string& name, ExistingTarget existing, NewFile newFile)
        : shownPath_(FullPath(name)), keep_(existing == ExistingTarget::Keep) {
        ResolveTarget();
        CheckTarget();
        if (newFile == NewFile::HiddenName || !MakeUnnamed()) {
            MakeHidden();
        }
    }

    ReplacingFileOutput(const ReplacingFileOutput&) = delete;
    ReplacingFileOutput& operator=(const ReplacingFileOutput&) = delete;

    ~ReplacingFileOutput() override {
        if (!committed_) {
            file_.Close();
            if (!hiddenPath_.empty()) {
                ::unlink(hiddenPath_.c_str());
            }
        }
    }

    void WriteExactly(std::span<const std::uint8_t> bytes) override {
        if (committed_) {
            Fail(EBADF);
        }
        if (error_ == 0) {
            error_ = WriteAll(file_.Get(), bytes);
        }
        if (error_ != 0) {
            Fail(error_);
        }
    }

    void CopyFrom(InputStream& input, std::uint64_t offset, std::uint64_t length) override {
        if (input.CopySource() < 0 || committed_ || error_ != 0) {
            OutputStream::CopyFrom(input, offset, length);
            return;
        }
        // In pieces, each handed to the disk as soon as it is copied, so that the disk writes
        // while the kernel copies the next one and Commit()'s flush has little left to wait for.
        for (std::uint64_t done = 0; done < length && error_ == 0;) {
            const std::uint64_t piece = std::min(length - done, CopyPiece);
            const off_t start = ::lseek(file_.Get(), 0, SEEK_CUR);
            error_ = CopyRange(input.CopySource(), offset + done, piece, file_.Get());
            if (error_ == 0 && start >= 0) {
                ::sync_file_range(file_.Get(), start, static_cast<off_t>(piece),
                                  SYNC_FILE_RANGE_WRITE);  // a hint: Commit() flushes anyway
            }
            done += piece;
        }
        if (error_ != 0) {
            Fail(error_);
        }
        input.Seek(static_cast<std::int64_t>(offset + length));
        endsAtPosition_ = false;
    }

    bool WritesAnywhere() const override { return true; }

    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (committed_) {
            Fail(EBADF);
        }
        const off_t position = ::lseek(file_.Get(), 0, SEEK_CUR);
        if (error_ == 0 && position < 0) {
            error_ = errno;
        }
        if (error_ == 0) {
            error_ = WriteAllAt(file_.Get(), bytes, offset);
        }
        // Bytes past the end move it, and the next append goes after them.
        const auto end = static_cast<off_t>(offset + bytes.size());
        if (error_ == 0 && end > position && ::lseek(file_.Get(), end, SEEK_SET) < 0) {
            error_ = errno;
        }
        if (error_ != 0) {
            Fail(error_);
        }
    }

    std::unique_ptr<InputStream> ReadWritten() override {
        if (error_ == 0 && !endsAtPosition_) {
            error_ = EndAtPosition(file_.Get());
            endsAtPosition_ = true;
        }
        if (error_ != 0) {
            Fail(error_);
        }
        // The unnamed file was opened for writing only: it is opened again, for reading, through
        // its descriptor's name.
        const std::string own = "/proc/self/fd/" + std::to_string(file_.Get());
        FileDescriptor reading(::open(own.c_str(), O_RDONLY | O_CLOEXEC));
        if (!reading.IsOpen()) {
            throw ReadError();
        }
        return ReadOwnFile(shownPath_, std::move(reading));
    }

    void Commit() override {
        if (committed_) {
            return;
        }
        if (error_ == 0 && !endsAtPosition_) {
            error_ = EndAtPosition(file_.Get());  // a hole copied last leaves no bytes behind it
            endsAtPosition_ = true;
        }
        if (error_ == 0 && ::fsync(file_.Get()) != 0) {
            error_ = errno;
        }
        if (error_ == 0) {
            error_ = TakeOverOwnerAndMode();
        }
        if (error_ != 0) {
            Fail(error_);
        }
        if (const int error = PutInPlace(); error != 0) {
            error_ = error;
            throw CreateError(shownPath_, SystemText(error));
        }
        // From here the new file is the target: it must not be removed any more.
        committed_ = true;
        removal_.reset();
        const int closeError = file_.Close();
        targetLock_.Close();
        if (closeError != 0) {
            Fail(closeError);
        }
        if (const int syncError = SyncFolder(folder_); syncError != 0) {
            Fail(syncError);
        }
    }

private:
    [[noreturn]] void Fail(int error) { throw WriteError(FileTarget(shownPath_), error); }

    // A symbolic link is followed, so that the file it names is replaced and the link stays.
    void ResolveTarget() {
        std::error_code error;
        const fs::path real = fs::canonical(shownPath_, error);
        const fs::path target = error ? fs::path(shownPath_) : real;
        targetPath_ = target.string();
        // An absolute path always has a parent: "/" at the least.
        folder_ = target.parent_path().string();
    }

    // Refuses what cannot be replaced and notes what the new file takes over from the old one.
    void CheckTarget() {
        struct stat status {};
        if (::stat(targetPath_.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                throw CreateError(shownPath_, SystemText(errno));
            }
            return;
        }
        if (S_ISDIR(status.st_mode)) {
            throw CreateError(shownPath_, SystemText(EISDIR));
        }
        if (!S_ISREG(status.st_mode)) {
            throw CreateError(shownPath_, NotAFileText(status.st_mode));
        }
        if (keep_) {
            throw CreateError(shownPath_, SystemText(EEXIST));
        }
        // A write-protected file stays protected, although its folder would allow the rename.
        if (::access(targetPath_.c_str(), W_OK) != 0) {
            throw CreateError(shownPath_, SystemText(errno));
        }
        old_ = status;
        targetLock_ = FileDescriptor(::open(targetPath_.c_str(), O_RDONLY | O_CLOEXEC));
        if (targetLock_.IsOpen() && ::flock(targetLock_.Get(), LOCK_EX | LOCK_NB) != 0) {
            throw CreateError(shownPath_,
                              errno == EWOULDBLOCK ? std::string(InUseText) : SystemText(errno));
        }
    }

    // False when the file system or the kernel cannot make unnamed files.
    bool MakeUnnamed() {
        file_ = FileDescriptor(::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (file_.IsOpen()) {
            ::flock(file_.Get(), LOCK_EX | LOCK_NB);
            return true;
        }
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return false;
        }
        throw CreateError(shownPath_, SystemText(errno));
    }

    void MakeHidden() {
        const std::string pattern = (fs::path(folder_) / HiddenLeaf).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        file_ = FileDescriptor(::mkostemp(buffer.data(), O_CLOEXEC));
        if (!file_.IsOpen()) {
            throw CreateError(shownPath_, SystemText(errno));
        }
        hiddenPath_ = buffer.data();
        removal_.emplace(hiddenPath_);
        // A fresh name of our own: the lock cannot be taken by anyone else first.
        ::flock(file_.Get(), LOCK_EX | LOCK_NB);
    }

    // The new file takes the old one's owner and group where the caller may give them (root any,
    // an owner a group of its own) and its permission bits, but setuid and setgid only when both
    // owner and group are the old ones. A new target gets the usual bits.
    int TakeOverOwnerAndMode() {
        mode_t mode = CreationMode(0666);
        if (old_) {
            if (::fchown(file_.Get(), old_->st_uid, old_->st_gid) != 0 &&
                ::fchown(file_.Get(), static_cast<uid_t>(-1), old_->st_gid) != 0) {
                // The caller's own owner and group stay; the bits below follow from that.
            }
            struct stat now {};
            if (::fstat(file_.Get(), &now) != 0) {
                return errno;
            }
            mode = old_->st_mode & 07777;
            if (now.st_uid != old_->st_uid || now.st_gid != old_->st_gid) {
                mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
            }
        }
        return ::fchmod(file_.Get(), mode) == 0 ? 0 : errno;
    }

    int PutInPlace() {
        if (!hiddenPath_.empty()) {
            return RenameOver(hiddenPath_, targetPath_, keep_);
        }
        if (keep_) {
            return LinkUnnamed(file_.Get(), targetPath_);  // fails with EEXIST, without a race
        }
        // A name is needed for the rename over the target, for as short a time as can be.
        for (int attempt = 0;; ++attempt) {
            const std::string hidden = RandomHiddenPath(folder_);
            const int error = LinkUnnamed(file_.Get(), hidden);
            if (error == EEXIST && attempt < 100) {
                continue;
            }
            if (error != 0) {
                return error;
            }
            const RemovalOnSignal removal(hidden);
            if (::rename(hidden.c_str(), targetPath_.c_str()) != 0) {
                const int renameError = errno;
                ::unlink(hidden.c_str());
                return renameError;
            }
            return 0;
        }
    }

    std::string shownPath_;
    bool keep_;
    std::string targetPath_;
    std::string folder_;
    std::optional<struct stat> old_;  // the target replaced, when there is one
    FileDescriptor targetLock_;
    FileDescriptor file_;
    std::string hiddenPath_;  // empty for an unnamed file
    std::optional<RemovalOnSignal> removal_;
    int error_ = 0;               // of the first failed write
    bool endsAtPosition_ = true;  // false after CopyFrom, which may end in a hole
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<OutputStream> CreateReplacingFile(const std::string& name, ExistingTarget existing,
                                                  NewFile newFile) {
    return std::make_unique<ReplacingFileOutput>(name, existing, newFile);
}

}  // namespace Platform::Detail
