// The file streams of the commands: one input read from, one output written to.
//
// An input is a file opened for reading and held with an exclusive advisory lock, so that two
// running instances of the tool never work on the same file at once, or the whole of standard
// input. An output collects its bytes away from the target and makes them the target's content
// only on Commit(): a file output writes a temporary file beside the target and renames it over
// the target; standard output receives everything at once. An output that is destroyed without
// Commit(), or whose writing failed, leaves no trace and no existing file changed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Platform {

// The name that stands for standard input or standard output instead of a file.
inline constexpr std::string_view StandardStreamName = "-";

class InputStream {
public:
    virtual ~InputStream() = default;

    // The file's full path, or "standard input"; used in messages about the input.
    virtual const std::string& Name() const = 0;
    // Number of bytes in the input.
    virtual std::int64_t Size() const = 0;
    // The read position; it may lie beyond the end, from where nothing can be read.
    std::int64_t Position() const { return position_; }
    // Moves the read position. A negative position is refused: the position stays where it was
    // and false is returned, so that the caller decides what to report.
    bool Seek(std::int64_t position) {
        if (position < 0) {
            return false;
        }
        position_ = position;
        return true;
    }
    // Fills buffer from the read position and moves past it. Throws ReadError when fewer bytes
    // are available or the system fails to read; the position is then not to be relied on.
    virtual void ReadExactly(std::span<std::uint8_t> buffer) = 0;

protected:
    std::int64_t position_ = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Appends bytes. Throws WriteError on a short write or an I/O error (e.g. a full disk).
    virtual void WriteExactly(std::span<const std::uint8_t> bytes) = 0;
    // Makes everything written the output's content, once. Throws WriteError when the bytes
    // cannot be made durable, CreateError when the target cannot be replaced; after a failure
    // the target is as it was.
    virtual void Commit() = 0;
};

// What to do when an output's target exists already.
enum class ExistingTarget { Replace, Keep };

// Opens the file for reading with an exclusive lock, or reads all of standard input for
// StandardStreamName. Throws OpenError with the file's full path: the system's text when it
// cannot be opened, InUseText when another instance holds it.
std::unique_ptr<InputStream> OpenInput(const std::string& name);

// Prepares an output to the file, or to standard output for StandardStreamName. Throws
// CreateError with the target's full path when the target cannot be written: no such folder,
// no permission, a folder in its place, held by another instance, or existing while
// existing is Keep (then checked again, without a race, on Commit()).
std::unique_ptr<OutputStream> CreateOutput(const std::string& name,
                                           ExistingTarget existing = ExistingTarget::Replace);

// The absolute, lexically normal form of a path, as the messages show it.
std::string FullPath(const std::string& name);

}  // namespace Platform
