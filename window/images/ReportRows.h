// The rows the image window lists of what the commands report: the pointer tables found and the
// rebuild's plan, one text a cell, as people read them.
#pragma once

#include "commands/pointers/Pointers.h"
#include "commands/rebuild/Rebuild.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace Images {

// "0x0001A2B0", as the blocks' files are named.
QString HexText(std::uint64_t value);

// Where, entries, entry width, order, base, unit, stride, fields.
QStringList TableRow(const Commands::PointerTable& table);

// The rows of the blocks the plan packs again: block, packed, size, what happens ("stays in
// place", "grows into padding", "moves to 0x…"), the pointers and fields rewritten.
std::vector<QStringList> PlanRows(const Commands::RebuildPlan& plan);

// Free space, length, used, evidence.
QStringList FreeRow(const Commands::FreeSpaceUse& space);

// How many blocks are packed again, the image's size, and the first warnings.
QString PlanSummary(const Commands::RebuildPlan& plan);

}  // namespace Images
