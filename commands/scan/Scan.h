// Scanning a data image for the blocks with a size header it holds.
//
// The image is cut into pieces that the workers take in turn; what they find is handed on in
// offset order, on the calling thread, as soon as the image before it has been scanned. An input
// (a file or a stream) is read in rounds, the next while this one is scanned, so that one of many
// GB costs a few tens of MB of memory.
#pragma once

#include "commands/scan/ChooseAlignment.h"
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Commands {

// Blocks unpacking to fewer bytes are not reported by default. Noise passes every rule of a
// small block now and then; the chance falls quickly with the size (docs/COMMAND-LINE.md gives
// the rates measured), and a block worth finding in an image is rarely that small.
inline constexpr std::uint32_t DefaultScanMinSize = 32;

// The byte orders of the header fields a scan looks for. Both reads the image once, judging each
// offset in either order: a block of each order at one offset are two blocks.
enum class ScanOrders { Big, Little, Both };

// The byte orders every face names "big", "little" or "both"; nothing for another name.
std::optional<ScanOrders> ScanOrdersNamed(std::string_view name);

struct ScanOptions {
    ScanOrders orders = ScanOrders::Big;
    // The least unpacked size reported, from 1 to LZSS::MaxUnpackedSize.
    std::uint32_t minSize = DefaultScanMinSize;
    // Only offsets that are multiples of align (counted from the image's start) are judged: the
    // sector starts of a disc image, say. At least 1, which judges every offset.
    std::uint64_t align = 1;
    // --align auto: every offset is judged, and only the blocks at the alignment that the blocks
    // found share (ChooseAlignment) are kept; align stays 1.
    bool alignAuto = false;
    unsigned workers = 0;  // threads to use; 0: one per core
};

// Throws OptionError for options out of range: a minSize outside 1 to LZSS::MaxUnpackedSize
// ("min-size"), an align below 1, or other than 1 with alignAuto ("align"). Every scan checks its
// options first.
void CheckScanOptions(const ScanOptions& options);

struct FoundBlock {
    std::uint64_t offset = 0;
    std::uint32_t unpackedSize = 0;
    std::uint32_t packedLength = 0;
    bool bigEndian = true;  // the byte order of its header fields
    bool operator==(const FoundBlock&) const = default;
};

// Told now and then how many bytes of how many have been scanned, on the calling thread; the
// total is 0 for a stream, whose size is not known in advance.
using ScanProgress = std::function<void(std::uint64_t scanned, std::uint64_t total)>;

// Given each block a scan finds, in increasing offset order, on the thread that called the scan.
// It may throw (an output that failed, say) to end the scan; the exception goes on to the caller.
using FoundSink = std::function<void(const FoundBlock&)>;

// Every offset of image at which a well-formed block with a size header starts, unpacking to at
// least minSize bytes, in the byte orders asked for and at the offsets align divides, given to
// take in increasing order (at one offset a big-endian block before a little-endian one) as soon
// as the image before it has been scanned. Blocks may overlap: each offset is judged on its own. The image is cut into pieces
// that the workers take in turn; progress, when given, is called about ten times a second and
// once at the end, on the calling thread too.
void ScanImage(std::span<const std::uint8_t> image, const ScanOptions& options,
               const FoundSink& take, const ScanProgress& progress);

// The same, gathered into a list.
std::vector<FoundBlock> ScanImage(std::span<const std::uint8_t> image, const ScanOptions& options,
                                  const ScanProgress& progress = {});

// The starts a scan of an input looks at in one round, read together with the BlockReach bytes
// after them: large enough to keep the workers busy, small next to an image.
inline constexpr std::size_t ScanRoundLength = std::size_t{32} << 20;

// The same for all of an input, read from its start in rounds of ScanRoundLength bytes, the next
// one while this one is scanned, so that a file or a stream of any size costs the same memory.
// Throws CommandError when a file ends before or after the size it had when it was opened (another
// program changed it meanwhile); the blocks found before that point have been given to take.
// With alignAuto the blocks are held to the end (a few dozen bytes each) and only those at the
// alignment chosen are given to take, after the whole input is scanned; the choice is returned.
std::optional<AlignmentChoice> ScanInput(Platform::InputStream& input, const ScanOptions& options,
                                         const FoundSink& take, const ScanProgress& progress = {});

// What korvane scan tells besides the blocks.
struct ScannedFile {
    std::string imageName;                     // as messages give it
    std::optional<AlignmentChoice> alignment;  // with alignAuto
};

// korvane scan: checks the options, then scans the image at imageName (a file, or "-" for
// standard input), opened with the shared lock, as ScanInput does.
ScannedFile ScanFile(const std::string& imageName, const ScanOptions& options,
                     const FoundSink& take, const ScanProgress& progress = {});

}  // namespace Commands
