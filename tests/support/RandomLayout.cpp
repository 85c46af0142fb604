// The layout is drawn in three steps: the blocks and the fill between them, laid as if the data
// area began at 0; the tables, whose rows are the blocks their values fit, with the header before
// the data area sized for every row they were drawn with; then the bytes, the data area moved
// behind the header and the tables written into it and after the data. std::mt19937 gives the
// same sequence everywhere; the standard distributions do not, so every draw goes through Draw.
#include "tests/support/RandomLayout.h"

#include "korvane/LZSS.h"
#include "tests/support/SampleData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <system_error>

namespace TestSupport {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added later. The return after it serves values outside the enumeration. The other Name
// functions are built the same way.
std::string_view Name(BaseKind kind) {
    switch (kind) {
        case BaseKind::Zero:
            return "zero";
        case BaseKind::DataArea:
            return "data area";
        case BaseKind::Address:
            return "address";
        case BaseKind::TableStart:
            return "table start";
        case BaseKind::Relative:
            return "relative";
    }
    return "?";
}

std::string_view Name(UnitKind kind) {
    switch (kind) {
        case UnitKind::Byte:
            return "byte";
        case UnitKind::PowerOfTwo:
            return "power of two";
        case UnitKind::Sector:
            return "sector";
    }
    return "?";
}

std::string_view Name(RowOrder order) {
    switch (order) {
        case RowOrder::Index:
            // OrderRows sorts such rows by the blocks' ids, which are shuffled against their
            // offsets.
            return "by id";
        case RowOrder::Offset:
            return "by offset";
        case RowOrder::Random:
            return "shuffled";
    }
    return "?";
}

std::string_view Name(ColumnHolds holds) {
    switch (holds) {
        case ColumnHolds::Pointer:
            return "pointer";
        case ColumnHolds::Id:
            return "id";
        case ColumnHolds::Flags:
            return "flags";
        case ColumnHolds::Size:
            return "size";
        case ColumnHolds::Packed:
            return "packed";
        case ColumnHolds::End:
            return "end";
        case ColumnHolds::PackedUnits:
            return "packed in units";
    }
    return "?";
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// The one source of chance for a layout. Each call advances the same engine, so adding, dropping
// or reordering a draw anywhere changes what the same seed gives from there on.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    // Uniform in [0, bound), bound >= 1.
    std::uint64_t Below(std::uint64_t bound) {
        const std::uint64_t wide = (std::uint64_t{engine_()} << 32) | engine_();
        return wide % bound;
    }
    // Both ends can come up: Between(1, 3) gives 1, 2 or 3. high must not be below low, as a high
    // of low - 1 would make the bound 0.
    std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
        return low + Below(high - low + 1);
    }
    // 0 is never true and 100 is true each time, but both still use up a draw.
    bool Chance(unsigned percent) { return Below(100) < percent; }
    // An entry listed twice comes up twice as often, which is how the tables of choices below
    // weight their values.
    template <typename T, std::size_t N>
    T OneOf(const std::array<T, N>& choices) {
        return choices[Below(N)];
    }
    std::uint32_t Seed() { return static_cast<std::uint32_t>(engine_()); }
    std::mt19937& Engine() { return engine_; }

private:
    std::mt19937 engine_;
};

// Divides rather than masks, so step need not be a power of two: 2353 by steps of 2352 gives 4704.
// A multiple of step stays as it is; step must not be 0.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step) {
    return (value + step - 1) / step * step;
}

std::uint64_t CeilDivide(std::uint64_t value, std::uint64_t by) { return (value + by - 1) / by; }

// Writes the low width bytes of value and drops the rest. 0x1234 in 2 bytes big-endian puts 0x34
// at at + 1 and then 0x12 at at. The bytes must already exist, as nothing is grown here.
void Put(Bytes& bytes, std::uint64_t at, std::uint64_t value, unsigned width, bool bigEndian) {
    for (unsigned i = 0; i < width; ++i) {
        bytes[static_cast<std::size_t>(at) + (bigEndian ? width - 1 - i : i)] =
            static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The two's complement keeps just the lowest set bit: 2352 is 16 * 147 and gives 16.
std::uint64_t LargestPowerOfTwoDividing(std::uint64_t value) { return value & (~value + 1); }

// The fill between blocks: slices of the machine's files, or generated data of the kinds an image
// holds besides its blocks, and zeros.
class FillSource {
public:
    // Keeps references to both, so the list of files and the Draw must outlive the source. Sharing
    // the Draw keeps the fill in the layout's one sequence.
    FillSource(const std::vector<std::string>& files, Draw& draw) : files_(files), draw_(draw) {}

    // Appends about length bytes to data, noting where they came from.
    void Append(Bytes& data, std::size_t length, std::vector<FillRange>& fills) {
        FillRange range;
        range.start = data.size();
        // 12 % are zeros. Of the rest 85 % try a file if there are any, and a file that fails
        // falls through to generated data, so a fill is made either way.
        if (draw_.Chance(12)) {
            data.resize(data.size() + length, 0);
            range.source = "zeros";
        } else if (!files_.empty() && draw_.Chance(85) && AppendFromFile(data, length, range)) {
            range.fromFile = true;
        } else {
            static constexpr std::array shapes{Samples::Shape::Code, Samples::Shape::Font,
                                               Samples::Shape::Tiles, Samples::Shape::Random,
                                               Samples::Shape::Runs};
            const Samples::Shape shape = draw_.OneOf(shapes);
            const Bytes made = Samples::Make(shape, length, draw_.Seed());
            data.insert(data.end(), made.begin(), made.end());
            range.source = std::string(Samples::Name(shape));
        }
        // Measured from data rather than from length, because a file shorter than length gives
        // fewer bytes. Empty ranges are not noted, and as data only grows, the noted ones ascend
        // without overlap.
        range.end = data.size();
        if (range.end > range.start) {
            fills.push_back(std::move(range));
        }
    }

private:
    // Appends a slice of one file drawn from the list. On failure it returns false with data at
    // its former size and range.source not set, so that Append can fill in something else.
    bool AppendFromFile(Bytes& data, std::size_t length, FillRange& range) {
        const std::string& name = files_[draw_.Below(files_.size())];
        std::ifstream file(name, std::ios::binary);
        std::error_code error;
        const auto size = std::filesystem::file_size(name, error);
        if (!file || error || size == 0) {
            return false;
        }
        const std::uint64_t take = std::min<std::uint64_t>(length, size);
        // Any start that leaves take bytes: a slice of 2000 from a file of 5000 starts at 0 to
        // 3000. A file no longer than length is taken whole, from 0.
        const std::uint64_t from = draw_.Below(size - take + 1);
        const std::size_t at = data.size();
        data.resize(at + take);
        file.seekg(static_cast<std::streamoff>(from));
        file.read(reinterpret_cast<char*>(data.data() + at), static_cast<std::streamsize>(take));
        // The file may have shrunk or failed since its size was asked. The bytes made room for are
        // taken off again, or they would stay as zeros outside any noted range.
        if (static_cast<std::uint64_t>(file.gcount()) != take) {
            data.resize(at);
            return false;
        }
        range.source = name;
        return true;
    }

    const std::vector<std::string>& files_;
    Draw& draw_;
};

// The blocks and fill, laid from data offset 0 at the alignment; offsets are moved later.
void LayBlocks(RandomLayout& layout, const RandomLayoutOptions& options, Draw& draw, Bytes& data) {
    // 16 and 2048 are listed twice and come up twice as often. 2352 is the one that is no power of
    // two, which the choice of units has to heed.
    static constexpr std::array<std::uint64_t, 16> alignments{
        1, 2, 4, 8, 16, 16, 32, 64, 128, 256, 512, 1024, 2048, 2048, 2352, 4096};
    layout.alignment = draw.OneOf(alignments);
    // Log-uniform from 8 to the most: few blocks as often as many.
    const double share = static_cast<double>(draw.Below(1001)) / 1000.0;
    const double most = static_cast<double>(std::max<std::size_t>(options.mostBlocks, 8));
    // With a most of 800, a share of 0 gives 8 blocks, 0.5 gives 80 and 1 gives 800. As most is at
    // least 8, so is count.
    const auto count = static_cast<std::size_t>(8.0 * std::pow(most / 8.0, share));
    // Keeps the texts of a large layout to about 6 MiB together: 1000 blocks may have 6000 bytes
    // each, 2000 blocks 3145. From about 21000 blocks on the floor of 300 holds instead.
    const std::uint64_t mostSize = std::clamp<std::uint64_t>((6u << 20) / count, 300, 6000);
    static constexpr std::array<unsigned, 4> withoutHeaderPercents{0, 0, 10, 25};
    // One percentage for the whole layout, applied to each block below. Half of the layouts thus
    // have a size header on every block; the byte order likewise may be one for all or mixed.
    const unsigned withoutHeader = draw.OneOf(withoutHeaderPercents);
    static constexpr std::array<unsigned, 4> bigEndianPercents{0, 50, 100, 80};
    const unsigned bigEndian = draw.OneOf(bigEndianPercents);

    FillSource fill(options.fillFiles, draw);
    // A permutation of 0 to count - 1: no id occurs twice, and the order of ids says nothing about
    // the order of offsets.
    std::vector<std::uint32_t> ids(count);
    std::iota(ids.begin(), ids.end(), 0);
    std::shuffle(ids.begin(), ids.end(), draw.Engine());
    for (std::size_t b = 0; b < count; ++b) {
        // The first block has fill before it only half the time, so it may lie at the very start
        // of the data.
        if (b > 0 || draw.Chance(50)) {
            // A fifth of the gaps have no fill, and 2 % of the others get a large one of 64 to 256
            // KiB. The rest are of the order of the blocks themselves.
            const std::uint64_t length = draw.Chance(20)  ? 0
                                         : draw.Chance(2) ? draw.Between(64 << 10, 256 << 10)
                                                          : draw.Between(16, 3 * mostSize);
            if (length > 0) {
                fill.Append(data, length, layout.fills);
            }
        }
        // Has to come right before the offset is taken, as it is what aligns the block. These
        // padding zeros are not noted as fill.
        data.resize(RoundUp(data.size(), layout.alignment), 0);
        LaidBlock block;
        block.offset = data.size();
        block.sizeHeader = !draw.Chance(withoutHeader);
        block.bigEndian = draw.Chance(bigEndian);
        block.id = ids[b];
        const Bytes text =
            Samples::Make(Samples::Shape::Text, draw.Between(64, mostSize), draw.Seed());
        block.size = static_cast<std::uint32_t>(text.size());
        const LZSS::ByteArray packed =
            LZSS::Pack(text, {!block.sizeHeader, block.bigEndian, block.size}, LZSS::Parse::Greedy);
        block.packed = static_cast<std::uint32_t>(packed.size());
        data.insert(data.end(), packed.begin(), packed.end());
        // Pushed as they are laid, so a block's index also gives its rank by offset. OrderRows and
        // the DataArea base rely on that.
        layout.blocks.push_back(block);
    }
    if (draw.Chance(50)) {
        fill.Append(data, draw.Between(16, 64 << 10), layout.fills);
    }
}

// The kind of a table, drawn apart from where it lies and what it points at.
LaidTable DrawTableKind(std::uint64_t alignment, bool onlyAtTheEnd, Draw& draw) {
    // start is left to MakeRandomLayout, and so is the base of the kinds counted from the first
    // block or the table's start, as neither place is known yet.
    LaidTable table;
    static constexpr std::array<unsigned, 5> widths{2, 3, 4, 4, 4};
    table.width = draw.OneOf(widths);
    table.bigEndian = draw.Chance(50);
    table.inHeader = !onlyAtTheEnd && draw.Chance(75);

    const std::uint64_t powerOfTwo = LargestPowerOfTwoDividing(alignment);
    const bool sectorAligned =
        alignment == 512 || alignment == 2048 || alignment == 2352 || alignment == 4096;
    const unsigned unitDraw = static_cast<unsigned>(draw.Below(3));
    // A draw of 2 without a sector alignment falls through to a power of two. Alignment 2048 thus
    // gives sectors a third of the time, and 64 gives a power of two in two thirds.
    if (unitDraw == 2 && sectorAligned) {
        table.unitKind = UnitKind::Sector;
        table.unit = alignment;
    } else if (unitDraw >= 1 && powerOfTwo >= 2) {
        table.unitKind = UnitKind::PowerOfTwo;
        // Finds the exponent of powerOfTwo: for 16 the loop ends with most at 4, and the unit is
        // 2, 4, 8 or 16. Such a unit divides the alignment, so block offsets are whole numbers of
        // units.
        unsigned most = 0;
        while ((std::uint64_t{2} << most) <= powerOfTwo) {
            ++most;
        }
        table.unit = std::uint64_t{1} << draw.Between(1, most);
    }

    static constexpr std::array baseKinds{BaseKind::Zero, BaseKind::DataArea, BaseKind::Address,
                                          BaseKind::TableStart, BaseKind::Relative};
    table.baseKind = draw.OneOf(baseKinds);
    // Counted from the table's place: in the header before the blocks, in bytes.
    const bool countsFromItsPlace =
        table.baseKind == BaseKind::TableStart || table.baseKind == BaseKind::Relative;
    // A table behind the blocks would have to count backwards, and ColumnValue has no value for a
    // negative count. In the header the count is positive. It is in bytes because the table's
    // start need not be a multiple of a larger unit.
    if (countsFromItsPlace && onlyAtTheEnd) {
        table.baseKind = BaseKind::DataArea;
    } else if (countsFromItsPlace) {
        table.inHeader = true;
        table.unitKind = UnitKind::Byte;
        table.unit = 1;
    }
    if (table.baseKind == BaseKind::Address) {
        // These bases do not fit in 2 bytes, and a unit such as 2352 does not divide them, so both
        // cases count from the first block instead.
        if (table.width == 2 || (table.unit & (table.unit - 1)) != 0) {
            table.baseKind = BaseKind::DataArea;
        } else if (table.width == 3) {
            // The base is what is subtracted from an offset, so a negative one adds: the block at
            // 0x1000 is written as 0x801000. Offsets below 0x800000 still fit in 3 bytes.
            table.base = -0x800000;
        } else {
            // The LL matters: 0x80000000 alone is an unsigned 32-bit literal, and negating it
            // would give a positive number.
            table.base = draw.Chance(50) ? -0x08000000 : -0x80000000LL;
        }
    }

    // The row: the pointer alone (entries packed at their width, or padded), or among fields.
    table.columns.push_back({ColumnHolds::Pointer, table.width, 0});
    if (draw.Chance(60)) {
        // The widths are drawn as arguments, before the chance is, so a column that is left out
        // has still used up its width's draw.
        const auto add = [&](ColumnHolds holds, unsigned percent, unsigned width) {
            if (draw.Chance(percent)) {
                table.columns.push_back({holds, width, 0});
            }
        };
        const auto fieldWidth = [&] {
            return draw.Chance(50) ? 2u : 4u;
        };
        add(ColumnHolds::Id, 35, fieldWidth());
        add(ColumnHolds::Flags, 30, draw.Chance(70) ? 4u : 2u);
        add(ColumnHolds::Size, 55, fieldWidth());
        add(ColumnHolds::Packed, 50, fieldWidth());
        // ColumnValue counts an End from where the row's pointer lies if the table is Relative,
        // not from the End's own place; such tables get no End column.
        if (table.baseKind != BaseKind::Relative) {
            add(ColumnHolds::End, 25, table.width);
        }
        // With a unit of 1 this column would hold the same number as Packed.
        if (table.unit > 1) {
            add(ColumnHolds::PackedUnits, 30, 2);
        }
        // In 60 % of these rows the pointer stays first; otherwise it may land anywhere among the
        // fields.
        std::shuffle(table.columns.begin() + (draw.Chance(60) ? 1 : 0), table.columns.end(),
                     draw.Engine());
    }
    // Distances are given out after the shuffle, as they follow the final order. Columns lie side
    // by side, so some fields are not aligned to their width.
    std::uint64_t distance = 0;
    for (LaidColumn& column : table.columns) {
        column.distance = distance;
        distance += column.width;
    }
    table.stride = distance;
    // Rounding up distance + 1 adds at least one byte of padding: 6 becomes 8, and 8 becomes 12.
    // Nothing is written there, so the padding stays zero.
    if (draw.Chance(25)) {
        table.stride = RoundUp(distance + 1, 4);
    }
    static constexpr std::array orders{RowOrder::Index, RowOrder::Offset, RowOrder::Random};
    table.order = draw.OneOf(orders);
    return table;
}

// The pointer column among a row's columns.
const LaidColumn& PointerColumn(const LaidTable& table) {
    // Dereferenced without a check: DrawTableKind gives each table one pointer column, and the
    // shuffle only moves it.
    return *std::find_if(table.columns.begin(), table.columns.end(), [](const LaidColumn& column) {
        return column.holds == ColumnHolds::Pointer;
    });
}

// What a column of table holds in a row at rowStart for block.
std::optional<std::uint64_t> ColumnValue(const LaidTable& table, const LaidColumn& column,
                                         const LaidBlock& block, std::uint64_t rowStart,
                                         std::uint64_t flags) {
    const std::uint64_t pointerAt = rowStart + PointerColumn(table).distance;
    // Counts an offset from the table's base in its units, rounded up. With base 0x1000 and unit
    // 0x800, a block at 0x5000 gives 8, and an end at 0x5123 gives 9, the first unit boundary not
    // before it. The difference is signed because a base may be negative or lie past the offset.
    const auto counted = [&](std::uint64_t offset) -> std::optional<std::uint64_t> {
        const std::int64_t from = table.baseKind == BaseKind::Relative
                                      ? static_cast<std::int64_t>(pointerAt)
                                      : table.base;
        const std::int64_t value = static_cast<std::int64_t>(offset) - from;
        if (value < 0) {
            return std::nullopt;
        }
        return CeilDivide(static_cast<std::uint64_t>(value), table.unit);
    };
    std::optional<std::uint64_t> value;
    switch (column.holds) {
        case ColumnHolds::Pointer:
            value = counted(block.offset);
            break;
        case ColumnHolds::Id:
            value = block.id;
            break;
        case ColumnHolds::Flags:
            value = flags;
            break;
        case ColumnHolds::Size:
            value = block.size;
            break;
        case ColumnHolds::Packed:
            value = block.packed;
            break;
        case ColumnHolds::End:
            value = counted(block.offset + block.packed);
            break;
        case ColumnHolds::PackedUnits:
            value = CeilDivide(block.packed, table.unit);
            break;
    }
    if (column.holds == ColumnHolds::Flags) {
        return value;  // cut to its width
    }
    // A value that does not fit has no entry: 0x10000 in 2 bytes leaves 1 after the shift. The
    // test of the width comes first because shifting 64 bits by 64 is undefined.
    if (value && column.width < 8 && *value >> (8 * column.width) != 0) {
        return std::nullopt;
    }
    return value;
}

// The blocks whose every column fits in a row of table at rowStart (a conservative place for the
// relative counts: the table's start), in the table's row order.
std::vector<std::size_t> FittingRows(const LaidTable& table, const std::vector<LaidBlock>& blocks,
                                     const std::vector<std::size_t>& wanted) {
    std::vector<std::size_t> rows;
    for (const std::size_t b : wanted) {
        // One column that does not fit drops the block from the table. For Relative tables later
        // rows lie nearer to the blocks and count less, so what fits at the table's start fits in
        // any row. The flags passed as 0 play no part, since flags are not checked.
        bool fits = true;
        for (const LaidColumn& column : table.columns) {
            fits = fits && ColumnValue(table, column, blocks[b], table.start, 0).has_value();
        }
        if (fits) {
            rows.push_back(b);
        }
    }
    return rows;
}

// Sorting the indices sorts by offset, as the blocks are stored in that order. Ids are distinct,
// so the order by id has no ties.
void OrderRows(const LaidTable& table, const std::vector<LaidBlock>& blocks,
               std::vector<std::size_t>& rows, Draw& draw) {
    switch (table.order) {
        case RowOrder::Index:
            std::sort(rows.begin(), rows.end(),
                      [&](std::size_t a, std::size_t b) { return blocks[a].id < blocks[b].id; });
            break;
        case RowOrder::Offset:
            std::sort(rows.begin(), rows.end());
            break;
        case RowOrder::Random:
            std::shuffle(rows.begin(), rows.end(), draw.Engine());
            break;
    }
}

}  // namespace

// Values depend on where the blocks lie, and the blocks lie behind a header that holds tables. The
// header is therefore sized from row counts and strides alone; only then are offsets moved, bases
// set and rows chosen.
RandomLayout MakeRandomLayout(const RandomLayoutOptions& options) {
    Draw draw(options.seed);
    RandomLayout layout;
    layout.seed = options.seed;
    Bytes data;
    LayBlocks(layout, options, draw, data);
    const std::size_t count = layout.blocks.size();

    // The tables as drawn, each with the blocks it was drawn to point at.
    static constexpr std::array<std::size_t, 7> tableCounts{1, 1, 2, 2, 2, 3, 4};
    const std::size_t tableCount = draw.OneOf(tableCounts);
    std::vector<LaidTable> drawn;
    std::vector<std::vector<std::size_t>> wanted;
    for (std::size_t t = 0; t < tableCount; ++t) {
        drawn.push_back(DrawTableKind(layout.alignment, false, draw));
        std::vector<std::size_t> blocks(count);
        std::iota(blocks.begin(), blocks.end(), 0);
        // The first table wants each block. Half of the others want a random subset of at least 8,
        // sorted back into offset order so that only OrderRows decides the order of the rows.
        if (t > 0 && draw.Chance(50)) {
            std::shuffle(blocks.begin(), blocks.end(), draw.Engine());
            blocks.resize(draw.Between(std::min<std::size_t>(8, count), count));
            std::sort(blocks.begin(), blocks.end());
        }
        wanted.push_back(std::move(blocks));
    }
    // The header: 16 bytes of its own, then each table in it, room for every row drawn.
    std::uint64_t headerEnd = 16;
    for (std::size_t t = 0; t < tableCount; ++t) {
        // Rows of a multiple of 4 bytes start at a multiple of 4; others do so half the time and
        // else start at any byte. From 16, a table of 100 rows of 8 bytes takes 16 to 816, and
        // with 16 bytes of gap the header ends at 832.
        if (drawn[t].inHeader) {
            drawn[t].start =
                RoundUp(headerEnd, drawn[t].stride % 4 == 0 || draw.Chance(50) ? 4 : 1);
            headerEnd = drawn[t].start + wanted[t].size() * drawn[t].stride + 16;
        }
    }
    // A multiple of the alignment, so the blocks stay aligned when their offsets are moved by it.
    // Fill ranges move by the same amount.
    const std::uint64_t dataStart = RoundUp(headerEnd, layout.alignment);
    for (LaidBlock& block : layout.blocks) {
        block.offset += dataStart;
    }
    for (FillRange& range : layout.fills) {
        range.start += dataStart;
        range.end += dataStart;
    }
    std::uint64_t tailEnd = RoundUp(dataStart + data.size(), 16);

    for (std::size_t t = 0; t < tableCount; ++t) {
        LaidTable table = drawn[t];
        // Only now are the places final: the first block's offset includes dataStart, and the
        // header loop has set start for TableStart tables, which all lie in the header.
        if (table.baseKind == BaseKind::DataArea) {
            table.base = static_cast<std::int64_t>(layout.blocks.front().offset);
        } else if (table.baseKind == BaseKind::TableStart) {
            table.base = static_cast<std::int64_t>(table.start);
        }
        // start is set ahead of FittingRows, which counts from it, and moves along as earlier
        // tables are kept at the end.
        if (!table.inHeader) {
            table.start = tailEnd;
        }
        std::vector<std::size_t> rows = FittingRows(table, layout.blocks, wanted[t]);
        // Too few blocks fit (2-byte entries counted in bytes over a large image): the table is
        // drawn again, at the image's end.
        for (int again = 0; rows.size() < std::min<std::size_t>(8, count) && again < 20; ++again) {
            // Replaces the table whole. The new kind never counts from its own place, so DataArea
            // is the one base left to set. Room kept for it in the header stays zero.
            table = DrawTableKind(layout.alignment, true, draw);
            table.start = tailEnd;
            if (table.baseKind == BaseKind::DataArea) {
                table.base = static_cast<std::int64_t>(layout.blocks.front().offset);
            }
            rows = FittingRows(table, layout.blocks, wanted[t]);
        }
        // Still too few rows after 20 more tries: the table is left out, so a layout can have
        // fewer tables than were drawn.
        if (rows.size() < std::min<std::size_t>(8, count)) {
            continue;
        }
        OrderRows(table, layout.blocks, rows, draw);
        table.rows = std::move(rows);
        // Only a table that was kept moves the end. 10 rows of 6 bytes at 0x10000 end at 0x1003C;
        // with the gap of 16, rounded up, the next may start at 0x10050.
        if (!table.inHeader) {
            tailEnd = RoundUp(table.start + table.rows.size() * table.stride + 16, 16);
        }
        layout.tables.push_back(std::move(table));
    }

    // Zeros for the header, then the data, then zeros up to tailEnd, so each table row written
    // below has its place. What no row covers stays zero.
    layout.bytes.assign(dataStart, 0);
    layout.bytes.insert(layout.bytes.end(), data.begin(), data.end());
    layout.bytes.resize(tailEnd, 0);
    Put(layout.bytes, 0, 0x4B4F5256, 4, true);  // the image's own magic, pointing at nothing

    // Indices are those of layout.tables, which skips the tables left out, and not those of drawn.
    for (std::size_t t = 0; t < layout.tables.size(); ++t) {
        const LaidTable& table = layout.tables[t];
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            const std::size_t b = table.rows[r];
            const std::uint64_t rowStart = table.start + r * table.stride;
            const std::uint64_t flags = (std::uint64_t{draw.Seed()} << 32) | draw.Seed();
            for (const LaidColumn& column : table.columns) {
                const std::uint64_t at = rowStart + column.distance;
                // Computed at the row's real place, which matters for Relative tables. FittingRows
                // kept just the blocks whose values fit, so the 0 is a fallback that kept rows do
                // not need.
                const auto value = ColumnValue(table, column, layout.blocks[b], rowStart, flags);
                const bool order = table.bigEndian;
                Put(layout.bytes, at, value.value_or(0), column.width, order);
                if (column.holds == ColumnHolds::Pointer) {
                    layout.pointers.push_back({at, column.width, order, table.base, table.unit,
                                               table.baseKind == BaseKind::Relative, b, t});
                } else if (column.holds != ColumnHolds::Id && column.holds != ColumnHolds::Flags) {
                    layout.fields.push_back({at, column.width, order, column.holds, b, t});
                }
            }
        }
    }
    return layout;
}

// Picks at most most paths of regular files on this machine, spread over several folders. The
// result depends on what is installed, so layouts filled from it differ between machines even with
// the same seed.
std::vector<std::string> MachineFillFiles(std::size_t most) {
    struct Root {
        const char* folder;
        std::array<std::string_view, 4> endings;  // any name when the first is empty
    };
    static constexpr std::array<Root, 6> roots{{
        {"/usr/lib/x86_64-linux-gnu", {".so", ".a", ".so.", ""}},
        {"/usr/bin", {"", "", "", ""}},
        {"/usr/share/fonts", {".ttf", ".otf", ".pfb", ".pcf.gz"}},
        {"/usr/share/icons", {".png", ".jpg", ".svg", ".xpm"}},
        {"/usr/share/pixmaps", {".png", ".jpg", ".xpm", ".svg"}},
        {"/usr/share/doc", {".png", ".jpg", ".gif", ".gz"}},
    }};
    std::vector<std::string> chosen;
    for (const Root& root : roots) {
        std::vector<std::string> found;
        std::error_code error;
        std::filesystem::recursive_directory_iterator walk(
            root.folder, std::filesystem::directory_options::skip_permission_denied, error);
        // A folder that does not exist sets error and is passed over. An error during the walk
        // ends it for this root, and what was found so far is kept.
        for (; !error && walk != std::filesystem::recursive_directory_iterator();
             walk.increment(error)) {
            if (found.size() >= 20000) {
                break;
            }
            std::error_code statError;
            // Does not follow links, so a library reached through several link names is taken
            // once, under its real file.
            const auto status = walk->symlink_status(statError);
            if (statError || !std::filesystem::is_regular_file(status)) {
                continue;
            }
            const std::string name = walk->path().string();
            const bool anyName = root.endings.front().empty();
            const bool named =
                std::any_of(root.endings.begin(), root.endings.end(), [&](std::string_view ending) {
                    // An empty ending is contained in any name and would let everything through,
                    // so those that pad out a shorter list are skipped. Others may occur anywhere
                    // in the path: libz.so.1 passes by .so.
                    return !ending.empty() &&
                           (name.ends_with(ending) || name.find(ending) != std::string::npos);
                });
            const auto size = walk->file_size(statError);
            // Between 4 KiB and 8 MiB. statError is tested too, since the size means nothing if
            // asking for it failed.
            if ((anyName || named) && !statError && size >= 4096 && size <= (8u << 20)) {
                found.push_back(name);
            }
        }
        // The walk's order is unspecified; sorted, the same files give the same choice.
        std::sort(found.begin(), found.end());
        // Takes files at even steps through the list instead of its first ones. With most at 60 a
        // share is 11, so of 1000 files every 90th is taken. With fewer files than a share the
        // step is 1 and all are tried.
        const std::size_t share = most / roots.size() + 1;
        const std::size_t step = std::max<std::size_t>(1, found.size() / share);
        for (std::size_t i = 0; i < found.size() && chosen.size() < most; i += step) {
            // Opened just to see that it can be read. One that cannot is skipped without a
            // replacement, so fewer than most may come back.
            std::ifstream readable(found[i], std::ios::binary);
            if (readable) {
                chosen.push_back(found[i]);
            }
        }
    }
    return chosen;
}

}  // namespace TestSupport
