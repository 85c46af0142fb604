// The kinds of stream behind OpenInput and CreateOutput; internal to the platform layer.
#pragma once

#include "Streams.h"

namespace Platform::Detail {

// A file opened read-only and held with flock(LOCK_EX | LOCK_NB).
std::unique_ptr<InputStream> OpenLockedFile(const std::string& name);
// All of standard input, read into memory at once; no lock.
std::unique_ptr<InputStream> ReadStandardInput();

// A temporary file beside the target, renamed over it on Commit().
std::unique_ptr<OutputStream> CreateReplacingFile(const std::string& name, ExistingTarget existing);
// Bytes kept in memory and written to standard output on Commit().
std::unique_ptr<OutputStream> CreateStandardOutput();

// Writes all of bytes to fd, retrying short writes and interruptions; false on any failure.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace Platform::Detail
