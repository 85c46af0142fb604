#include "platform/Folders.h"

#include "platform/Failures.h"
#include "platform/FileDescriptor.h"
#include "platform/StreamKinds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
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

namespace {

namespace fs = std::filesystem;

// The working folder's name inside the target folder; the X are made unique.
constexpr std::string_view WorkingLeaf = ".korvane-XXXXXX";

// The marker in a working folder that its live writer keeps locked, and the text it holds. Its
// name is no file's that a command writes into a folder, nor a working folder's.
constexpr std::string_view MarkerLeaf = ".korvane-working";
constexpr std::string_view MarkerText =
    "A working folder of korvane; its files are not yet in place.\n";

// Whether name is one mkdtemp() makes of WorkingLeaf: its X letters or digits.
bool IsWorkingLeaf(std::string_view name) {
    const std::size_t fixed = WorkingLeaf.find('X');
    if (name.size() != WorkingLeaf.size() ||
        name.substr(0, fixed) != WorkingLeaf.substr(0, fixed)) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(fixed), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The names in the open folder fd, but "." and "..". Empty when it cannot be read.
std::vector<std::string> NamesIn(int fd) {
    std::vector<std::string> names;
    const int own = ::dup(fd);
    DIR* const listing = own < 0 ? nullptr : ::fdopendir(own);
    if (listing == nullptr) {
        if (own >= 0) {
            ::close(own);
        }
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

// The marker of the working folder fd, opened and locked, when it is one of the caller's with
// the marker's text and nobody holds its lock; nothing otherwise.
std::optional<FileDescriptor> DeadMarker(int working) {
    FileDescriptor marker(
        ::openat(working, std::string(MarkerLeaf).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!marker.IsOpen() || ::fstat(marker.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || ::flock(marker.Get(), LOCK_EX | LOCK_NB) != 0) {
        return std::nullopt;
    }
    std::string text(MarkerText.size() + 1, '\0');
    const ssize_t got = ::pread(marker.Get(), text.data(), text.size(), 0);
    if (got != static_cast<ssize_t>(MarkerText.size()) ||
        std::string_view(text).substr(0, MarkerText.size()) != MarkerText) {
        return std::nullopt;
    }
    return marker;
}

// Removes the working folder leaf of the open folder fd when it is a dead one (see
// FolderWrite::RemoveDeadWorkingFolders); leaves it whole otherwise.
void RemoveIfDead(int folder, const std::string& leaf) {
    struct stat named {};
    if (::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(named.st_mode) || named.st_uid != ::geteuid()) {
        return;
    }
    const FileDescriptor working(
        ::openat(folder, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!working.IsOpen() || ::fstat(working.Get(), &opened) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return;
    }
    // Held until the folder is gone, so that no one else takes it for dead meanwhile.
    const std::optional<FileDescriptor> marker = DeadMarker(working.Get());
    if (!marker) {
        return;
    }
    const std::vector<std::string> names = NamesIn(working.Get());
    for (const std::string& name : names) {
        struct stat status {};
        if (::fstatat(working.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode)) {
            return;
        }
    }
    for (const std::string& name : names) {
        if (name != MarkerLeaf) {
            ::unlinkat(working.Get(), name.c_str(), 0);
        }
    }
    ::unlinkat(working.Get(), std::string(MarkerLeaf).c_str(), 0);
    ::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR);
}

// Where a replaced file waits in the working folder while the moves may still be taken back,
// when the file system cannot exchange two names: a name no new file has.
std::string KeptName(const std::string& name) { return name + ".old"; }

bool Exists(const std::string& path, struct stat& status) {
    return ::lstat(path.c_str(), &status) == 0;
}

int Rename(const std::string& from, const std::string& to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

}  // namespace

// One file moved into place, and how to take it back.
struct FolderWrite::Move {
    enum class Way { Added, Exchanged, KeptAside } way;
    std::string name;
};

FolderWrite::FolderWrite(const std::string& folder, std::string shownFolder)
    : folder_(folder), shownFolder_(std::move(shownFolder)) {
    if (::mkdir(folder_.c_str(), 0777) == 0) {
        madeFolder_ = true;
        madeFolderRemoval_.emplace(folder_, RemovalOnSignal::Kind::EmptyFolder);
    } else if (errno != EEXIST) {
        throw CreateError(shownFolder_, SystemText(errno));
    }
    std::string pattern = (fs::path(folder_) / WorkingLeaf).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        if (madeFolder_) {
            ::rmdir(folder_.c_str());
        }
        throw CreateError(shownFolder_, SystemText(error));
    }
    working_ = pattern;
    workingRemoval_.emplace(working_, RemovalOnSignal::Kind::FolderOfFiles);
    // Locked before its text is written: a marker that another process finds unlocked with the
    // whole text is a dead writer's.
    const std::string marker = (fs::path(working_) / MarkerLeaf).string();
    marker_ = FileDescriptor(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    int error = marker_.IsOpen() ? 0 : errno;
    if (error == 0 && ::flock(marker_.Get(), LOCK_EX) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = Detail::WriteAll(
            marker_.Get(),
            std::span(reinterpret_cast<const std::uint8_t*>(MarkerText.data()), MarkerText.size()));
    }
    if (error != 0) {
        std::error_code ignored;
        fs::remove_all(working_, ignored);
        if (madeFolder_) {
            ::rmdir(folder_.c_str());
        }
        throw CreateError(shownFolder_, SystemText(error));
    }
}

void FolderWrite::RemoveDeadWorkingFolders(const std::string& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        return;
    }
    for (const std::string& name : NamesIn(fd.Get())) {
        if (IsWorkingLeaf(name)) {
            RemoveIfDead(fd.Get(), name);
        }
    }
}

FolderWrite::~FolderWrite() {
    std::error_code ignored;
    fs::remove_all(working_, ignored);
    workingRemoval_.reset();
    if (madeFolder_ && !committed_) {
        ::rmdir(folder_.c_str());
    }
}

std::string FolderWrite::Shown(const std::string& name) const {
    return (fs::path(shownFolder_) / name).string();
}

void FolderWrite::Write(const std::string& name, std::span<const std::uint8_t> bytes) {
    const std::string path = (fs::path(working_) / name).string();
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.IsOpen()) {
        throw CreateError(Shown(name), SystemText(errno));
    }
    {
        const std::scoped_lock lock(namesMutex_);
        names_.push_back(name);
    }
    int error = Detail::WriteAll(file.Get(), bytes);
    if (const int closeError = file.Close(); error == 0) {
        error = closeError;
    }
    if (error != 0) {
        throw WriteError(FileTarget(Shown(name)), error);
    }
}

void FolderWrite::Ready(ExistingTarget existing) {
    if (ready_) {
        return;
    }
    // One sync of the file system makes every file written durable before any takes its place,
    // at the cost of one sync instead of one per file.
    {
        const FileDescriptor working(::open(working_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!working.IsOpen() || ::syncfs(working.Get()) != 0) {
            throw WriteError(FileTarget(shownFolder_), errno);
        }
    }
    for (const std::string& name : names_) {
        struct stat status {};
        if (!Exists((fs::path(folder_) / name).string(), status)) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            throw CreateError(Shown(name), SystemText(EISDIR));
        }
        if (existing == ExistingTarget::Keep) {
            throw CreateError(Shown(name), SystemText(EEXIST));
        }
    }
    ready_ = true;
}

void FolderWrite::Commit(ExistingTarget existing) {
    Ready(existing);
    const FatalSignalsDeferred deferred;
    // From the first move the working folder may hold the folder's own files: left by a killed
    // process, it must not be taken for litter.
    ::unlink((fs::path(working_) / MarkerLeaf).string().c_str());
    std::vector<Move> done;
    const auto fail = [&](const std::string& name, int error) {
        std::string notPutBack;
        TakeBack(done, notPutBack);
        std::string reason = SystemText(error);
        if (!notPutBack.empty()) {
            reason += "; these files could not be put back as they were:" + notPutBack;
        }
        throw CreateError(Shown(name), reason);
    };
    for (const std::string& name : names_) {
        const std::string from = (fs::path(working_) / name).string();
        const std::string to = (fs::path(folder_) / name).string();
        struct stat status {};
        if (!Exists(to, status)) {
            int error = Rename(from, to, RENAME_NOREPLACE);
            if (error == EINVAL) {
                error = Rename(from, to, 0);
            }
            if (error != 0) {
                fail(name, error);
            }
            done.push_back({Move::Way::Added, name});
            continue;
        }
        int error = Rename(from, to, RENAME_EXCHANGE);
        if (error == 0) {
            done.push_back({Move::Way::Exchanged, name});
            continue;
        }
        if (error != EINVAL) {
            fail(name, error);
        }
        // No exchange on this file system: the old file is moved aside, then the new one in.
        const std::string kept = (fs::path(working_) / KeptName(name)).string();
        if (const int aside = Rename(to, kept, 0); aside != 0) {
            fail(name, aside);
        }
        if (const int in = Rename(from, to, 0); in != 0) {
            Rename(kept, to, 0);
            fail(name, in);
        }
        done.push_back({Move::Way::KeptAside, name});
    }
    if (const int error = SyncFolder(folder_); error != 0) {
        fail(names_.empty() ? std::string() : names_.back(), error);
    }
    committed_ = true;
    madeFolderRemoval_.reset();
    if (madeFolder_) {
        SyncFolder(fs::path(folder_).parent_path().string());
    }
}

void FolderWrite::TakeBack(std::vector<Move>& done, std::string& notPutBack) noexcept {
    for (auto move = done.rbegin(); move != done.rend(); ++move) {
        const std::string in = (fs::path(folder_) / move->name).string();
        const std::string back = (fs::path(working_) / move->name).string();
        int error = 0;
        switch (move->way) {
            case Move::Way::Added:
                error = Rename(in, back, 0);
                break;
            case Move::Way::Exchanged:
                error = Rename(back, in, RENAME_EXCHANGE);
                break;
            case Move::Way::KeptAside:
                error = Rename((fs::path(working_) / KeptName(move->name)).string(), in, 0);
                break;
        }
        if (error != 0) {
            notPutBack += " " + move->name;
        }
    }
    done.clear();
    SyncFolder(folder_);
}

}  // namespace Platform
