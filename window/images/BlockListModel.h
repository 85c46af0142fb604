// The image window's list of blocks: one row for each block of the manifest, and the filter that
// shows the rows matching a text or the blocks of one table. Rows hold a few numbers each and
// texts are made only for the rows on the screen, so the list stays quick with 100,000 blocks.
#pragma once

#include "commands/image/Manifest.h"
#include "commands/pointers/Pointers.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <cstddef>
#include <optional>
#include <vector>

namespace Images {

class BlockListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Offset, Order, SizeHeader, Size, Packed, Tables, EditedColumn, Confirmed, Count };

    using QAbstractTableModel::QAbstractTableModel;

    // The blocks of manifest, with the tables of findings that point at each, none edited yet.
    void Reset(const Commands::Manifest& manifest, const Commands::PointerFindings& findings,
               const std::vector<bool>& edited);
    void SetEdited(std::size_t block, bool edited);
    bool IsEdited(std::size_t block) const { return rows[block].edited; }
    // What the row of block sorts by in column: a number, so that sorting makes no texts.
    std::uint64_t SortKey(std::size_t block, int column) const;
    std::size_t Blocks() const { return rows.size(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        std::uint64_t offset = 0;
        bool bigEndian = true;
        bool sizeHeader = true;
        std::uint32_t size = 0;
        std::uint32_t packed = 0;
        std::uint32_t tables = 0;  // tables with an entry pointing at it
        bool confirmed = false;    // a pointer of a table, outside every block, holds its offset
        bool edited = false;
    };
    QVariant Shown(const Row& row, int column) const;
    // What a row holds in a column, as a number: what the column sorts by and shows.
    static std::uint64_t ColumnValue(const Row& row, int column);

    std::vector<Row> rows;
};

// The list as shown: sorted by any column, rows whose texts hold the filter's text, and only the
// blocks of one table when one is chosen.
class BlockFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit BlockFilter(QObject* parent = nullptr);
    // Shows only the blocks marked; every block when nothing is given.
    void ShowOnly(std::optional<std::vector<bool>> blocks);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    std::optional<std::vector<bool>> only;
};

}  // namespace Images
