// The file streams of the commands: one input read from, one output written to.
//
// An input is a file opened for reading, or a stream: standard input, a pipe, a character device,
// anything that can only be read from its start on. A file (a regular file, or a block device
// holding a data image) is held with an advisory lock for as long as the input lives: exclusive
// for the window's commands, so that two running instances of the tool never work on the same
// file at once, or shared for what only reads, so that readers do not lock each other out. A
// stream is read as far as it is asked for and no further, so that its size costs no memory.
//
// An output collects its bytes away from the target and makes them the target's content only on
// Commit(). A file output writes a new file beside the target (unnamed where the file system
// allows, so that not even a killed process leaves it behind) and puts it in the target's place;
// the replaced file is a new file, and hard links to the old one keep the old content. Standard
// output, a character device (such as /dev/null) or a FIFO receive everything at once, written
// into them in place (or as it comes, when asked for). An output that is destroyed without
// Commit(), or whose writing failed, leaves no trace and no existing file changed.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// The name that stands for standard input or standard output instead of a file.
inline constexpr std::string_view StandardStreamName = "-";

class InputStream {
public:
    virtual ~InputStream() = default;

    // The file's full path, or "standard input"; used in messages about the input.
    virtual const std::string& Name() const = 0;
    // Number of bytes in the input. A stream's is known only once its end has been read: until
    // then nothing.
    virtual std::optional<std::int64_t> Size() const = 0;
    // The read position; it may lie beyond the end, from where nothing can be read.
    std::int64_t Position() const { return position_; }
    // Moves the read position. A negative position is refused: the position stays where it was
    // and false is returned, so that the caller decides what to report. A stream passes over the
    // bytes up to a later position on the next read; it cannot go back to bytes read already.
    bool Seek(std::int64_t position) {
        if (position < 0) {
            return false;
        }
        position_ = position;
        return true;
    }
    // Fills as much of buffer as the input holds from the read position on and moves past it.
    // Returns the count, which is below the buffer's size only at the end of the input. Throws
    // ReadError when the system fails to read, or a stream is asked to go back.
    virtual std::size_t ReadUpTo(std::span<std::uint8_t> buffer) = 0;
    // Fills all of buffer from the read position and moves past it. Throws ReadError when fewer
    // bytes are available; the position is then not to be relied on.
    void ReadExactly(std::span<std::uint8_t> buffer);
    // The descriptor of an open file whose bytes the kernel can copy at any offset
    // (OutputStream::CopyFrom), or -1 for a stream or bytes in memory.
    virtual int CopySource() const { return -1; }
    // Where the next bytes a file stores start, from position on: a hole of a sparse file before
    // them reads as zeros without being stored. The input's size when only a hole is left, and
    // position itself when it lies in stored bytes or the input cannot tell (a stream, a device).
    virtual std::int64_t DataFrom(std::int64_t position) const { return position; }

protected:
    std::int64_t position_ = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Appends bytes. Throws WriteError on a short write or an I/O error (e.g. a full disk).
    virtual void WriteExactly(std::span<const std::uint8_t> bytes) = 0;
    // Appends length bytes of input from offset on, which the input must hold, and leaves the
    // input's read position after them. This one reads them in pieces and writes them; a file
    // output copies from a file input in the kernel without reading them (CopyRange). Throws
    // ReadError or WriteError as ReadExactly and WriteExactly do.
    virtual void CopyFrom(InputStream& input, std::uint64_t offset, std::uint64_t length);
    // Makes everything written the output's content, once. Throws WriteError when the bytes
    // cannot be made durable, CreateError when the target cannot be replaced; after a failure
    // the target is as it was.
    virtual void Commit() = 0;
    // The bytes written so far, read back from the new file itself before Commit(), for a
    // command that checks what it wrote before keeping it; nullptr for an output that cannot be
    // read back (standard output, a FIFO, a character device). Throws ReadError when the file
    // cannot be opened for reading.
    virtual std::unique_ptr<InputStream> ReadWritten() { return nullptr; }
    // Whether WriteAt may be used: true for a new file that is kept only once committed, which
    // can be written at any offset before then; false for an output written in order (standard
    // output, a pipe) or in place (a device).
    virtual bool WritesAnywhere() const { return false; }
    // Writes bytes at offset, over what the output holds there or past its end; the next append
    // goes where it would have gone, or after these bytes when they end further. Only for an
    // output that WritesAnywhere(). Throws WriteError as WriteExactly does.
    virtual void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
};

// How an input file is held while it is read.
enum class InputLock {
    Exclusive,     // no other instance may open it meanwhile
    Shared,        // other readers may, nobody may replace it
    HeldByCaller,  // an output replacing the same file holds it already
};

// All of input from its read position to its end, read in pieces: for a stream that has to be held
// to be read a second time. With most, no more than most bytes: a caller that knows how long the
// input must be reads one more to tell a longer one, and never waits for a stream that does not
// end. Throws ReadError as ReadUpTo does.
std::vector<std::uint8_t> ReadToEnd(InputStream& input,
                                    std::uint64_t most = std::numeric_limits<std::uint64_t>::max());

// The bytes as an input named name, read at any position; they must outlive it. For the commands
// that take an image already in memory.
std::unique_ptr<InputStream> ReadMemory(std::string name, std::span<const std::uint8_t> bytes);

// What to do when an output's target exists already.
enum class ExistingTarget { Replace, Keep };

// When an output that is written into in place (standard output, a character device, a FIFO)
// receives its bytes: all at once on Commit(), so that a command failing first writes nothing
// into it, or as they are written, so that an output of any size costs no memory, for a command
// that decides everything before it writes.
enum class InPlaceWriting { OnCommit, AsWritten };

// Opens the file for reading with the lock, or reads standard input for StandardStreamName.
// Throws OpenError with the file's full path: the system's text when it cannot be opened or is a
// folder, InUseText when another instance holds it.
std::unique_ptr<InputStream> OpenInput(const std::string& name,
                                       InputLock lock = InputLock::Exclusive);

// Opens the regular file for reading with the lock, as OpenInput does, but refuses anything else
// (a FIFO, a device) with OpenError, without waiting for a FIFO's writer; "-" is a file's name
// here. For files that belong to the user, such as the blocks' files of a folder, read whole.
std::unique_ptr<InputStream> OpenRegularFile(const std::string& name,
                                             InputLock lock = InputLock::Shared);

// A second stream over the file that input reads, with a read position of its own, for reading
// it on another thread at the same time; nullptr when input is a stream or bytes in memory.
std::unique_ptr<InputStream> ReadSameFile(const InputStream& input);

// Prepares an output to the file, or to standard output for StandardStreamName. Throws
// CreateError with the target's full path when the target cannot be written: no such folder,
// no permission, a folder, a block device or a socket in its place, held by another instance,
// or existing while existing is Keep (then checked again, without a race, on Commit()). A
// character device or a FIFO is written into whatever existing says: there is no file to keep.
std::unique_ptr<OutputStream> CreateOutput(const std::string& name,
                                           ExistingTarget existing = ExistingTarget::Replace,
                                           InPlaceWriting writing = InPlaceWriting::OnCommit);

// True when an output to name is written into it rather than replacing a file: standard output,
// a character device or a FIFO.
bool WritesInPlace(const std::string& name);

// The absolute, lexically normal form of a path, as the messages show it.
std::string FullPath(const std::string& name);

// True when both names lead to one existing file (through links, other spellings or "..").
bool SameFile(const std::string& first, const std::string& second);

}  // namespace Platform
