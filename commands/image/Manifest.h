// The manifest of an extracted image: which image the blocks came from, where each block sits,
// how it is laid out, which file holds its data, and where the image refers to it.
//
// extract writes it as DIR/manifest.json; a user adds pointers to it, or writes a short one by
// hand listing blocks that a scan cannot find (those without size header); rebuild reads it to
// know what was edited and where everything goes. docs/MANIFEST.md describes every field.
#pragma once

#include "commands/common/CommandError.h"
#include "commands/common/Sentences.h"
#include "korvane/Inspect.h"
#include "korvane/LZSS.h"
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Commands {

// A place in the image that holds a block's offset, as (offset - base) / unit in width bytes.
// A negative base is that of a pointer holding an address above the offset; a unit above 1
// counts in sectors, so that the block may only lie where the unit divides its offset less base.
struct BlockPointer {
    std::uint64_t offset = 0;
    unsigned width = 4;  // 2, 3 or 4
    bool bigEndian = false;
    std::int64_t base = 0;
    std::uint64_t unit = 1;
    bool operator==(const BlockPointer&) const = default;
};

// What a block list leaves out: its "size" (with size header) and "packed" read as NotGiven.
inline constexpr std::uint32_t NotGiven = 0xFFFFFFFF;

// What a field of the image records about a block.
enum class FieldHolds : std::uint8_t {
    Size,    // its unpacked size
    Packed,  // its packed length
    End,     // where it ends: its offset plus its packed length, counted as a pointer counts
};

inline constexpr FieldHolds EveryFieldHolds[] = {FieldHolds::Size, FieldHolds::Packed,
                                                 FieldHolds::End};

// A place in the image that records a block's unpacked size, packed length or end, in width
// bytes, counted in units of unit bytes and rounded up (a packed length in sectors); an end
// counts from base as a pointer does.
struct BlockField {
    std::uint64_t offset = 0;
    unsigned width = 2;  // 2, 3 or 4
    bool bigEndian = false;
    FieldHolds holds = FieldHolds::Size;
    std::int64_t base = 0;  // for an end only
    std::uint64_t unit = 1;
    bool operator==(const BlockField&) const = default;
};

// "size", "packed" or "end", as the manifest writes a field's "holds".
std::string_view FieldHoldsName(FieldHolds holds);
// What a field holds as sentences say it: "unpacked size", "packed length", "end".
std::string FieldHeldText(FieldHolds holds);
// The value a field holding holds, from base and in units of unit (rounded up), records for a
// block at offset of this size and packed length; none for an end below base.
std::optional<std::uint64_t> HeldValue(FieldHolds holds, std::int64_t base, std::uint64_t unit,
                                       std::uint64_t offset, std::uint32_t size,
                                       std::uint32_t packed);

struct ManifestBlock {
    std::uint64_t offset = 0;
    bool sizeHeader = true;
    bool bigEndian = true;
    // The unpacked size: read from the block when it has a size header, given otherwise.
    std::uint32_t size = 0;
    // The block's packed length in the image: its room when it is put back.
    std::uint32_t packed = 0;
    // The name of the block's file in the manifest's folder, and the SHA-256 of the data
    // extracted into it.
    std::string file;
    std::string sha256;
    std::vector<BlockPointer> pointers;
    std::vector<BlockField> fields;
    // A block that the scan found and no table of the image points at, as extract --pointers
    // tells: written only when true, read as false when left out.
    bool unconfirmed = false;

    LZSS::BlockLayout Layout() const { return {!sizeHeader, bigEndian, sizeHeader ? 0 : size}; }
    // What a field of the block records (HeldValue).
    std::optional<std::uint64_t> Held(const BlockField& field) const {
        return HeldValue(field.holds, field.base, field.unit, offset, size, packed);
    }
    bool operator==(const ManifestBlock&) const = default;
};

struct ManifestImage {
    std::string name;  // the image's file name, without folder: any bytes, UTF-8 or not
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const ManifestImage&) const = default;
};

struct Manifest {
    ManifestImage image;
    std::vector<ManifestBlock> blocks;
    bool operator==(const Manifest&) const = default;
};

// What a manifest must hold. A list of blocks to extract needs only each block's offset, its
// layout and, without size header, its size; a manifest to rebuild from needs every field that
// extract writes. Pointers and fields, and a pointer's base and unit, may always be left out.
enum class ManifestFields { BlockList, Complete };

// The most a manifest may hold: 64 MiB, some 220,000 blocks as extract writes them (150,000 with a
// pointer each). The reader holds the text and the blocks' records, each block's JSON value only
// while that block is read: about 130 MiB of memory at the limit, beside the blocks' files that
// rebuild holds. The one limit of reading and of writing: a manifest that would be larger is
// refused before it is written, so that every manifest written is read. Values may be nested
// MaxManifestDepth levels deep (the top object is the first), where the fields use five.
inline constexpr std::size_t MaxManifestBytes = std::size_t{64} << 20;
inline constexpr std::size_t MaxManifestDepth = 16;

// Reads a manifest from its JSON text. Throws CommandError naming the first fault: text that is
// not JSON, larger than MaxManifestBytes or nested deeper than MaxManifestDepth, a field missing,
// given twice, unknown or of the wrong kind or range, two blocks at one offset. A value quoted
// in a message is cut short and has its control characters escaped.
Manifest ReadManifest(std::string_view json, ManifestFields fields);

// A manifest file's text as read, and the full path that messages name it by.
struct ManifestText {
    std::string path;
    std::string text;
};

// The text of the manifest in the file name (or standard input for "-"), reading no more than
// one byte past MaxManifestBytes. Throws CommandError, its message starting with the file's full
// path, for a longer text, and the platform's errors when the file cannot be read. A caller whose
// output replacing the file holds it already reads it with InputLock::HeldByCaller.
ManifestText ReadManifestText(const std::string& name,
                              Platform::InputLock lock = Platform::InputLock::Shared);

// Reads a manifest from a file's text, as ReadManifest does, its message starting with the path.
Manifest ReadManifest(const ManifestText& read, ManifestFields fields);

// Reads the manifest in the file name: ReadManifestText, then ReadManifest.
Manifest ReadManifestFile(const std::string& name, ManifestFields fields);

// The manifest's JSON text, indented, fields in the order docs/MANIFEST.md gives them. A name
// (the image's, a block's file) that is not UTF-8 is written in its readable form, with its bytes
// beside it ("name_bytes", "file_bytes"), so that it reads back as it was. Throws CommandError,
// saying how large it would be, for a text over MaxManifestBytes, which no reader would take.
std::string WriteManifest(const Manifest& manifest);

// Writes the manifest's JSON text to the file name, replacing it whole or not at all. Throws the
// platform's errors when it cannot be written.
void WriteManifestFile(const Manifest& manifest, const std::string& name);

// The name of the file a block is extracted into: "0x0001A2B0.bin".
std::string BlockFileName(std::uint64_t offset);

// The checks of a manifest against its image that extract (for a list) and rebuild share, so
// that what extract writes rebuild accepts. Each throws CommandError naming the block or pointer.

// The image is the one recorded: the same size and SHA-256. Its name is not compared.
void CheckSameImage(const ManifestImage& recorded, std::uint64_t size, const std::string& sha256);
// The same for an image read from a stream, as soon as it holds more bytes than recorded: it is
// not the one, and the rest of the stream, which may never end, is not read.
void CheckNotLongerThanRecorded(const ManifestImage& recorded, std::uint64_t held);

// The block's "packed" and "size", where given, are those of the block report reads in the image.
void CheckRecordedLengths(std::size_t index, const ManifestBlock& block,
                          const LZSS::BlockReport& report);

// Every pointer lies inside the image and overlaps no block's room and no other pointer, so that
// rewriting one changes nothing else. Each block's "packed" must be known. Sorts once: the time
// grows with n log n of the blocks and pointers.
void CheckPointerPlaces(const Manifest& manifest, std::uint64_t imageSize);

}  // namespace Commands
