// The image as korvane pointers reads it: all of it once, in rounds, then a few short ranges.
#include "commands/PointerFinding.h"

#include "commands/CommandError.h"
#include "commands/Sentences.h"

namespace Commands {

namespace {

using PointerFinding::RoundLookahead;

// Serves an image held in memory, as one round in which every byte is a position of its own and no
// lookahead is needed.
class MemorySource final : public ImageSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> image) : image_(image) {}
    explicit MemorySource(LZSS::ByteArray owned) : owned_(std::move(owned)), image_(owned_) {}

    std::uint64_t Size() const override { return image_.size(); }

    void ReadRounds(const Round& round) override { round(image_, 0, image_.size()); }

    LZSS::ByteArray ReadAt(std::uint64_t offset, std::size_t length) override {
        if (offset >= image_.size()) {
            return {};
        }
        const auto from = image_.subspan(static_cast<std::size_t>(offset));
        // Cut at the image's end: in a 10-byte image, offset 8 with length 4 gives 2 bytes.
        const auto taken = from.first(std::min(length, from.size()));
        return {taken.begin(), taken.end()};
    }

private:
    // Must stay declared before image_: members are initialised in this order, and image_ may view
    // these bytes.
    LZSS::ByteArray owned_;
    std::span<const std::uint8_t> image_;
};

constexpr std::size_t FileRoundLength = std::size_t{8} << 20;

class FileSource final : public ImageSource {
public:
    // Dereferences the size, so the input must have one; FileImage checks that first.
    explicit FileSource(Platform::InputStream& input)
        : input_(input), size_(static_cast<std::uint64_t>(*input.Size())) {}

    std::uint64_t Size() const override { return size_; }

    // The window holds a round's positions plus the lookahead, whose bytes are moved to the front
    // and become the next round's first positions. A 20 MiB file gives rounds at 0, 8 and 16 MiB,
    // the last with 4 MiB; an empty file gives one empty round.
    void ReadRounds(const Round& round) override {
        LZSS::ByteArray window(FileRoundLength + RoundLookahead);
        input_.Seek(0);
        std::size_t held = input_.ReadUpTo(window);
        std::uint64_t at = 0;
        for (;;) {
            // A window that is not full means the input has ended, so the bytes left are all
            // positions, including those kept as lookahead.
            const bool last = held < window.size();
            const std::size_t positions = last ? held : FileRoundLength;
            round(std::span(window).first(held), at, positions);
            if (last) {
                at += held;
                break;
            }
            // The ranges may overlap; copying forwards is right because the destination starts
            // before the source.
            std::copy(window.begin() + static_cast<std::ptrdiff_t>(positions), window.end(),
                      window.begin());
            const std::size_t kept = window.size() - positions;
            held = kept + input_.ReadUpTo(std::span(window).subspan(kept));
            at += positions;
        }
        if (at != size_) {
            throw CommandError(ChangedWhileReadText(input_.Name(), size_, at));
        }
    }

    // Moves the input's position, so it must not be called from within a round of ReadRounds,
    // which reads on from where it stopped. The result is shorter than length at the end of the
    // file.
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

// The source only views the bytes, so the caller must keep them alive as long as it.
std::unique_ptr<ImageSource> MemoryImage(std::span<const std::uint8_t> image) {
    return std::make_unique<MemorySource>(image);
}

std::unique_ptr<ImageSource> FileImage(Platform::InputStream& input) {
    // A stream cannot be read again, and holding a disc image of many GB whole is no option.
    if (!input.Size()) {
        throw CommandError(PointersNeedFileText(input.Name()));
    }
    // The source keeps a reference to input, which has to outlive it.
    return std::make_unique<FileSource>(input);
}

}  // namespace Commands
