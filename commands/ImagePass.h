// One pass over a whole image, from its start in bounded rounds, with its SHA-256 computed as it
// is read: what extract and rebuild learn of an image without holding it.
#pragma once

#include "platform/Rounds.h"
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Commands {

struct ImageIdentity {
    std::uint64_t size = 0;
    std::string sha256;  // empty when the digest was not asked for
};

// Whether a pass over an image takes its SHA-256: a check of bytes just written, whose digest
// nothing records, need not.
enum class ImageDigest { Taken, Skipped };

// Reads input from its start in rounds of roundLength starts, each window reaching BlockReach
// bytes further (so that a block starting in a round can be read from its window), gives each
// round to take in order, and returns the image's size and SHA-256 (unless digest says not).
// Throws CommandError (ChangedWhileReadText) when a file ends before or after the size it had
// when it was opened.
ImageIdentity ReadImageOnce(Platform::InputStream& input, std::size_t roundLength,
                            const std::function<void(const Platform::Round&)>& take,
                            ImageDigest digest = ImageDigest::Taken);

}  // namespace Commands
