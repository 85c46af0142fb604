// korvane pointers: where an image refers to the blocks of its manifest (pointers, alone or in
// tables), where the rows of those tables record each block's unpacked size or packed length,
// and which entries of a table point at blocks the manifest does not list.
//
// The image is read once, in rounds, the next read while one is looked at. At every position the
// values of 2, 3 and 4 bytes in both byte orders are looked up among the blocks' offsets, as
// (offset - base) / unit for every base and unit tried: one look-up of the 16 bits there in a
// 64 KB table answers nearly every position for all six values at once, and the few that pass
// are looked up exactly. The hits are then grouped by width, byte order, base and unit; a table
// is a run of hits at one stride that chance cannot explain. Only the rows of the tables found
// are read again.
//
// A base nobody gave is inferred in the same pass: the difference between two entries of a table
// does not depend on its base, so values one stride apart that differ as two blocks' offsets do
// are clues, for aligned 4-byte and 3-byte entries counted in bytes and aligned 2-byte entries
// counted in the blocks' common alignment. A run of clues at one stride, as long as chance asks
// for the kind's differences, is read again, the base that makes the most of its entries point
// at blocks is taken, and the hits of that base around it are gathered and judged as those of a
// given base are.
//
// Finding lives in FindPointers.cpp and the steps FinderSteps.h names (the clues in
// BaseClues.cpp), recording in a manifest and the command in RecordFindings.cpp, the reports in
// PointersReport.cpp.
#pragma once

#include "commands/image/Extraction.h"
#include "commands/image/ImagePass.h"
#include "commands/image/Manifest.h"
#include "korvane/LZSS.h"
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Commands {

// What the finder reads of an image: all of it once, in rounds, and then a few short ranges.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Gives each round to take in offset order, as ReadImageOnce gives a file's (a file is read
    // through it), each window reaching at least PointerFinding::RoundLookahead (67) bytes past
    // its starts but at the image's end, and returns the image's size and SHA-256 taken in the
    // same pass. The digest may go on after the rounds, beside what the finder does next: it is
    // there once the future is ready (or throws what taking it threw). Throws CommandError when
    // the image's size changes while it is read.
    using Take = std::function<void(const Platform::Round&)>;
    virtual std::future<ImageIdentity> ReadRounds(const Take& take) = 0;
    // The bytes from offset on, at most length of them (fewer at the end of the image).
    virtual LZSS::ByteArray ReadAt(std::uint64_t offset, std::size_t length) = 0;
};

// An image held in memory, as extract holds it.
std::unique_ptr<ImageSource> MemoryImage(std::span<const std::uint8_t> image);

// A file read in rounds of a few MB, through ReadImageOnce. A stream (standard input, a pipe) is refused with
// CommandError: it cannot be read again where the tables lie.
std::unique_ptr<ImageSource> FileImage(Platform::InputStream& input);

struct PointerOptions {
    // Tried besides base 0: what pointers count from, each from -(2^63 - 1) to 2^63 - 1. A
    // negative base is that of pointers holding an address above the offset.
    std::vector<std::int64_t> bases;
    // Tried besides 1 and the blocks' common alignment (pointers counted in sectors), each from 1
    // to 4294967295.
    std::vector<std::uint64_t> units;
};

// Throws OptionError for a base whose negation 64 bits cannot hold (-2^63, "base") and a unit
// outside 1 to 4294967295 ("unit").
void CheckPointerOptions(const PointerOptions& options);

// A field at a fixed distance from the pointer in every row of a table.
struct FieldColumn {
    std::int64_t distance = 0;  // from the pointer's first byte to the field's
    unsigned width = 2;
    bool bigEndian = false;
    FieldHolds holds = FieldHolds::Size;
    std::int64_t base = 0;  // an end's, the table's
    std::uint64_t unit = 1;

    // The field of the row whose entry lies at entry.
    BlockField At(std::uint64_t entry) const {
        return {static_cast<std::uint64_t>(static_cast<std::int64_t>(entry) + distance),
                width,
                bigEndian,
                holds,
                base,
                unit};
    }
};

struct TableEntry {
    std::uint64_t offset = 0;          // the entry's place in the image
    std::uint64_t target = 0;          // the offset it points at
    std::optional<std::size_t> block;  // the manifest's block there, if any
};

// Entries at one stride, each holding (offset - base) / unit in width bytes.
struct PointerTable {
    std::uint64_t stride = 0;
    unsigned width = 4;
    bool bigEndian = false;
    std::int64_t base = 0;
    std::uint64_t unit = 1;
    std::vector<TableEntry> entries;  // every row, in offset order
    std::vector<FieldColumn> fields;
    bool insideBlock = false;  // some entry lies inside some block's bytes
    // The least count of distinct blocks a run of hits needed, at the hit rate of its kind of
    // value, to be taken as a table.
    std::size_t needed = 0;
    // Why the values of its kind where it lies may give such a table by chance, or "" when they
    // cannot: only a table without doubt is recorded in a manifest.
    std::string doubt;

    std::uint64_t Start() const { return entries.front().offset; }
    std::uint64_t End() const { return entries.back().offset + width; }
};

struct PointerHit {
    std::size_t block = 0;  // its index in the manifest
    BlockPointer pointer;
    std::optional<std::size_t> table;  // its index among the tables
    bool insideBlock = false;          // its bytes lie inside some block's bytes
    bool aligned = false;              // its offset is a multiple of its width
    bool doubted = false;              // chance may explain its table (PointerTable::doubt)

    // Sure enough to be written into the manifest: in a table that chance cannot explain,
    // outside every block.
    bool Sure() const { return table && !insideBlock && !doubted; }
};

// A table entry that points at no block of the manifest, read there as a block without size
// header at the size its row records, or at every size when it records none.
struct UnlistedTarget {
    std::size_t table = 0;
    std::size_t entry = 0;  // its index among the table's entries
    std::uint64_t offset = 0;
    std::optional<std::uint32_t> recordedSize;    // what the row's size field holds
    std::optional<std::uint32_t> recordedPacked;  // what the row's packed field holds
    // The size it is read at: the one its row records or, when the row records none, the only
    // one at which it is well formed.
    std::optional<std::uint32_t> size;
    // Without a recorded size: every size at which it is well formed, in either byte order.
    std::vector<std::uint32_t> wellFormedSizes;
    // The byte orders of the stream offset field in which it is well formed at that size.
    std::vector<bool> wellFormedOrders;
    std::optional<std::uint32_t> packedLength;  // when well formed in one order only
    std::string verdict;                        // why it is not taken, or "" when it is
};

// A hit in no table as the finder meets it, in offset order: block is its index in the manifest
// as read, and blockOffset where that block lies (an index that recording may change).
struct StrayHit {
    PointerHit hit;
    std::uint64_t blockOffset = 0;
};
// Takes each hit in no table as it is found: noise gives hundreds of thousands, none kept.
using StrayHitSink = std::function<void(const StrayHit&)>;

// A hit in no table in a fixed record of 36 bytes, as a face that lists them keeps them (in a
// file, in memory): its block by offset, so that it can be named by its index in the manifest as
// written with --write too.
struct StrayHitRecord {
    std::uint64_t offset = 0;
    std::uint64_t blockOffset = 0;
    std::int64_t base = 0;
    std::uint64_t unit = 1;
    std::uint8_t width = 4;
    bool bigEndian = false;
    bool insideBlock = false;
    bool aligned = false;

    static StrayHitRecord Of(const StrayHit& stray);
    // The hit, its block named by its index in manifest (whose blocks lie in offset order).
    PointerHit Hit(const Manifest& manifest) const;
};

// The hits in no table of one kind of value and one reason, counted.
struct StrayCount {
    unsigned width = 4;
    bool bigEndian = false;
    std::int64_t base = 0;
    std::uint64_t unit = 1;
    bool insideBlock = false;  // its bytes lie inside some block's bytes
    bool aligned = false;      // its offset is a multiple of its width
    std::size_t count = 0;
};

struct PointerFindings {
    std::vector<PointerHit> hits;  // the tables' entries by block, the surest first
    // The hits in no table, counted by kind and reason (a StrayHitSink gets them one by one).
    std::vector<StrayCount> strays;
    std::vector<PointerTable> tables;
    std::vector<UnlistedTarget> unlisted;
    // Kinds of value (width, order, base, unit) so common in the image that no hit of theirs
    // means anything: described for people.
    std::vector<std::string> tooCommon;

    std::size_t StrayHitCount() const;
};

// Reads image once and finds where it refers to the manifest's blocks, with the bases and units
// of options and those inferred (see above). The image's size and SHA-256 must be the
// manifest's; otherwise throws CommandError, as rebuild does, and strays has been given nothing.
// Each hit in no table goes to strays, when given, once the image is known to be the manifest's.
PointerFindings FindPointers(const Manifest& manifest, ImageSource& image,
                             const PointerOptions& options, const StrayHitSink& strays = {});

// What RecordFindings wrote into a manifest, and what it left out with why.
struct RecordedFindings {
    std::size_t pointers = 0;
    std::size_t fields = 0;
    std::vector<std::size_t> addedBlocks;  // their indexes in the manifest after recording
    std::vector<std::string> leftOut;      // one sentence each
    // The pointers left out because they stand alone, in no table: counted, since noise gives
    // many.
    std::size_t standingAlone = 0;
};

// Adds to extraction what the findings are sure of: each pointer and field in a table outside
// every block, that overlaps no block, pointer or field the manifest has (those stay as they
// are); and each block without size header that a table entry points at and that is well formed
// at the size its row records, unpacked as extract would, with the pointers and fields of its
// rows. Blocks stay in offset order. The image is read only where those blocks lie.
RecordedFindings RecordFindings(const PointerFindings& findings, ImageSource& image,
                                Extraction& extraction);

// extract --pointers: FindPointers over the image, and RecordFindings into its extraction,
// before the manifest is written.
RecordedFindings FindAndRecordPointers(ImageSource& image, const PointerOptions& options,
                                       Extraction& extraction);
// Over an image held in memory.
RecordedFindings FindAndRecordPointers(std::span<const std::uint8_t> image,
                                       const PointerOptions& options, Extraction& extraction);
// Over an input read again from its start, in rounds (FileImage).
RecordedFindings FindAndRecordPointers(Platform::InputStream& image, const PointerOptions& options,
                                       Extraction& extraction);

// The findings for people: each table with its fields and its rows (the pointer, the block it
// points at, what the row's fields hold), then the unlisted entries, then the hits in no table
// counted by kind and why (the JSON lists them one by one when asked).
std::string PointersTable(const Manifest& manifest, const PointerFindings& findings);

// The findings (and what was recorded, when given) as one JSON object for scripts. With
// strayHitsFollow the object is left open after the opening of its last member, "stray_hits":
// the caller writes each hit's StrayHitJson, a comma between two, and then StrayHitsEnd.
std::string PointersJson(const Manifest& manifest, const PointerFindings& findings,
                         const std::optional<RecordedFindings>& recorded,
                         bool strayHitsFollow = false);
// A hit in no table as the JSON lists it, its block named by its index in manifest.
std::string StrayHitJson(const Manifest& manifest, const PointerHit& hit);
inline constexpr const char* StrayHitsEnd = "]}\n";

// What was recorded and left out, for people.
std::string RecordedText(const RecordedFindings& recorded);

struct PointersRequest {
    std::string image;
    std::string folder;  // holding manifest.json
    PointerOptions options;
    bool write = false;        // record what is sure in folder/manifest.json
    StrayHitSink strays = {};  // given each hit in no table, when set
};

struct PointersResult {
    Manifest manifest;  // as read, or as written with write
    // Told over manifest: with write, its blocks are numbered as written, and an entry pointing
    // at a block recorded names it and is unlisted no more.
    PointerFindings findings;
    std::optional<RecordedFindings> recorded;
};

// korvane pointers: checks the options (CheckPointerOptions), reads folder/manifest.json, finds
// the pointers in the image (read with the shared lock) and, with write, records them: the new
// blocks' files first, manifest.json last, each replaced only when complete. A new block whose
// file exists already is refused; nothing is written when anything fails, nor when
// manifest.json no longer holds the bytes it held when it was read. With write, beforeReplace
// is called once everything is ready, just before manifest.json is read again to tell (a test
// edits it there).
PointersResult FindPointersInFolder(const PointersRequest& request,
                                    const std::function<void()>& beforeReplace = {});

}  // namespace Commands
