#include "commands/ImagePass.h"

#include "commands/BlockAt.h"
#include "commands/CommandError.h"
#include "commands/Digest.h"
#include "commands/Sentences.h"

namespace Commands {

ImageIdentity ReadImageOnce(Platform::InputStream& input, std::size_t roundLength,
                            const std::function<void(const Platform::Round&)>& take) {
    const std::optional<std::int64_t> opened = input.Size();
    Sha256 digest;
    const Platform::RoundReading reading{roundLength, BlockReach,
                                         [&](std::span<const std::uint8_t> bytes) {
                                             digest.Add(bytes);
                                         }};
    input.Seek(0);
    const std::uint64_t size = Platform::ReadInRounds(input, reading, take);
    if (opened && static_cast<std::uint64_t>(*opened) != size) {
        throw CommandError(
            ChangedWhileReadText(input.Name(), static_cast<std::uint64_t>(*opened), size));
    }
    return {size, digest.Hex()};
}

}  // namespace Commands
