// The kinds of stream behind OpenInput and CreateOutput; internal to the platform layer.
#pragma once

#include "platform/FileDescriptor.h"
#include "platform/Streams.h"

#include <cerrno>
#include <string>

namespace Platform::Detail {

// The file at name, opened read-only: a regular file or a block device is held with the lock and
// read at any position; anything else (a FIFO, a character device) is read as a stream.
std::unique_ptr<InputStream> OpenFileInput(const std::string& name, InputLock lock);
// The same for a regular file only; anything else is refused without waiting.
std::unique_ptr<InputStream> OpenRegularFileInput(const std::string& name, InputLock lock);
// Reads fd from where it stands, as far as asked and no further. Owns fd when it is given one.
std::unique_ptr<InputStream> ReadStream(std::string name, FileDescriptor owned);
std::unique_ptr<InputStream> ReadStandardInput();
// The open regular file fd read at any position, named name, without a lock of its own (its
// writer holds one): what an output gives back of its new file.
std::unique_ptr<InputStream> ReadOwnFile(std::string name, FileDescriptor fd);

// How a replacing file output makes its new file.
enum class NewFile {
    UnnamedFirst,  // unnamed (O_TMPFILE) where the file system allows, else a hidden name
    HiddenName,    // a hidden name beside the target, removed on failure or a fatal signal
};
// A new file beside the target, put in its place on Commit().
std::unique_ptr<OutputStream> CreateReplacingFile(const std::string& name, ExistingTarget existing,
                                                  NewFile newFile = NewFile::UnnamedFirst);
// Bytes written into the target on Commit() or as they come: standard output, or the character
// device or FIFO at fullPath, opened only when the first bytes go out.
std::unique_ptr<OutputStream> CreateStandardOutput(InPlaceWriting writing);
std::unique_ptr<OutputStream> CreateInPlaceOutput(const std::string& fullPath,
                                                  InPlaceWriting writing);

// Writes all of bytes to fd, retrying short writes and interruptions. Returns 0, or the errno of
// the failure (ENOSPC for a write that took nothing).
int WriteAll(int fd, std::span<const std::uint8_t> bytes);
// Writes all of bytes at offset of the file, without moving its position; 0 or the errno.
int WriteAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// Appends length bytes of the file from at offset to the file to at its position, in the kernel
// (copy_file_range: a file system that shares extents copies nothing), and leaves a hole of from
// a hole in to, so that a sparse image stays sparse; where the kernel refuses the copy (other
// file systems, a device), the bytes are read and written. Returns 0 or the errno of the failure.
// After a hole at the end, to's position lies past its end: see EndAtPosition.
int CopyRange(int from, std::uint64_t offset, std::uint64_t length, int to);
// Makes the file's length its position, which a hole left by CopyRange may have put past its
// end. Returns 0 or the errno of the failure.
int EndAtPosition(int fd);

}  // namespace Platform::Detail
