// One pass over a whole image, from its start in bounded rounds, with its SHA-256 computed as it
// is read: what scan, extract, rebuild and the pointer finder learn of an image without holding
// it. The finder reads an image held in memory in place instead (commands/pointers/
// ImageSources.cpp): through a stream every byte would be copied into rounds, and its digest
// could not go on beside the finder's steps after the pass, as it does in place.
#pragma once

#include "platform/Rounds.h"
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
// With passHoles (only without a digest), the holes of a sparse file are passed over as
// Platform::RoundReading says. Throws CommandError (ChangedWhileReadText) when a file ends
// before or after the size it had when it was opened.
ImageIdentity ReadImageOnce(Platform::InputStream& input, std::size_t roundLength,
                            const std::function<void(const Platform::Round&)>& take,
                            ImageDigest digest = ImageDigest::Taken,
                            std::optional<std::size_t> passHoles = {});

// A stretch of an image that a pass needs: a block's bytes, or a pointer's or a field's.
struct ImagePlace {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Reads only the places of input, which must have a size (a file or a device), and gives each
// stretch read to take as a round of its own, in offset order: its window the stretch, its base
// the stretch's start, every byte of it a start; places close to each other are read as one
// stretch. For a check of bytes whose digest nothing records: the unchanged ranges between the
// places, and the holes of a sparse image, are never read. Places past the input's end are left
// out. Returns the input's size, without a digest.
ImageIdentity ReadImagePlaces(Platform::InputStream& input, std::vector<ImagePlace> places,
                              const std::function<void(const Platform::Round&)>& take);

}  // namespace Commands
