// A whole file as read-only memory: the way to look at data images of hundreds of MB without
// reading them into arrays first.
#pragma once

#include "FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Platform {

// Maps all of a file (a regular file or a block device) read-only for as long as the object
// lives; the mapping goes with it. Like an input stream, it holds the file with an exclusive
// advisory lock, so that no other instance of the tool saves over it meanwhile, unless told
// that the caller holds the file already (an output replacing the same file locks it itself).
class MappedFile {
public:
    enum class Locking { Exclusive, HeldByCaller };

    // Throws OpenError with the file's full path: the system's text when it cannot be opened,
    // measured or mapped (a folder, a pipe), InUseText when another instance holds it.
    explicit MappedFile(const std::string& name, Locking locking = Locking::Exclusive);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // The file's full path, for messages.
    const std::string& Name() const noexcept { return name_; }
    // Every byte of the file; empty for an empty file.
    std::span<const std::uint8_t> Bytes() const noexcept {
        return {static_cast<const std::uint8_t*>(address_), length_};
    }

private:
    void Unmap() noexcept;

    std::string name_;
    FileDescriptor fd_;
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace Platform
