/*
 * Presents the blocks of an opened image as a flat table and lets a proxy sort and narrow it.
 * Reset joins the manifest, the pointer findings and the edited flags into one row per block, and
 * SetEdited later changes a single flag. A source row number is the block's number in the
 * manifest; the filter's block list and the sort keys rely on that. Display and sorting both start
 * from ColumnValue, so a column is ordered by its number and not by the text shown.
 */
#include "window/images/BlockListModel.h"

#include "window/images/ReportRows.h"

#include <QString>

namespace Images {

namespace {

// Columns aligned to the right. Offsets are shown as hexadecimal text and stay on the left.
bool Numeric(int column) {
    return column == BlockListModel::Size || column == BlockListModel::Packed ||
           column == BlockListModel::Tables;
}

QString YesNo(bool yes) { return yes ? QStringLiteral("yes") : QStringLiteral("no"); }

}  // namespace

void BlockListModel::Reset(const Commands::Manifest& manifest,
                           const Commands::PointerFindings& findings,
                           const std::vector<bool>& edited) {
    // Every change to the rows lies between this call and endResetModel, so attached views and
    // proxies drop their old indexes.
    beginResetModel();
    rows.assign(manifest.blocks.size(), Row{});
    for (std::size_t b = 0; b < rows.size(); ++b) {
        const Commands::ManifestBlock& block = manifest.blocks[b];
        // The values follow the order of Row's members. The table count and the confirmed flag
        // start at 0 and false and are filled in below. A block beyond the end of the edited list
        // counts as not edited.
        rows[b] = {block.offset,
                   block.bigEndian,
                   block.sizeHeader,
                   block.size,
                   block.packed,
                   0,
                   false,
                   b < edited.size() && edited[b]};
    }
    for (const Commands::PointerTable& table : findings.tables) {
        // Fresh for each table, so a block counts once per table: three entries in one table add
        // 1, entries in two tables add 2. Entries without a block, or with one outside the rows,
        // are passed over.
        std::vector<bool> counted(rows.size());
        for (const Commands::TableEntry& entry : table.entries) {
            if (entry.block && *entry.block < rows.size() && !counted[*entry.block]) {
                counted[*entry.block] = true;
                ++rows[*entry.block].tables;
            }
        }
    }
    for (const Commands::PointerHit& hit : findings.hits) {
        if (hit.Sure() && hit.block < rows.size()) {
            rows[hit.block].confirmed = true;
        }
    }
    endResetModel();
}

// The block must be a row of the last Reset. Setting the value it already has emits nothing;
// otherwise only the one cell is announced, and the rest of the list is not redrawn.
void BlockListModel::SetEdited(std::size_t block, bool edited) {
    if (rows[block].edited == edited) {
        return;
    }
    rows[block].edited = edited;
    const QModelIndex cell = index(static_cast<int>(block), EditedColumn);
    emit dataChanged(cell, cell);
}

// A table has no rows below its cells, so any valid parent gives 0.
int BlockListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int BlockListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count;
}

QVariant BlockListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows.size()) {
        return {};
    }
    const Row& row = rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return Shown(row, index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (Numeric(index.column()) ? Qt::AlignRight : Qt::AlignLeft));
        default:
            return {};
    }
}

// The raw number behind a cell. Flags become 0 or 1, so in ascending order "no" comes before "yes"
// and "little" before "big".
std::uint64_t BlockListModel::ColumnValue(const Row& row, int column) {
    switch (column) {
        case Offset:
            return row.offset;
        case Order:
            return row.bigEndian;
        case SizeHeader:
            return row.sizeHeader;
        case Size:
            return row.size;
        case Packed:
            return row.packed;
        case Tables:
            return row.tables;
        case EditedColumn:
            return row.edited;
        case Confirmed:
            return row.confirmed;
        default:
            return 0;
    }
}

QVariant BlockListModel::Shown(const Row& row, int column) const {
    const std::uint64_t value = ColumnValue(row, column);
    switch (column) {
        case Offset:
            return HexText(value);
        case Order:
            return value != 0 ? QStringLiteral("big") : QStringLiteral("little");
        case SizeHeader:
        case EditedColumn:
        case Confirmed:
            return YesNo(value != 0);
        case Size:
        case Packed:
        case Tables:
            return QVariant::fromValue(value);
        default:
            return {};
    }
}

std::uint64_t BlockListModel::SortKey(std::size_t block, int column) const {
    return ColumnValue(rows[block], column);
}

QVariant BlockListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // The order must match the column constants, since the section number is the index. Row
    // headers and other roles are left to the base class.
    static const char* const names[Count] = {"Offset", "Order",  "Size header", "Size",
                                             "Packed", "Tables", "Edited",      "Confirmed"};
    return section >= 0 && section < Count ? QString(names[section]) : QVariant();
}

BlockFilter::BlockFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    // With -1 the filter text is matched against all columns, not just the first.
    setFilterKeyColumn(-1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

// Without a value every block is allowed again; an empty list hides them all.
void BlockFilter::ShowOnly(std::optional<std::vector<bool>> blocks) {
    only = std::move(blocks);
    invalidateFilter();
}

bool BlockFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The source model must be a BlockListModel, as the cast does not check. Sizes 90 and 1000
    // sort in that order, where text would put "1000" first.
    const auto* blocks = static_cast<const BlockListModel*>(sourceModel());
    const std::uint64_t a = blocks->SortKey(static_cast<std::size_t>(left.row()), left.column());
    const std::uint64_t b = blocks->SortKey(static_cast<std::size_t>(right.row()), right.column());
    // Equal keys keep offset order, so that a sorted list reads the same every time.
    return a != b ? a < b : left.row() < right.row();
}

bool BlockFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const auto row = static_cast<std::size_t>(sourceRow);
    // A row past the end of the list is hidden like one marked false. Rows that pass must still
    // match the filter text.
    if (only && (row >= only->size() || !(*only)[row])) {
        return false;
    }
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

}  // namespace Images
