#include "platform/Folders.h"

#include "platform/Failures.h"
#include "platform/FileDescriptor.h"
#include "platform/StreamKinds.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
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
