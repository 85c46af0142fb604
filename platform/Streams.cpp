/*
 * Chooses an implementation by looking at the name and, for outputs, at what already stands there:
 * "-" goes to the standard streams, other names to the makers in Detail. The base classes' shared
 * loops sit here too, built on the virtual ReadUpTo and WriteExactly, so a derived stream supplies
 * only its own way of moving bytes. Input position is kept in position_, which Seek sets and
 * ReadUpTo advances. Descriptor writes report an errno value instead of throwing, leaving the
 * caller to pick the exception.
 */
#include "platform/Streams.h"

#include "platform/Failures.h"
#include "platform/FileDescriptor.h"
#include "platform/StreamKinds.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// A character device or a FIFO at name (through links): written into, never replaced.
bool IsInPlaceTarget(const std::string& name) {
    struct stat status {};
    // A failing stat, as for a target that does not exist yet, gives false, so CreateOutput goes
    // on to make a new file.
    return ::stat(name.c_str(), &status) == 0 &&
           (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode));
}

// Bytes in memory, read at any position.
class MemoryInput final : public InputStream {
public:
    MemoryInput(std::string name, std::span<const std::uint8_t> bytes)
        : name_(std::move(name)), bytes_(bytes) {}

    const std::string& Name() const override { return name_; }
    std::optional<std::int64_t> Size() const override {
        return static_cast<std::int64_t>(bytes_.size());
    }
    std::size_t ReadUpTo(std::span<std::uint8_t> buffer) override {
        const auto at = static_cast<std::uint64_t>(position_);
        // Seek accepts positions past the end, so this test must come before the subtraction
        // below, which would otherwise wrap around. With 10 bytes held, position 8 and a buffer of
        // 4, count is 2; the next call finds position 10 and returns 0.
        if (at >= bytes_.size()) {
            return 0;
        }
        const std::size_t count =
            std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(at));
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), count, buffer.begin());
        position_ += static_cast<std::int64_t>(count);
        return count;
    }

private:
    std::string name_;
    std::span<const std::uint8_t> bytes_;
};

// Writes all of bytes by write, which writes a first part of what it is given and returns the count
// or -1 with errno; 0 or the errno of the failure.
template <typename Write>
int WriteEvery(std::span<const std::uint8_t> bytes, Write write) {
    while (!bytes.empty()) {
        const ssize_t written = write(bytes);
        // Interrupted before anything was written: bytes is unchanged, so the same part is offered
        // again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return errno;
        }
        // Taking nothing without an error would repeat forever, so it ends the loop as a full
        // disk.
        if (written == 0) {
            return ENOSPC;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

void InputStream::ReadExactly(std::span<std::uint8_t> buffer) {
    // ReadUpTo falls short only at the end of the input, so one call is enough and no retry loop
    // is needed.
    if (ReadUpTo(buffer) != buffer.size()) {
        throw ReadError();
    }
}

void OutputStream::CopyFrom(InputStream& input, std::uint64_t offset, std::uint64_t length) {
    constexpr std::uint64_t Piece = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(length, Piece)));
    // Done even for a length of 0, so the input still ends up at offset + length. A copy of 2.5
    // MiB goes in pieces of 1, 1 and 0.5 MiB through one buffer.
    input.Seek(static_cast<std::int64_t>(offset));
    while (length > 0) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, Piece));
        input.ReadExactly(std::span(buffer).first(count));
        WriteExactly(std::span(buffer).first(count));
        length -= count;
    }
}

void OutputStream::WriteAt(std::uint64_t, std::span<const std::uint8_t>) {
    // Only a caller that did not ask WritesAnywhere() comes here.
    throw std::logic_error("an output written in order was asked to write at an offset");
}

std::vector<std::uint8_t> ReadToEnd(InputStream& input, std::uint64_t most) {
    constexpr std::uint64_t Piece = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> bytes;
    // The position may lie past the end, where the difference would be negative and turn huge as
    // unsigned. The size only saves reallocations; the loop below finds the real end by reading.
    if (const auto size = input.Size(); size && *size > input.Position()) {
        bytes.reserve(static_cast<std::size_t>(
            std::min(most, static_cast<std::uint64_t>(*size - input.Position()))));
    }
    std::size_t filled = 0;
    while (filled < most) {
        const auto wanted = static_cast<std::size_t>(std::min(Piece, most - filled));
        bytes.resize(filled + wanted);
        const std::size_t got = input.ReadUpTo(std::span(bytes).subspan(filled));
        filled += got;
        // A short count means the end. An input of exactly 1 MiB takes a second read that returns
        // 0, unless most stops the loop first.
        if (got < wanted) {
            break;
        }
    }
    // Cuts off the zeros that resize added for bytes the last read did not deliver.
    bytes.resize(filled);
    return bytes;
}

std::unique_ptr<InputStream> OpenInput(const std::string& name, InputLock lock) {
    if (name == StandardStreamName) {
        return Detail::ReadStandardInput();
    }
    return Detail::OpenFileInput(name, lock);
}

std::unique_ptr<InputStream> ReadMemory(std::string name, std::span<const std::uint8_t> bytes) {
    return std::make_unique<MemoryInput>(std::move(name), bytes);
}

std::unique_ptr<InputStream> ReadSameFile(const InputStream& input) {
    if (input.CopySource() < 0) {
        return nullptr;
    }
    // The copy shares the lock with the descriptor it was made from; each stream reads at its own
    // position with pread(), so the two do not disturb each other.
    FileDescriptor copy(::fcntl(input.CopySource(), F_DUPFD_CLOEXEC, 0));
    if (!copy.IsOpen()) {
        throw ReadError();
    }
    return Detail::ReadOwnFile(input.Name(), std::move(copy));
}

std::unique_ptr<InputStream> OpenRegularFile(const std::string& name, InputLock lock) {
    return Detail::OpenRegularFileInput(name, lock);
}

std::unique_ptr<OutputStream> CreateOutput(const std::string& name, ExistingTarget existing,
                                           InPlaceWriting writing) {
    if (name == StandardStreamName) {
        return Detail::CreateStandardOutput(writing);
    }
    // Here existing is dropped, as nothing gets replaced; in the last case writing is dropped, as
    // a new file is always kept apart until Commit().
    if (IsInPlaceTarget(name)) {
        return Detail::CreateInPlaceOutput(FullPath(name), writing);
    }
    return Detail::CreateReplacingFile(name, existing);
}

bool WritesInPlace(const std::string& name) {
    // Must stay the same test as the branches of CreateOutput, or callers would be told the wrong
    // kind of output.
    return name == StandardStreamName || IsInPlaceTarget(name);
}

std::string FullPath(const std::string& name) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    // Works on the text alone: in /data, "a/../b.img" becomes "/data/b.img" even if a is a link
    // elsewhere. On failure the name is returned as given.
    return error ? name : absolute.lexically_normal().string();
}

bool SameFile(const std::string& first, const std::string& second) {
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

int Detail::WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    return WriteEvery(bytes, [fd](std::span<const std::uint8_t> rest) {
        return ::write(fd, rest.data(), rest.size());
    });
}

int Detail::WriteAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    const std::size_t length = bytes.size();
    return WriteEvery(bytes, [&](std::span<const std::uint8_t> rest) {
        // The offset follows from what is left: 10 bytes for offset 100, of which 4 were taken,
        // leave 6, so the next write goes to 100 + (10 - 6) = 104.
        return ::pwrite(fd, rest.data(), rest.size(),
                        static_cast<off_t>(offset + (length - rest.size())));
    });
}

}  // namespace Platform
