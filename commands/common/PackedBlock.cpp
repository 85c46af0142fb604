/*
 * Packs data into one LZSS block and proves the result by reading it back. PackVerified hands the
 * fresh block to VerifyBlock, which checks its form and lengths first and only then unpacks it and
 * compares the bytes. A block that fails one of these steps ends in a CommandError, so
 * PackVerified returns only a block that passed them all.
 */
#include "commands/common/PackedBlock.h"

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"
#include "korvane/Inspect.h"

#include <algorithm>
#include <string>

namespace Commands {

void VerifyBlock(std::span<const std::uint8_t> block, std::span<const std::uint8_t> data,
                 const LZSS::BlockLayout& layout) {
    const std::string failed = "Verification failed: the packed block ";
    // Takes only the header flag and the byte order from layout; the size is replaced by data's.
    const LZSS::BlockLayout asPacked{layout.noSizeHeader, layout.bigEndian,
                                     static_cast<std::uint32_t>(data.size())};
    const LZSS::BlockReport report = LZSS::InspectBlock(block, asPacked);
    if (!report.WellFormed()) {
        throw CommandError(failed + NotWellFormedText(report));
    }
    // A well-formed block may still end early: one that ends after 10 of its 12 bytes leaves 2
    // that are not its own, and is refused.
    if (report.packedLength != block.size() || report.unpackedSize != data.size()) {
        throw CommandError(failed + "ends after " + ByteCount(report.packedLength) + " of its " +
                           ByteCount(block.size()) + " and unpacks to " +
                           ByteCount(report.unpackedSize) + " instead of " +
                           ByteCount(data.size()));
    }
    LZSS::ByteArray unpacked(data.size());
    try {
        LZSS::Unpack(block, unpacked, asPacked);
    } catch (const LZSS::CodecError& failure) {
        throw CommandError(failed + "does not unpack: " + failure.what());
    }
    // Both ranges hold data.size() bytes, so testing one end is enough to tell that they are
    // equal.
    const auto differ = std::mismatch(unpacked.begin(), unpacked.end(), data.begin(), data.end());
    if (differ.first != unpacked.end()) {
        throw CommandError(failed + "unpacks to other data from position " +
                           std::to_string(differ.first - unpacked.begin()));
    }
}

LZSS::ByteArray PackVerified(std::span<const std::uint8_t> data, const LZSS::BlockLayout& layout,
                             bool best) {
    LZSS::ByteArray block =
        LZSS::Pack(data, layout, best ? LZSS::Parse::Optimal : LZSS::Parse::Greedy);
    VerifyBlock(block, data, layout);
    return block;
}

}  // namespace Commands
