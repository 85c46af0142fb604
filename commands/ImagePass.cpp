/*
 * Reads an image once from its start, handing bounded rounds to a callback and optionally hashing
 * the same bytes, then compares the count with the size at opening.
 */
#include "commands/ImagePass.h"

#include "commands/BlockAt.h"
#include "commands/CommandError.h"
#include "commands/Digest.h"
#include "commands/Sentences.h"

namespace Commands {

ImageIdentity ReadImageOnce(Platform::InputStream& input, std::size_t roundLength,
                            const std::function<void(const Platform::Round&)>& take,
                            ImageDigest digest) {
    const std::optional<std::int64_t> opened = input.Size();
    Sha256 sha256;
    Platform::RoundReading reading{roundLength, BlockReach, {}};
    if (digest == ImageDigest::Taken) {
        reading.read = [&](std::span<const std::uint8_t> bytes) {
            sha256.Add(bytes);
        };
    }
    input.Seek(0);
    const std::uint64_t size = Platform::ReadInRounds(input, reading, take);
    // An input that reports no size has nothing to compare with. The total is known only after the
    // last round, so take has already seen all the data when this throws.
    if (opened && static_cast<std::uint64_t>(*opened) != size) {
        throw CommandError(
            ChangedWhileReadText(input.Name(), static_cast<std::uint64_t>(*opened), size));
    }
    return {size, digest == ImageDigest::Taken ? sha256.Hex() : std::string()};
}

}  // namespace Commands
