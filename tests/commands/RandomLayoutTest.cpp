// Fails when a random layout's truth is wrong (a laid pointer or field that does not hold what it
// is said to, a block that is not where it is said to be, fill over a block or a table), or when
// extract --pointers over random layouts crashes or records a pointer whose bytes do not hold its
// block's offset as the pointer counts it.
#include "commands/image/ImageValues.h"
#include "korvane/Inspect.h"
#include "tests/support/LayoutScore.h"
#include "tests/support/RandomLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace TestSupport;

// The fill of the machine's files, or generated fill where it has none.
const std::vector<std::string>& FillFiles() {
    static const std::vector<std::string> files = MachineFillFiles(60);
    return files;
}

std::uint64_t ExpectedField(const LaidField& field, const LaidTable& table, const LaidBlock& block,
                            std::uint64_t pointerAt) {
    switch (field.holds) {
        case ColumnHolds::Size:
            return block.size;
        case ColumnHolds::Packed:
            return block.packed;
        case ColumnHolds::PackedUnits:
            return (block.packed + table.unit - 1) / table.unit;
        case ColumnHolds::End: {
            const std::uint64_t end = block.offset + block.packed;
            const std::uint64_t counted = table.baseKind == BaseKind::Relative
                                              ? end - pointerAt
                                              : *Commands::OffsetLessBase(end, table.base);
            return (counted + table.unit - 1) / table.unit;
        }
        default:
            return 0;
    }
}

TEST(RandomLayout, HoldsWhatItSaysItLaid) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RandomLayout layout = MakeRandomLayout({seed, FillFiles(), 400});
        ASSERT_FALSE(layout.tables.empty());
        for (const LaidBlock& block : layout.blocks) {
            ASSERT_EQ(block.offset % layout.alignment, 0u);
            const LZSS::BlockReport report = LZSS::InspectBlock(
                std::span(layout.bytes).subspan(block.offset),
                {!block.sizeHeader, block.bigEndian, block.sizeHeader ? 0 : block.size});
            ASSERT_EQ(report.fault, LZSS::BlockFault::None) << "block at " << block.offset;
            ASSERT_EQ(report.packedLength, block.packed);
            for (const FillRange& fill : layout.fills) {
                ASSERT_TRUE(fill.end <= block.offset || block.offset + block.packed <= fill.start);
            }
        }
        std::vector<std::uint64_t> pointerAt(layout.tables.size());
        for (const LaidPointer& pointer : layout.pointers) {
            const std::uint64_t value = Commands::ValueInImage(layout.bytes, pointer.offset,
                                                               pointer.width, pointer.bigEndian);
            const std::int64_t base =
                pointer.relative ? static_cast<std::int64_t>(pointer.offset) : pointer.base;
            ASSERT_EQ(Commands::OffsetHeldBy(value, pointer.unit, base),
                      layout.blocks[pointer.block].offset)
                << "pointer at " << pointer.offset;
        }
        for (const LaidField& field : layout.fields) {
            const LaidTable& table = layout.tables[field.table];
            // The row's pointer: the one of the same table and block.
            const auto pointer = std::find_if(
                layout.pointers.begin(), layout.pointers.end(), [&](const LaidPointer& laid) {
                    return laid.table == field.table && laid.block == field.block;
                });
            ASSERT_NE(pointer, layout.pointers.end());
            EXPECT_EQ(
                Commands::ValueInImage(layout.bytes, field.offset, field.width, field.bigEndian),
                ExpectedField(field, table, layout.blocks[field.block], pointer->offset))
                << Name(field.holds) << " at " << field.offset;
        }
    }
}

// What holds today and must keep holding as the finder grows: it runs to its end on every kind
// of layout, and every pointer it records holds its block's offset. How many it finds, and how
// many false records it makes, the recall benchmark measures.
TEST(RandomLayout, ExtractWithPointersRecordsOnlyPointersThatHoldTheirBlock) {
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RandomLayout layout = MakeRandomLayout({seed, FillFiles(), 400});
        const LayoutScore score = Score(layout, ExtractWithPointers(layout));
        EXPECT_EQ(score.wrongValues, 0u);
    }
}

}  // namespace
