// The report of rebuild: a table for people and JSON for scripts.
#pragma once

#include "commands/rebuild/Rebuild.h"

#include <string>

namespace Commands {

// How the table shows the warnings: one line for each kind, with its count and the first few
// blocks (a kind of one warning as that warning), or each warning on a line of its own.
enum class WarningDetail { Grouped, Every };

// rebuild: the rows as a table for people, one line each, with a heading line; under each block
// the pointers and fields rewritten ("pointer at OFFSET: OLD -> NEW"), then a line for each
// free range and how much of it is used, the image's growth, and the warnings as detail says.
std::string RebuildTable(const RebuildPlan& plan, WarningDetail detail = WarningDetail::Grouped);

// "size not recorded", "old room kept", "old room filled": a kind of warning as the JSON names it.
const char* WarningKindText(WarningKind kind);

// rebuild --json: the plan as one JSON object for scripts: {"old_image_size", "image_size",
// "blocks": [{"block", "offset", "old_packed", "new_packed", "old_size", "new_size",
// "placement" ("unchanged", "in place", "moved"), "moved_to" (moved blocks only), "rewrites":
// [{"kind" ("pointer", "size field", "packed field"), "offset", "old", "new"}]}], "free":
// [{"start", "end", "found", "used"}], "warnings": [text], "warning_groups": [{"kind"
// (WarningKindText), "count", "blocks": [every block's index]}]}, the groups in the order their
// first warnings come.
std::string RebuildJson(const RebuildPlan& plan);

}  // namespace Commands
