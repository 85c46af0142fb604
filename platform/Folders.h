// What the replacing output and the folder writers share about new files and folders: the
// permission bits they are made with, and making a rename in a folder durable.
#pragma once

#include <string>
#include <sys/types.h>

namespace Platform {

// The permission bits a new file or folder gets: requested (0666 for files, 0777 for folders)
// less the process's umask. umask() can only be read by setting it, so it is put back at once.
mode_t CreationMode(mode_t requested);

// fsync() of a folder, which makes the renames in it durable. Returns 0, or the system's error
// number when the sync fails. A folder that cannot be opened, and file systems that cannot sync
// folders (EINVAL, EROFS), are no failure.
int SyncFolder(const std::string& folder);

}  // namespace Platform
