// Standard input and output as streams: the input is read whole when it is opened, the output
// is kept in memory and written only on Commit(), so a failed command prints nothing.
#include "Failures.h"
#include "StreamKinds.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace Platform::Detail {

namespace {

class StandardInput final : public InputStream {
public:
    StandardInput() {
        std::array<std::uint8_t, 65536> chunk{};
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw ReadError();
            }
            if (got == 0) {
                break;
            }
            bytes_.insert(bytes_.end(), chunk.begin(), chunk.begin() + got);
        }
    }

    const std::string& Name() const override { return name_; }
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    void ReadExactly(std::span<std::uint8_t> buffer) override {
        if (position_ > Size() || static_cast<std::int64_t>(buffer.size()) > Size() - position_) {
            throw ReadError();
        }
        std::copy_n(bytes_.begin() + position_, buffer.size(), buffer.begin());
        position_ += static_cast<std::int64_t>(buffer.size());
    }

private:
    std::string name_ = "standard input";
    std::vector<std::uint8_t> bytes_;
};

class StandardOutput final : public OutputStream {
public:
    void WriteExactly(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

    void Commit() override {
        if (committed_) {
            return;
        }
        committed_ = true;
        if (!WriteAll(STDOUT_FILENO, bytes_)) {
            throw WriteError();
        }
    }

private:
    std::vector<std::uint8_t> bytes_;
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<InputStream> ReadStandardInput() { return std::make_unique<StandardInput>(); }

std::unique_ptr<OutputStream> CreateStandardOutput() { return std::make_unique<StandardOutput>(); }

}  // namespace Platform::Detail
