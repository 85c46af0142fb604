// The finder's step from runs to tables: each table read again once its run is known, its
// entries, the fields its rows hold, and the entries that point at no block of the manifest, read
// as blocks without size header.
#include "commands/pointers/FinderSteps.h"

#include "codec/NoHeaderSizes.h"
#include "commands/common/Sentences.h"
#include "commands/image/BlockAt.h"
#include "korvane/Inspect.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>

namespace Commands::PointerFinding {

namespace {

// The bytes around a table's entries, read again once the table is known.
struct RowBytes {
    std::uint64_t at = 0;
    LZSS::ByteArray bytes;

    // The value of width bytes at offset in the image, when the bytes read hold it.
    std::optional<std::uint64_t> Value(std::int64_t offset, unsigned width, bool bigEndian) const {
        if (offset < static_cast<std::int64_t>(at) ||
            static_cast<std::uint64_t>(offset) + width > at + bytes.size()) {
            return std::nullopt;
        }
        return ValueInImage(bytes,
                            static_cast<std::size_t>(static_cast<std::uint64_t>(offset) - at),
                            width, bigEndian);
    }
};

// What a column of a table's rows may record of each row's block: its size or packed length in
// bytes or, for a table counted in units, in the table's unit (rounded up); or its end, from the
// table's base and in its unit, as its pointer counts.
std::vector<FieldColumn> ColumnMeanings(const PointerTable& table) {
    std::vector<FieldColumn> meanings;
    for (const FieldHolds holds : {FieldHolds::Size, FieldHolds::Packed}) {
        meanings.push_back({0, 0, false, holds, 0, 1});
        if (table.unit != 1) {
            meanings.push_back({0, 0, false, holds, 0, table.unit});
        }
    }
    meanings.push_back({0, 0, false, FieldHolds::End, table.base, table.unit});
    return meanings;
}

// The field of one width at one distance from the pointer that holds what it records of each
// pointing row's block, in either byte order, if there is one.
std::optional<FieldColumn> ColumnAt(const PointerTable& table,
                                    const std::vector<const TableEntry*>& pointing,
                                    const RowBytes& rows, const Manifest& manifest,
                                    std::int64_t distance, unsigned width) {
    for (const bool bigEndian : {false, true}) {
        for (FieldColumn column : ColumnMeanings(table)) {
            column.distance = distance;
            column.width = width;
            column.bigEndian = bigEndian;
            const bool everyRow =
                std::all_of(pointing.begin(), pointing.end(), [&](const TableEntry* entry) {
                    const std::optional<std::uint64_t> held =
                        manifest.blocks[*entry->block].Held(column.At(entry->offset));
                    return held && rows.Value(static_cast<std::int64_t>(entry->offset) + distance,
                                              width, bigEndian) == held;
                });
            // A column of one value (a count of 1 sector, a flag) says nothing of what it holds.
            const bool varies =
                std::any_of(pointing.begin(), pointing.end(), [&](const TableEntry* entry) {
                    return manifest.blocks[*entry->block].Held(column.At(entry->offset)) !=
                           manifest.blocks[*pointing.front()->block].Held(
                               column.At(pointing.front()->offset));
                });
            if (everyRow && varies) {
                return column;
            }
        }
    }
    return std::nullopt;
}

// The fields at one distance from the pointer that hold each row's block's size or packed
// length in every row that points at a block; the widest first, none overlapping the pointer,
// another field or the next row.
std::vector<FieldColumn> FieldColumns(const PointerTable& table, const RowBytes& rows,
                                      const Manifest& manifest) {
    std::vector<const TableEntry*> pointing;
    for (const TableEntry& entry : table.entries) {
        if (entry.block) {
            pointing.push_back(&entry);
        }
    }
    std::vector<FieldColumn> columns;
    if (pointing.size() < 2) {
        return columns;
    }
    const auto stride = static_cast<std::int64_t>(table.stride);
    const auto pointerWidth = static_cast<std::int64_t>(table.width);
    for (unsigned width = 4; width >= 2; --width) {
        for (std::int64_t distance = 1 - stride; distance < stride; ++distance) {
            const std::int64_t end = distance + static_cast<std::int64_t>(width);
            const bool clear = end <= 0 || distance >= pointerWidth;
            if (!clear ||
                std::max(end, pointerWidth) - std::min<std::int64_t>(distance, 0) > stride) {
                continue;
            }
            const bool taken = std::any_of(columns.begin(), columns.end(), [&](const auto& c) {
                return distance < c.distance + static_cast<std::int64_t>(c.width) &&
                       c.distance < end;
            });
            if (taken) {
                continue;
            }
            if (auto column = ColumnAt(table, pointing, rows, manifest, distance, width)) {
                columns.push_back(*column);
            }
        }
    }
    std::sort(columns.begin(), columns.end(),
              [](const FieldColumn& a, const FieldColumn& b) { return a.distance < b.distance; });
    return columns;
}

// What the row of the entry at entry records, in bytes, in a field holding holds (a size or a
// packed length), if it has one.
std::optional<std::uint64_t> ColumnValue(const PointerTable& table, const RowBytes& rows,
                                         std::uint64_t entry, FieldHolds holds) {
    for (const FieldColumn& column : table.fields) {
        if (column.holds == holds && column.unit == 1) {
            return rows.Value(static_cast<std::int64_t>(entry) + column.distance, column.width,
                              column.bigEndian);
        }
    }
    return std::nullopt;
}

// The block without size header at an offset, read with a size in both byte orders.
struct UnlistedReading {
    std::vector<bool> orders;  // those in which it is well formed
    std::optional<std::uint32_t> packedLength;
};

UnlistedReading ReadUnlisted(ImageSource& image, std::uint64_t offset, std::uint64_t size) {
    UnlistedReading reading;
    if (size > LZSS::MaxUnpackedSize) {
        return reading;
    }
    const LZSS::ByteArray bytes = image.ReadAt(offset, BlockReach);
    for (const bool bigEndian : {true, false}) {
        const LZSS::BlockReport report =
            LZSS::InspectBlock(bytes, {true, bigEndian, static_cast<std::uint32_t>(size)});
        if (report.WellFormed()) {
            reading.orders.push_back(bigEndian);
            reading.packedLength = report.packedLength;
        }
    }
    if (reading.orders.size() != 1) {
        reading.packedLength.reset();
    }
    return reading;
}

// An unlisted entry whose row records no size: the sizes at which a block without size header
// is well formed there, in either byte order (and of the packed length the row records, if it
// records one). Taken when there is one only.
void ReadAtEverySize(ImageSource& image, UnlistedTarget& target) {
    const LZSS::ByteArray bytes = image.ReadAt(target.offset, BlockReach);
    std::vector<std::pair<bool, LZSS::NoHeaderSize>> found;
    for (const bool bigEndian : {true, false}) {
        for (const LZSS::NoHeaderSize& size : LZSS::NoHeaderSizes(bytes, bigEndian)) {
            if (!target.recordedPacked || *target.recordedPacked == size.packedLength) {
                found.emplace_back(bigEndian, size);
            }
        }
    }
    for (const auto& [bigEndian, size] : found) {
        target.wellFormedSizes.push_back(size.unpackedSize);
    }
    if (found.size() == 1) {
        target.size = found.front().second.unpackedSize;
        target.packedLength = found.front().second.packedLength;
        target.wellFormedOrders = {found.front().first};
        return;
    }
    if (found.empty()) {
        target.verdict =
            "its row records no size, and no block without size header there is "
            "well formed at any size";
        return;
    }
    std::string sizes;
    for (std::size_t i = 0; i < found.size() && i < 8; ++i) {
        sizes += (i == 0 ? "" : ", ") + std::to_string(found[i].second.unpackedSize) +
                 (found[i].first ? " (big-endian)" : " (little-endian)");
    }
    target.verdict =
        "its row records no size, and a block without size header there is well "
        "formed at " +
        std::to_string(found.size()) + " sizes: " + sizes + (found.size() > 8 ? ", ..." : "");
}

// Reads the tables that runs are, with the rows around them.
class TableFinder {
public:
    TableFinder(const Manifest& manifest, ImageSource& image, const Rooms& rooms);

    // The table a run is, with its rows read again: the entries from its first hit to its last,
    // and past either end while the rows point at well-formed blocks without size header.
    PointerTable Table(const Run& run, const Kind& kind, const Reading& reading,
                       std::size_t needed);

    // The rows read for the last table.
    const RowBytes& Rows() const { return rows_; }

private:
    void Narrow(PointerTable& table, std::uint64_t& first, std::uint64_t rows) const;
    std::optional<TableEntry> Entry(const PointerTable& table, std::uint64_t offset) const;
    std::optional<TableEntry> Beyond(const PointerTable& table, std::uint64_t offset);
    void Extend(PointerTable& table);

    const Manifest& manifest_;
    ImageSource& image_;
    const Rooms& rooms_;
    std::map<std::uint64_t, std::size_t> blockAt_;
    RowBytes rows_;
};

}  // namespace

TableFinder::TableFinder(const Manifest& manifest, ImageSource& image, const Rooms& rooms)
    : manifest_(manifest), image_(image), rooms_(rooms) {
    for (std::size_t b = 0; b < manifest.blocks.size(); ++b) {
        blockAt_.emplace(manifest.blocks[b].offset, b);
    }
}

PointerTable TableFinder::Table(const Run& run, const Kind& kind, const Reading& reading,
                                std::size_t needed) {
    PointerTable table;
    table.stride = run.stride;
    table.width = kind.width;
    table.bigEndian = kind.bigEndian;
    table.base = reading.base;
    table.unit = reading.unit;
    table.needed = needed;
    const std::uint64_t margin = (MostRowsBeyond + 1) * run.stride;
    rows_.at = run.first >= margin ? run.first - margin : 0;
    const std::uint64_t end = run.first + (run.rows - 1) * run.stride + margin + run.stride;
    rows_.bytes = image_.ReadAt(rows_.at, static_cast<std::size_t>(end - rows_.at));
    std::uint64_t first = run.first;
    Narrow(table, first, run.rows);
    for (std::uint64_t r = 0; r < run.rows; ++r) {
        table.entries.push_back(Entry(table, first + r * run.stride)
                                    .value_or(TableEntry{first + r * run.stride, 0, std::nullopt}));
    }
    table.fields = FieldColumns(table, rows_, manifest_);
    Extend(table);
    table.insideBlock = std::any_of(table.entries.begin(), table.entries.end(), [&](auto& e) {
        return rooms_.Overlapping(e.offset, e.offset + table.width).has_value();
    });
    return table;
}

// Entries that are not aligned to their width, but whose high bytes are zero in every row,
// are narrower entries that are: a 2-byte entry after two zero bytes is read as one.
void TableFinder::Narrow(PointerTable& table, std::uint64_t& first, std::uint64_t rows) const {
    if (first % table.width == 0) {
        return;
    }
    for (unsigned narrower = table.width - 1; narrower >= 2; --narrower) {
        const unsigned dropped = table.width - narrower;
        const std::uint64_t start = table.bigEndian ? first + dropped : first;
        if (start % narrower != 0 || table.stride % narrower != 0) {
            continue;
        }
        bool zero = true;
        for (std::uint64_t r = 0; r < rows && zero; ++r) {
            const std::uint64_t high = table.bigEndian ? first : first + narrower;
            zero = rows_.Value(static_cast<std::int64_t>(high + r * table.stride), dropped,
                               false) == 0u;
        }
        if (zero) {
            table.width = narrower;
            first = start;
            return;
        }
    }
}

std::optional<TableEntry> TableFinder::Entry(const PointerTable& table,
                                             std::uint64_t offset) const {
    const auto value = rows_.Value(static_cast<std::int64_t>(offset), table.width, table.bigEndian);
    if (!value) {
        return std::nullopt;
    }
    const auto target = Target(*value, table.base, table.unit, image_.Size());
    if (!target) {
        return std::nullopt;
    }
    const auto block = blockAt_.find(*target);
    return TableEntry{
        offset, *target,
        block == blockAt_.end() ? std::nullopt : std::optional<std::size_t>(block->second)};
}

// Whether the row at offset continues the table past its hits: it points at no listed
// block, but at a block without size header well formed at the size the row records.
std::optional<TableEntry> TableFinder::Beyond(const PointerTable& table, std::uint64_t offset) {
    const std::optional<TableEntry> entry = Entry(table, offset);
    if (!entry || entry->block || rooms_.Overlapping(entry->target, entry->target + 1)) {
        return std::nullopt;
    }
    const auto size = ColumnValue(table, rows_, offset, FieldHolds::Size);
    if (!size || ReadUnlisted(image_, entry->target, *size).orders.empty()) {
        return std::nullopt;
    }
    return entry;
}

void TableFinder::Extend(PointerTable& table) {
    for (std::uint64_t r = 1; r <= MostRowsBeyond; ++r) {
        const std::uint64_t offset = table.entries.back().offset + table.stride;
        const auto entry = Beyond(table, offset);
        if (!entry) {
            break;
        }
        table.entries.push_back(*entry);
    }
    for (std::uint64_t r = 1; r <= MostRowsBeyond && table.Start() >= table.stride; ++r) {
        const auto entry = Beyond(table, table.Start() - table.stride);
        if (!entry) {
            break;
        }
        table.entries.insert(table.entries.begin(), *entry);
    }
}

namespace {

// The unlisted entries of a table (its index among the findings' tables): each read as a block
// without size header at its row's size.
void CheckUnlisted(const PointerTable& table, std::size_t index, const RowBytes& rows,
                   const Rooms& rooms, const Manifest& manifest, ImageSource& image,
                   std::vector<UnlistedTarget>& unlisted) {
    for (std::size_t e = 0; e < table.entries.size(); ++e) {
        const TableEntry& entry = table.entries[e];
        if (entry.block) {
            continue;
        }
        UnlistedTarget target;
        target.table = index;
        target.entry = e;
        target.offset = entry.target;
        const auto size = ColumnValue(table, rows, entry.offset, FieldHolds::Size);
        const auto packed = ColumnValue(table, rows, entry.offset, FieldHolds::Packed);
        if (size && *size <= LZSS::MaxUnpackedSize) {
            target.recordedSize = static_cast<std::uint32_t>(*size);
        }
        if (packed && *packed <= LZSS::MaxPackedLength) {
            target.recordedPacked = static_cast<std::uint32_t>(*packed);
        }
        const auto inside = rooms.Overlapping(entry.target, entry.target + 1);
        if (entry.offset + table.width > image.Size() || entry.target == 0) {
            target.verdict = "it points at no place inside the image";
        } else if (inside) {
            target.verdict = "it points inside the bytes of " +
                             BlockName(*inside, manifest.blocks[*inside].offset);
        } else if (!target.recordedSize) {
            ReadAtEverySize(image, target);
        } else {
            target.size = target.recordedSize;
            const UnlistedReading reading = ReadUnlisted(image, entry.target, *target.recordedSize);
            target.wellFormedOrders = reading.orders;
            target.packedLength = reading.packedLength;
            if (reading.orders.empty()) {
                target.verdict = "no block without size header there is well formed at the size " +
                                 std::to_string(*target.recordedSize) + " its row records";
            } else if (reading.orders.size() > 1) {
                target.verdict = "a block without size header there is well formed at the size " +
                                 std::to_string(*target.recordedSize) +
                                 " in both byte orders, which cannot be told apart";
            } else if (target.recordedPacked && *target.recordedPacked != *reading.packedLength) {
                target.verdict = "the block there is " + ByteCount(*reading.packedLength) +
                                 " long, but its row records " +
                                 std::to_string(*target.recordedPacked);
            }
        }
        unlisted.push_back(std::move(target));
    }
}

// Whether the row of table whose entry lies at offset holds, in each of the table's fields, what
// that field holds for target: a row past a table is its own only if its fields agree.
bool FieldsAgree(const PointerTable& table, ImageSource& image, std::uint64_t offset,
                 const UnlistedTarget& target) {
    for (const FieldColumn& column : table.fields) {
        const auto at = static_cast<std::int64_t>(offset) + column.distance;
        if (at < 0 || !target.size || !target.packedLength) {
            return false;
        }
        const std::optional<std::uint64_t> wanted =
            HeldValue(column.holds, column.base, column.unit, target.offset, *target.size,
                      *target.packedLength);
        if (!wanted) {
            return false;
        }
        const LZSS::ByteArray bytes = image.ReadAt(static_cast<std::uint64_t>(at), column.width);
        if (bytes.size() < column.width ||
            ValueInImage(bytes, 0, column.width, column.bigEndian) != *wanted) {
            return false;
        }
    }
    return true;
}

// Adds to each table the end entries that point at a block another table's row has found.
// A table whose rows record no size cannot tell a block without size header at its ends from
// noise; once another table's row has found that block, an end entry pointing at it belongs to
// the table too. Such entries are added, read at the size the other row records, when their
// row's fields hold that block's values and the table points at it nowhere else: padding after
// a table reads as one value again and again, and its fields as zeros.
void ExtendToResolvedBlocks(PointerFindings& findings, ImageSource& image) {
    std::map<std::uint64_t, const UnlistedTarget*> resolved;
    for (const UnlistedTarget& target : findings.unlisted) {
        if (target.verdict.empty() && findings.tables[target.table].doubt.empty()) {
            resolved.emplace(target.offset, &target);
        }
    }
    std::vector<UnlistedTarget> added;
    for (std::size_t t = 0; t < findings.tables.size(); ++t) {
        PointerTable& table = findings.tables[t];
        const auto pointsAtResolved = [&](std::uint64_t offset) -> std::optional<std::uint64_t> {
            const LZSS::ByteArray bytes = image.ReadAt(offset, table.width);
            if (bytes.size() < table.width) {
                return std::nullopt;
            }
            const auto target = Target(ValueInImage(bytes, 0, table.width, table.bigEndian),
                                       table.base, table.unit, image.Size());
            if (!target || !resolved.contains(*target) ||
                !FieldsAgree(table, image, offset, *resolved.at(*target))) {
                return std::nullopt;
            }
            const bool pointedAt =
                std::any_of(table.entries.begin(), table.entries.end(),
                            [&](const TableEntry& entry) { return entry.target == *target; });
            return pointedAt ? std::nullopt : target;
        };
        for (bool atEnd : {true, false}) {
            for (std::uint64_t r = 0; r < MostRowsBeyond; ++r) {
                if (!atEnd && table.Start() < table.stride) {
                    break;
                }
                const std::uint64_t offset = atEnd ? table.entries.back().offset + table.stride
                                                   : table.Start() - table.stride;
                const auto target = pointsAtResolved(offset);
                if (!target) {
                    break;
                }
                const TableEntry entry{offset, *target, std::nullopt};
                if (atEnd) {
                    table.entries.push_back(entry);
                } else {
                    // An entry before the first: the indexes of the table's others move on.
                    table.entries.insert(table.entries.begin(), entry);
                    for (auto* list : {&added, &findings.unlisted}) {
                        for (UnlistedTarget& earlier : *list) {
                            earlier.entry += earlier.table == t ? 1 : 0;
                        }
                    }
                }
                UnlistedTarget extended = *resolved.at(*target);
                extended.table = t;
                extended.entry = atEnd ? table.entries.size() - 1 : 0;
                extended.verdict =
                    "another table's row records its size " + std::to_string(*extended.size);
                extended.recordedPacked.reset();
                added.push_back(std::move(extended));
            }
        }
    }
    findings.unlisted.insert(findings.unlisted.end(), added.begin(), added.end());
}

// The most entries of a table, 1 in StrayShare, that may point into the image at no block: a
// table points at blocks, listed or found, where an array of small values that happen to be
// sector numbers points between and past them as often as at them.
constexpr std::size_t StrayShare = 8;

// An entry pointing inside a listed block's bytes counts as this many: no table of the blocks
// points into the middle of one.
constexpr std::size_t InsideWeight = 4;

// Why a table is no table of the blocks, from its entries that point at no listed block (its
// unlisted, as CheckUnlisted read them, and rooms): too many of them point into the image (past
// its first byte, where zeros point) at no block well formed there; or "".
std::string StrayEntries(const PointerTable& table, std::span<const UnlistedTarget> unlisted,
                         const Rooms& rooms) {
    std::size_t strays = 0;
    std::size_t weighed = 0;
    for (const UnlistedTarget& target : unlisted) {
        if (!target.verdict.empty() && target.offset != 0) {
            ++strays;
            weighed += rooms.Overlapping(target.offset, target.offset + 1) ? InsideWeight : 1;
        }
    }
    if (weighed * StrayShare <= table.entries.size()) {
        return "";
    }
    return std::to_string(strays) + " of its " + std::to_string(table.entries.size()) +
           " entries point into the image at no block, as values that only happen to meet "
           "blocks do";
}

// Why a table's entries are those of another table read a byte off, or "": entries off their
// width's alignment at a stride that keeps it, whose lowest byte is 0 in every row that points
// at a block, are an aligned table counted in a unit of 256 or more, read with the byte before
// (or after) each entry; rewriting them would write into that byte.
std::string ShiftedEntries(const PointerTable& table, const RowBytes& rows) {
    if (table.stride % table.width != 0 || table.Start() % table.width == 0) {
        return "";
    }
    for (const TableEntry& entry : table.entries) {
        if (!entry.block) {
            continue;
        }
        const std::uint64_t lowest =
            table.bigEndian ? entry.offset + table.width - 1 : entry.offset;
        if (rows.Value(static_cast<std::int64_t>(lowest), 1, false) != 0u) {
            return "";
        }
    }
    return "its entries lie off their width's alignment, each with its lowest byte 0, "
           "as an aligned table counted in a unit not tried reads (--unit)";
}

// Drops each table whose entries share bytes with another table's fields: a column of ends,
// where each row's end is the next block's start, reads as pointers to the next blocks. The
// remaining tables and their unlisted entries are numbered again.
void DropFieldsReadAsEntries(PointerFindings& findings, std::vector<std::size_t>& tableReadings) {
    std::set<std::uint64_t> fieldBytes;
    for (const PointerTable& table : findings.tables) {
        for (const TableEntry& entry : table.entries) {
            for (const FieldColumn& column : table.fields) {
                const BlockField field = column.At(entry.offset);
                for (unsigned k = 0; k < field.width; ++k) {
                    fieldBytes.insert(field.offset + k);
                }
            }
        }
    }
    std::vector<std::optional<std::size_t>> renumbered(findings.tables.size());
    std::vector<PointerTable> kept;
    std::vector<std::size_t> keptReadings;
    for (std::size_t t = 0; t < findings.tables.size(); ++t) {
        const PointerTable& table = findings.tables[t];
        const bool readsFields =
            std::any_of(table.entries.begin(), table.entries.end(), [&](const TableEntry& e) {
                const auto at = fieldBytes.lower_bound(e.offset);
                return at != fieldBytes.end() && *at < e.offset + table.width;
            });
        if (!readsFields) {
            renumbered[t] = kept.size();
            kept.push_back(std::move(findings.tables[t]));
            keptReadings.push_back(tableReadings[t]);
        }
    }
    std::erase_if(findings.unlisted,
                  [&](const UnlistedTarget& target) { return !renumbered[target.table]; });
    for (UnlistedTarget& target : findings.unlisted) {
        target.table = *renumbered[target.table];
    }
    findings.tables = std::move(kept);
    tableReadings = std::move(keptReadings);
}

}  // namespace

std::vector<std::size_t> FindTables(const std::vector<Run>& runs,
                                    const std::vector<Reading>& readings, const Manifest& manifest,
                                    ImageSource& image, const Rooms& rooms,
                                    PointerFindings& findings) {
    // A run sharing a byte with one taken is the same entries read another way.
    std::vector<Run> taken;
    std::vector<std::size_t> tableReadings;
    TableFinder finder(manifest, image, rooms);
    std::vector<std::uint64_t> blockOffsets;
    for (const ManifestBlock& block : manifest.blocks) {
        blockOffsets.push_back(block.offset);
    }
    std::sort(blockOffsets.begin(), blockOffsets.end());
    for (const Run& run : runs) {
        const unsigned width = KindAt(run.kind).width;
        const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Run& other) {
            return RunsOverlap(run, width, other, KindAt(other.kind).width);
        });
        if (overlaps) {
            continue;
        }
        taken.push_back(run);
        const Kind kind = KindAt(run.kind);
        findings.tables.push_back(finder.Table(run, kind, readings[kind.reading], run.needed));
        tableReadings.push_back(kind.reading);
        const std::size_t unlistedBefore = findings.unlisted.size();
        CheckUnlisted(findings.tables.back(), findings.tables.size() - 1, finder.Rows(), rooms,
                      manifest, image, findings.unlisted);
        findings.tables.back().doubt = StrayEntries(
            findings.tables.back(), std::span(findings.unlisted).subspan(unlistedBefore), rooms);
        if (findings.tables.back().doubt.empty()) {
            findings.tables.back().doubt = ShiftedEntries(findings.tables.back(), finder.Rows());
        }
        if (findings.tables.back().doubt.empty()) {
            findings.tables.back().doubt =
                TableDoubt(findings.tables.back(), manifest, image, blockOffsets);
        }
    }
    DropFieldsReadAsEntries(findings, tableReadings);
    ExtendToResolvedBlocks(findings, image);
    return tableReadings;
}

}  // namespace Commands::PointerFinding
