// The work on whole data images behind korvane's info, scan and insert, and the verified pack.
//
// Plain C++ over the codec and the platform layer, with no face of its own: the command line
// parses and reports, these functions find, check, pack and write. Images are read in pieces,
// from files and streams alike, so one of many GB costs a few MB of memory and an image that
// another program cuts short meanwhile ends the command with a message; every file written goes
// through an output that replaces its target only when complete, so a refusal or failure
// anywhere leaves every file as it was.
#pragma once

#include "Commands.h"
#include "Inspect.h"
#include "LZSS.h"
#include "Streams.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Images {

// A failure found by these commands' own checks (an offset past the image, a block that is not
// well formed, a new block that does not fit); its message is for the user.
class ImageError : public Main::CommandError {
public:
    using Main::CommandError::CommandError;
};

// A packed block did not unpack to the data it was packed from. Nothing was written.
class VerifyError : public ImageError {
public:
    using ImageError::ImageError;
};

// ---- Inspecting one block

// No block, well formed or not, is read past this many bytes from its start. A block holds at
// most 65535 literal bytes after its header and, for each of at most 65535 tokens (each gives at
// least one byte of data), at most a flag, an offset of 16 bits and two gamma codes, which the
// readers stop at 33 bits: below 84 bits a token, under 760 KB in all.
inline constexpr std::size_t BlockReach = std::size_t{1} << 20;

// The block at offset of image, inspected with the layout. Throws ImageError when offset is
// negative or lies at or beyond the end of the image.
LZSS::BlockReport InspectAt(std::span<const std::uint8_t> image, std::int64_t offset,
                            const LZSS::BlockLayout& layout);

// The bytes of input from offset on, up to BlockReach of them: all that the block there can be
// read from. Throws ImageError when offset is negative or lies at or beyond the end of the input.
LZSS::ByteArray ReadBlockBytes(Platform::InputStream& input, std::int64_t offset);

// ---- Scanning an image for blocks with a size header

// Blocks unpacking to fewer bytes are not reported by default. Noise passes every rule of a
// small block now and then; the chance falls quickly with the size (docs/COMMAND-LINE.md gives
// the rates measured), and a block worth finding in an image is rarely that small.
inline constexpr std::uint32_t DefaultScanMinSize = 32;

struct ScanOptions {
    bool bigEndian = true;
    std::uint32_t minSize = DefaultScanMinSize;  // the least unpacked size reported
    unsigned workers = 0;                        // threads to use; 0: one per core
};

struct FoundBlock {
    std::uint64_t offset = 0;
    std::uint32_t unpackedSize = 0;
    std::uint32_t packedLength = 0;
    bool operator==(const FoundBlock&) const = default;
};

// Told now and then how many bytes of how many have been scanned, on the calling thread; the
// total is 0 for a stream, whose size is not known in advance.
using ScanProgress = std::function<void(std::uint64_t scanned, std::uint64_t total)>;

// Given each block a scan finds, in increasing offset order, on the thread that called the scan.
// It may throw (an output that failed, say) to end the scan; the exception goes on to the caller.
using FoundSink = std::function<void(const FoundBlock&)>;

// Every offset of image at which a well-formed block with a size header starts, unpacking to at
// least minSize bytes, given to take in increasing order as soon as the image before it has been
// scanned. Blocks may overlap: each offset is judged on its own. The image is cut into pieces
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
// Throws ImageError when a file ends before or after the size it had when it was opened (another
// program changed it meanwhile); the blocks found before that point have been given to take.
void ScanInput(Platform::InputStream& input, const ScanOptions& options, const FoundSink& take,
               const ScanProgress& progress = {});

// ---- Packing with proof

struct PackChoices {
    bool noSizeHeader = false;
    bool bigEndian = true;
    bool best = false;  // the smallest block instead of the standard one
};

// Throws VerifyError unless block is exactly one well-formed block, all of whose bytes are its
// own, that unpacks to data.
void VerifyBlock(std::span<const std::uint8_t> block, std::span<const std::uint8_t> data,
                 bool noSizeHeader, bool bigEndian);

// Packs data into one block and verifies it (VerifyBlock). Throws the codec's LimitError for
// data over the block limits.
LZSS::ByteArray PackVerified(const LZSS::ByteArray& data, const PackChoices& choices);

// Reads all of a file (or a stream) that is to be packed; Main::ReadPackInput says how it is
// refused when it is larger than a block can hold.
LZSS::ByteArray ReadPackInput(const std::string& name);

// korvane pack --verify: packs the whole input file, verifies the block, and only then writes it.
void PackFileVerified(const std::string& inputName, const std::string& outputName,
                      const PackChoices& choices, Platform::ExistingTarget existing);

// ---- Putting a new block in the place of an old one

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
// ImageError naming what is wrong, or both lengths when the new block does not fit.
InsertPlan PlanInsert(std::span<const std::uint8_t> image, const LZSS::ByteArray& data,
                      const InsertRequest& request);

// Writes image with the plan carried out to out (without committing it): the bytes before the
// offset, the new block, the rest of the old block's bytes as they were or filled, and the bytes
// after the old block.
void WriteInserted(std::span<const std::uint8_t> image, const InsertPlan& plan,
                   Platform::OutputStream& out);

// True when both names lead to one existing file (through links, other spellings or "..").
bool SameFile(const std::string& first, const std::string& second);

// korvane insert: a copy of the image at imageName with the block packed from inputName put at
// the offset, written to outputName. outputName may be the image itself only when existing is
// Replace; the image is then replaced as a whole once the copy is complete. The image is read
// in pieces; a stream image is copied up to the offset before its block is seen, so a refusal
// then comes after the copy has begun (and still leaves no output).
InsertPlan InsertFile(const std::string& imageName, const std::string& inputName,
                      const std::string& outputName, const InsertRequest& request,
                      Platform::ExistingTarget existing);

}  // namespace Images
