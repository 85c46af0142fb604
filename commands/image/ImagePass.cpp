/*
 * Feeds an image to a callback in order of offset, either whole in rounds or only around listed
 * places. The whole pass can hash the bytes as they are read, and compares the length read with
 * the size at opening. The pass over places sorts them, merges neighbours into stretches, then
 * reads one stretch at a time into a reused buffer; when no place starts inside the input, the
 * callback is not called.
 */
#include "commands/image/ImagePass.h"

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"
#include "commands/image/BlockAt.h"
#include "commands/image/Digest.h"

#include <algorithm>

namespace Commands {

ImageIdentity ReadImageOnce(Platform::InputStream& input, std::size_t roundLength,
                            const std::function<void(const Platform::Round&)>& take,
                            ImageDigest digest, std::optional<std::size_t> passHoles) {
    // Asked before any reading, so that the total read can be held against it. An input without a
    // known size leaves this empty, and the comparison is skipped.
    const std::optional<std::int64_t> opened = input.Size();
    Sha256 sha256;
    Platform::RoundReading reading{roundLength, BlockReach, {}, passHoles};
    if (digest == ImageDigest::Taken) {
        reading.read = [&](std::span<const std::uint8_t> bytes) {
            sha256.Add(bytes);
        };
    }
    input.Seek(0);
    const std::uint64_t size = Platform::ReadInRounds(input, reading, take);
    if (opened && static_cast<std::uint64_t>(*opened) != size) {
        throw CommandError(
            ChangedWhileReadText(input.Name(), static_cast<std::uint64_t>(*opened), size));
    }
    return {size, digest == ImageDigest::Taken ? sha256.Hex() : std::string()};
}

namespace {

// Places this close are read as one stretch: one read costs more than the bytes between them.
constexpr std::uint64_t JoinedGap = std::uint64_t{64} << 10;
// The longest stretch read at once, so that memory stays bounded however many places lie close.
constexpr std::uint64_t LongestStretch = std::uint64_t{4} << 20;

}  // namespace

ImageIdentity ReadImagePlaces(Platform::InputStream& input, std::vector<ImagePlace> places,
                              const std::function<void(const Platform::Round&)>& take) {
    const auto size = static_cast<std::uint64_t>(input.Size().value());
    std::sort(places.begin(), places.end(),
              [](const ImagePlace& a, const ImagePlace& b) { return a.offset < b.offset; });
    std::vector<ImagePlace> stretches;
    for (const ImagePlace& place : places) {
        // The places are sorted, so the later ones start past the end as well.
        if (place.offset >= size) {
            break;
        }
        const std::uint64_t end = std::min(size, place.offset + place.length);
        if (!stretches.empty()) {
            ImagePlace& last = stretches.back();
            const std::uint64_t lastEnd = last.offset + last.length;
            // With a stretch covering 0 to 100, a place of 50 bytes at 1000 lies within the gap
            // and extends it to 1050. The second condition stops joining once the stretch would
            // grow past its limit, even if the two overlap.
            if (place.offset <= lastEnd + JoinedGap && end - last.offset <= LongestStretch) {
                // The larger end is kept because a place may lie wholly inside the stretch: 5
                // bytes at 10 must not shorten one that ends at 100.
                last.length = std::max(lastEnd, end) - last.offset;
                continue;
            }
        }
        stretches.push_back({place.offset, end - place.offset});
    }
    LZSS::ByteArray bytes;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        bytes.resize(static_cast<std::size_t>(stretches[s].length));
        input.Seek(static_cast<std::int64_t>(stretches[s].offset));
        bytes.resize(input.ReadUpTo(bytes));
        // A stretch's starts end where the next stretch begins, should the two overlap.
        const bool last = s + 1 == stretches.size();
        // Counting starts this way keeps a byte from being a start in two rounds. With a stretch
        // of 3 MiB at 0 and the next at 2 MiB, the first has 2 MiB of starts, while its window
        // still shows all 3 MiB.
        const std::size_t starts =
            last ? bytes.size()
                 : static_cast<std::size_t>(std::min<std::uint64_t>(
                       bytes.size(), stretches[s + 1].offset - stretches[s].offset));
        take({bytes, stretches[s].offset, starts, last});
    }
    return {size, std::string()};
}

}  // namespace Commands
