/*
 * Turns the pointer tables and the rebuild plan that the commands report into text for the
 * window's lists. Each function works only from its argument and keeps no state, so the calls can
 * come in any order. The row functions return cells by position, so a list's headings must follow
 * the same order. Blocks left unchanged get no row in the plan's list, but the summary still
 * counts them.
 */
#include "window/images/ReportRows.h"

#include "commands/common/Sentences.h"

namespace Images {

namespace {

// Warnings said in the summary; the rest are counted.
constexpr qsizetype WarningsSaid = 3;

QString OrderText(bool bigEndian) { return bigEndian ? "big" : "little"; }

QString FieldsText(const Commands::PointerTable& table) {
    QStringList fields;
    for (const Commands::FieldColumn& field : table.fields) {
        // A negative distance brings its own minus sign, so only zero and above get a plus: 4
        // reads "+4", -4 reads "-4".
        fields << QString("%1 at %2%3, %4 bytes %5")
                      .arg(QString::fromStdString(Commands::FieldHeldText(field.holds)))
                      .arg(field.distance >= 0 ? "+" : "")
                      .arg(field.distance)
                      .arg(field.width)
                      .arg(OrderText(field.bigEndian));
    }
    return fields.isEmpty() ? "none" : fields.join("; ");
}

QString PlacementShown(const Commands::RebuildRow& row) {
    switch (row.placement) {
        case Commands::Placement::Unchanged:
            return "unchanged";
        case Commands::Placement::InPlace:
            // An equal packed length counts as staying: from 100 bytes, 100 stays in place and 101
            // grows into padding.
            return row.newPacked <= row.oldPacked ? "stays in place" : "grows into padding";
        case Commands::Placement::Moved:
            // A moved row that carries no address shows 0x00000000 instead of throwing.
            return "moves to " + HexText(row.movedTo.value_or(0));
    }
    return {};
}

QString RewritesText(const Commands::RebuildRow& row) {
    QStringList rewrites;
    for (const Commands::Rewrite& rewrite : row.rewrites) {
        rewrites << QString("%1 at %2: %3 -> %4")
                        .arg(Commands::RecordKindText(rewrite.kind), HexText(rewrite.offset),
                             HexText(rewrite.oldValue), HexText(rewrite.newValue));
    }
    return rewrites.join("; ");
}

QString Change(std::uint64_t from, std::uint64_t to) {
    return QString("%1 -> %2").arg(from).arg(to);
}

}  // namespace

QString HexText(std::uint64_t value) {
    // Only the digits are put in upper case, so the "0x" stays small. Eight digits is a minimum:
    // 0x1A2B0 gains three zeros, while a longer value keeps all its digits.
    return "0x" + QString("%1").arg(value, 8, 16, QChar('0')).toUpper();
}

QStringList TableRow(const Commands::PointerTable& table) {
    return {HexText(table.Start()) + "-" + HexText(table.End()),
            QString::number(table.entries.size()),
            QString::number(table.width),
            OrderText(table.bigEndian),
            QString::number(table.base),
            QString::number(table.unit),
            QString::number(table.stride),
            FieldsText(table)};
}

std::vector<QStringList> PlanRows(const Commands::RebuildPlan& plan) {
    std::vector<QStringList> rows;
    for (const Commands::RebuildRow& row : plan.rows) {
        // Skipping rows means a position in the result is not an index into plan.rows; the offset
        // in the first cell tells which block it is.
        if (row.placement != Commands::Placement::Unchanged) {
            rows.push_back({HexText(row.offset), Change(row.oldPacked, row.newPacked),
                            Change(row.oldSize, row.newSize), PlacementShown(row),
                            RewritesText(row)});
        }
    }
    return rows;
}

QStringList FreeRow(const Commands::FreeSpaceUse& space) {
    // The end is exclusive: 0x100 to 0x180 is 128 bytes.
    return {HexText(space.start) + "-" + HexText(space.end),
            QString::number(space.end - space.start), QString::number(space.used),
            space.found ? QString::fromStdString(space.evidence) : QString("given")};
}

QString PlanSummary(const Commands::RebuildPlan& plan) {
    std::size_t changed = 0;
    for (const Commands::RebuildRow& row : plan.rows) {
        // The comparison adds 1 or 0.
        changed += row.placement != Commands::Placement::Unchanged;
    }
    QString summary =
        QString("%1 packed again, %2 unchanged; the image %3 bytes%4.")
            .arg(QString::fromStdString(Commands::Counted(changed, "block")))
            .arg(plan.rows.size() - changed)
            .arg(plan.imageSize)
            .arg(plan.imageSize == plan.oldImageSize ? QString(", as before")
                                                     : QString(", was %1").arg(plan.oldImageSize));
    QStringList warnings;
    for (const Commands::RebuildWarning& warning : plan.warnings) {
        warnings << QString::fromStdString(warning.text);
    }
    if (!warnings.isEmpty()) {
        // mid stops at the list's end, so fewer than three warnings are all said. With five, three
        // are said and two counted.
        summary += " " + warnings.mid(0, WarningsSaid).join(" ");
        if (warnings.size() > WarningsSaid) {
            summary += QString(" (and %1 more warnings)").arg(warnings.size() - WarningsSaid);
        }
    }
    return summary;
}

}  // namespace Images
