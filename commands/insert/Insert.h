// korvane insert: a new block packed from a file put in the place of the block at an offset of
// an image, in a copy of the image, when it fits. Nothing outside the old block changes.
#pragma once

#include "korvane/Inspect.h"
#include "korvane/LZSS.h"
#include "platform/Streams.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Commands {

struct InsertRequest {
    std::int64_t offset = 0;
    bool noSizeHeader = false;
    bool bigEndian = true;
    // The old block's unpacked size: needed, and only allowed, for a block without size header.
    std::optional<std::uint32_t> oldUnpackedSize;
    bool best = false;
    // Written over the old block's bytes after the new block; when not given they stay as they were.
    std::optional<std::uint8_t> fill;
};

// What an insert will write: the old block as inspected, and the new block in its place.
struct InsertPlan {
    std::uint64_t offset = 0;
    LZSS::BlockReport oldBlock;
    LZSS::ByteArray newBlock;
    std::uint32_t newUnpackedSize = 0;
    std::optional<std::uint8_t> fill;
};

// Inspects the old block at the offset (it must be well formed), packs data the same way and
// verifies the new block, and checks that it fits in the old block's packed length. Throws
// CommandError naming what is wrong, or both lengths when the new block does not fit.
InsertPlan PlanInsert(std::span<const std::uint8_t> image, const LZSS::ByteArray& data,
                      const InsertRequest& request);

// Writes image with the plan carried out to out (without committing it): the bytes before the
// offset, the new block, the rest of the old block's bytes as they were or filled, and the bytes
// after the old block.
void WriteInserted(std::span<const std::uint8_t> image, const InsertPlan& plan,
                   Platform::OutputStream& out);

// korvane insert: a copy of the image at imageName with the block packed from inputName put at
// the offset, written to outputName. outputName may be the image itself only when existing is
// Replace; the image is then replaced as a whole once the copy is complete. The image is read
// in pieces; a stream image is copied up to the offset before its block is seen, so a refusal
// then comes after the copy has begun (and still leaves no output).
InsertPlan InsertFile(const std::string& imageName, const std::string& inputName,
                      const std::string& outputName, const InsertRequest& request,
                      Platform::ExistingTarget existing);

}  // namespace Commands
