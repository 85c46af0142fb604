// The streams that are read or written where they stand: standard input and output, pipes,
// FIFOs, character devices. An input is read only as far as it is asked for, so that a stream of
// any length (even /dev/zero) costs no more memory than the command uses. An output is kept in
// memory and written only on Commit(), so a failed command writes nothing into it, unless it is
// to be written as it comes (InPlaceWriting::AsWritten).
#include "platform/Failures.h"
#include "platform/StreamKinds.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace Platform::Detail {

namespace {

class StreamInput final : public InputStream {
public:
    StreamInput(std::string name, int fd, FileDescriptor owned)
        : name_(std::move(name)), fd_(fd), owned_(std::move(owned)) {}

    const std::string& Name() const override { return name_; }
    std::optional<std::int64_t> Size() const override {
        return ended_ ? std::optional<std::int64_t>(consumed_) : std::nullopt;
    }

    std::size_t ReadUpTo(std::span<std::uint8_t> buffer) override {
        if (position_ < consumed_) {
            throw ReadError();  // those bytes are gone
        }
        PassOver();
        std::size_t done = 0;
        while (done < buffer.size() && !ended_) {
            done += ReadSome(buffer.subspan(done));
        }
        position_ += static_cast<std::int64_t>(done);
        return done;
    }

private:
    // Reads and drops the bytes up to the read position.
    void PassOver() {
        std::array<std::uint8_t, 65536> dropped{};
        while (consumed_ < position_ && !ended_) {
            const auto wanted = static_cast<std::size_t>(
                std::min<std::int64_t>(position_ - consumed_, dropped.size()));
            ReadSome(std::span(dropped).first(wanted));
        }
    }

    // One read() into buffer; notes the end when it comes.
    std::size_t ReadSome(std::span<std::uint8_t> buffer) {
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw ReadError();
            }
            ended_ = got == 0;
            consumed_ += got;
            return static_cast<std::size_t>(got);
        }
    }

    std::string name_;
    int fd_;
    FileDescriptor owned_;
    std::int64_t consumed_ = 0;  // bytes read from fd_ so far
    bool ended_ = false;
};

class InPlaceOutput final : public OutputStream {
public:
    // Standard output.
    explicit InPlaceOutput(InPlaceWriting writing)
        : target_(StandardOutputTarget), asWritten_(writing == InPlaceWriting::AsWritten) {}
    // The character device or FIFO at fullPath.
    InPlaceOutput(const std::string& fullPath, InPlaceWriting writing)
        : target_(FileTarget(fullPath)),
          path_(fullPath),
          asWritten_(writing == InPlaceWriting::AsWritten) {
        // Opened only when the first bytes go out: opening a FIFO waits for its reader.
        if (::access(fullPath.c_str(), W_OK) != 0) {
            throw CreateError(fullPath, SystemText(errno));
        }
    }

    void WriteExactly(std::span<const std::uint8_t> bytes) override {
        if (!asWritten_) {
            bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
            return;
        }
        if (const int error = WriteAll(Target(), bytes); error != 0) {
            throw WriteError(target_, error);
        }
    }

    void Commit() override {
        if (committed_) {
            return;
        }
        committed_ = true;
        if (const int error = WriteAll(Target(), bytes_); error != 0) {
            throw WriteError(target_, error);
        }
        if (const int error = opened_.Close(); error != 0) {
            throw WriteError(target_, error);
        }
    }

private:
    // The descriptor to write to, the device or FIFO opened the first time.
    int Target() {
        if (path_.empty()) {
            return STDOUT_FILENO;
        }
        if (!opened_.IsOpen()) {
            opened_ = FileDescriptor(::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
            if (!opened_.IsOpen()) {
                throw CreateError(path_, SystemText(errno));
            }
        }
        return opened_.Get();
    }

    std::string target_;
    std::string path_;  // empty for standard output
    bool asWritten_;
    FileDescriptor opened_;
    std::vector<std::uint8_t> bytes_;  // kept until Commit() unless asWritten_
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<InputStream> ReadStream(std::string name, FileDescriptor owned) {
    const int fd = owned.Get();
    return std::make_unique<StreamInput>(std::move(name), fd, std::move(owned));
}

std::unique_ptr<InputStream> ReadStandardInput() {
    return std::make_unique<StreamInput>("standard input", STDIN_FILENO, FileDescriptor());
}

std::unique_ptr<OutputStream> CreateStandardOutput(InPlaceWriting writing) {
    return std::make_unique<InPlaceOutput>(writing);
}

std::unique_ptr<OutputStream> CreateInPlaceOutput(const std::string& fullPath,
                                                  InPlaceWriting writing) {
    return std::make_unique<InPlaceOutput>(fullPath, writing);
}

}  // namespace Platform::Detail
