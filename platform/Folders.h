// What the replacing output and the folder writers share about new files and folders: the
// permission bits they are made with, making a rename in a folder durable, and writing a set of
// files into a folder all at once.
#pragma once

#include "platform/FileDescriptor.h"
#include "platform/RemovalOnSignal.h"
#include "platform/Streams.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Platform {

// The permission bits a new file or folder gets: requested (0666 for files, 0777 for folders)
// less the process's umask. umask() can only be read by setting it, so it is put back at once.
mode_t CreationMode(mode_t requested);

// fsync() of a folder, which makes the renames in it durable. Returns 0, or the system's error
// number when the sync fails. A folder that cannot be opened, and file systems that cannot sync
// folders (EINVAL, EROFS), are no failure.
int SyncFolder(const std::string& folder);

// New files put into a folder together: the folder receives all of them or, after a failure or
// a fatal signal, none, and keeps every file it held.
//
// The folder itself is written into, never replaced, so that its owner, permissions, ACL and
// mount stay, and a shell inside it stays there; a missing folder is made (and removed again
// unless committed). The files are written into a hidden working folder inside it
// (".korvane-XXXXXX", on the same file system and short whatever the folder's name), which is
// removed with what it holds when the writer goes and on SIGINT, SIGTERM, SIGHUP and SIGXFSZ.
// Commit() makes all of them durable with one sync of the file system (not one per file), then
// moves them into place one by one, in the order written, each replacing the file of its name by
// an exchange that keeps the old file in the working folder; the fatal signals are held back
// meanwhile. When a move fails, those done are taken back in reverse (each an exchange or a
// rename within one file system, which the system has just allowed), so the folder is as it was;
// only if taking a move back fails too does the message say which files could not be put back.
//
// Messages name the folder and the files in it as shownFolder gives it, never the working folder.
//
// A process killed outright (SIGKILL, a power cut) leaves its working folder behind. Each holds a
// marker file that its writer keeps locked (flock) while the working folder holds only the new
// files; RemoveDeadWorkingFolders removes those whose writer is gone. The marker is removed before
// the first move of Commit(), after which the working folder may hold files the folder had, so
// that one left then is never taken for litter.
class FolderWrite {
public:
    // Removes from folder each working folder that a FolderWrite killed before Commit() left, and
    // that it can prove is one: named ".korvane-" and six letters or digits, a folder (not a link)
    // owned by the caller, holding nothing but regular files, among them a marker of the caller's
    // with a FolderWrite's text whose lock nobody holds. Anything else is left as it is, and
    // nothing is reported: what cannot be removed stays in the folder.
    static void RemoveDeadWorkingFolders(const std::string& folder);

    // Opens folder (its real path) to write into, making it when it does not exist.
    FolderWrite(const std::string& folder, std::string shownFolder);
    FolderWrite(const FolderWrite&) = delete;
    FolderWrite& operator=(const FolderWrite&) = delete;
    ~FolderWrite();

    // Writes the file name (no folder part) into the working folder. Throws CreateError or
    // WriteError naming the file in the target folder. Safe to call from several threads at
    // once, each with its own name; the files are then taken in the order their writes began.
    void Write(const std::string& name, std::span<const std::uint8_t> bytes);

    // Makes the files written durable and checks that each may take its place: not over a folder,
    // and, while existing is Keep, over no file at all. Throws the platform's failures; nothing
    // in the folder has changed then. Commit() calls it when it was not called.
    void Ready(ExistingTarget existing);

    // Moves every file into place, then syncs the folder. Throws CreateError (after taking every
    // move back) when one cannot be made.
    void Commit(ExistingTarget existing);

private:
    struct Move;
    void TakeBack(std::vector<Move>& done, std::string& notPutBack) noexcept;
    std::string Shown(const std::string& name) const;

    std::string folder_;
    std::string shownFolder_;
    std::optional<RemovalOnSignal> madeFolderRemoval_;
    bool madeFolder_ = false;
    std::string working_;
    std::optional<RemovalOnSignal> workingRemoval_;
    FileDescriptor marker_;  // locked for as long as the working folder holds only new files
    std::mutex namesMutex_;  // for names_, while files are written
    std::vector<std::string> names_;
    bool ready_ = false;
    bool committed_ = false;
};

}  // namespace Platform
