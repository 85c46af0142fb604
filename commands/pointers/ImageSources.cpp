// The image as korvane pointers reads it: all of it once, in rounds, then a few short ranges.
#include "commands/pointers/FinderSteps.h"

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"
#include "commands/image/Digest.h"

#include <future>

namespace Commands {

namespace {

using PointerFinding::RoundLookahead;

// Rounds of an image in memory: long, so that the cores seldom wait for one another, and short
// enough that a piece of one counts its places in 32 bits.
constexpr std::size_t MemoryRoundLength = std::size_t{64} << 20;

class MemorySource final : public ImageSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> image) : image_(image) {}

    std::uint64_t Size() const override { return image_.size(); }

    // Rounds of MemoryRoundLength positions read in place, while the digest is taken beside them
    // and beside whatever the finder does next.
    std::future<ImageIdentity> ReadRounds(const Take& take) override {
        std::future<ImageIdentity> identity = std::async(std::launch::async, [image = image_] {
            return ImageIdentity{image.size(), Sha256Hex(image)};
        });
        std::size_t at = 0;
        do {
            const std::size_t positions = std::min(MemoryRoundLength, image_.size() - at);
            const std::size_t held = std::min(positions + RoundLookahead, image_.size() - at);
            take({image_.subspan(at, held), at, positions, at + positions == image_.size()});
            at += positions;
        } while (at < image_.size());
        return identity;
    }

    LZSS::ByteArray ReadAt(std::uint64_t offset, std::size_t length) override {
        if (offset >= image_.size()) {
            return {};
        }
        const auto from = image_.subspan(static_cast<std::size_t>(offset));
        const auto taken = from.first(std::min(length, from.size()));
        return {taken.begin(), taken.end()};
    }

private:
    std::span<const std::uint8_t> image_;
};

constexpr std::size_t FileRoundLength = std::size_t{8} << 20;

class FileSource final : public ImageSource {
public:
    explicit FileSource(Platform::InputStream& input)
        : input_(input), size_(static_cast<std::uint64_t>(*input.Size())) {}

    std::uint64_t Size() const override { return size_; }

    // The pass scan, extract and rebuild read an image with: the next round is read while this
    // one is looked at, and the digest is taken as the bytes are read, so that the disk, the
    // digest and the cores work at the same time.
    std::future<ImageIdentity> ReadRounds(const Take& take) override {
        std::promise<ImageIdentity> identity;
        identity.set_value(ReadImageOnce(input_, FileRoundLength, take));
        return identity.get_future();
    }

    LZSS::ByteArray ReadAt(std::uint64_t offset, std::size_t length) override {
        LZSS::ByteArray bytes(length);
        input_.Seek(static_cast<std::int64_t>(offset));
        bytes.resize(input_.ReadUpTo(bytes));
        return bytes;
    }

private:
    Platform::InputStream& input_;
    std::uint64_t size_;
};

}  // namespace

std::unique_ptr<ImageSource> MemoryImage(std::span<const std::uint8_t> image) {
    return std::make_unique<MemorySource>(image);
}

std::unique_ptr<ImageSource> FileImage(Platform::InputStream& input) {
    // A stream cannot be read again, and holding a disc image of many GB whole is no option.
    if (!input.Size()) {
        throw CommandError(PointersNeedFileText(input.Name()));
    }
    return std::make_unique<FileSource>(input);
}

}  // namespace Commands
