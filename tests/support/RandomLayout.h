// Random image layouts from a seed, for measuring the pointer finder on layouts nobody tuned it on,
// with the truth of what was laid: every block, every pointer and field of every table, and the
// byte ranges of the fill between them.
//
// A layout draws its blocks' alignment (1 to 2048, or a sector size of 2352 or 4096), their count
// (8 to 2,000, most of them few), which of them have a size header and which byte order, and puts
// them among fill: slices of real files of the machine when given (libraries, programs, fonts,
// pictures), generated code, fonts, tiles and noise when not, and runs of zeros. One to four tables
// refer to them, each of its own kind: entry width 2, 3 or 4, byte order, base (0, the data area's
// start, an address above the offsets, the table's own start, or each entry's own place), unit (1,
// a power of two up to the alignment, or the sector size the blocks sit at), the other columns of
// its rows (ids, flags or hashes, unpacked size, packed length, end, packed length in units) and
// the rows' order (by id, by offset, shuffled). A table lies in the header before the blocks or at
// the image's end; its rows are the blocks whose values fit its entries.
//
// The same seed and fill files give the same bytes on every machine and build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

enum class BaseKind : std::uint8_t {
    Zero,        // counted from the image's start
    DataArea,    // from the start of the data area (the first block's offset)
    Address,     // an address above the offset: base -0x08000000, -0x80000000, -0x800000
    TableStart,  // from the table's own first byte
    Relative,    // each entry from its own first byte
};

enum class UnitKind : std::uint8_t {
    Byte,        // 1
    PowerOfTwo,  // 2 to the blocks' alignment
    Sector,      // the sector size the blocks sit at: 512, 2048, 2352 or 4096
};

enum class RowOrder : std::uint8_t { Index, Offset, Random };

// What a column of a table's rows holds for the row's block.
enum class ColumnHolds : std::uint8_t {
    Pointer,      // the block's offset, in the table's base and unit
    Id,           // the block's index in the archive's own order
    Flags,        // a hash or flags: random bits
    Size,         // the unpacked size
    Packed,       // the packed length
    End,          // start + packed length, in the pointer's base and unit (rounded up)
    PackedUnits,  // the packed length in the table's unit, rounded up
};

std::string_view Name(BaseKind kind);
std::string_view Name(UnitKind kind);
std::string_view Name(RowOrder order);
std::string_view Name(ColumnHolds holds);

struct LaidBlock {
    std::uint64_t offset = 0;
    bool sizeHeader = true;
    bool bigEndian = true;
    std::uint32_t size = 0;
    std::uint32_t packed = 0;
    std::uint32_t id = 0;  // its index in the archive's own order
};

struct LaidColumn {
    ColumnHolds holds = ColumnHolds::Pointer;
    unsigned width = 4;
    std::uint64_t distance = 0;  // from the row's first byte
};

struct LaidTable {
    std::uint64_t start = 0;
    std::uint64_t stride = 4;
    unsigned width = 4;  // of the pointer column
    bool bigEndian = false;
    BaseKind baseKind = BaseKind::Zero;
    std::int64_t base = 0;  // for Relative: 0, each entry counts from itself
    UnitKind unitKind = UnitKind::Byte;
    std::uint64_t unit = 1;
    RowOrder order = RowOrder::Index;
    std::vector<LaidColumn> columns;  // the pointer's among them
    std::vector<std::size_t> rows;    // the block of each row
    bool inHeader = true;             // before the blocks, else at the image's end

    bool PointerOnly() const { return columns.size() == 1; }
};

// A place that holds a block's offset.
struct LaidPointer {
    std::uint64_t offset = 0;
    unsigned width = 4;
    bool bigEndian = false;
    std::int64_t base = 0;
    std::uint64_t unit = 1;
    bool relative = false;  // counted from its own offset
    std::size_t block = 0;
    std::size_t table = 0;
};

// A place that records something of a block a manifest can hold (never an id or flags).
struct LaidField {
    std::uint64_t offset = 0;
    unsigned width = 2;
    bool bigEndian = false;
    ColumnHolds holds = ColumnHolds::Size;
    std::size_t block = 0;
    std::size_t table = 0;
};

struct FillRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string source;  // the file's path, or the generated shape's name, or "zeros"
    bool fromFile = false;
};

struct RandomLayout {
    std::uint32_t seed = 0;
    std::vector<std::uint8_t> bytes;
    std::uint64_t alignment = 1;
    std::vector<LaidBlock> blocks;  // in offset order
    std::vector<LaidTable> tables;
    std::vector<LaidPointer> pointers;  // by table, then row
    std::vector<LaidField> fields;
    std::vector<FillRange> fills;  // in offset order
};

struct RandomLayoutOptions {
    std::uint32_t seed = 1;
    // Files whose slices are the fill; generated fill when empty or when none can be read.
    std::vector<std::string> fillFiles;
    std::size_t mostBlocks = 2000;
};

RandomLayout MakeRandomLayout(const RandomLayoutOptions& options);

// Up to most readable regular files of 4 KiB to 8 MiB on this machine that an image's fill may
// be cut from: libraries, programs, fonts and pictures, in a fixed order for a machine. Empty
// where there are none (a bare container).
std::vector<std::string> MachineFillFiles(std::size_t most = 400);

}  // namespace TestSupport
