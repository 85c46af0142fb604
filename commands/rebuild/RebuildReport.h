// The report of rebuild: a table for people and JSON for scripts.
#pragma once

#include "commands/rebuild/Rebuild.h"

#include <string>

namespace Commands {

// rebuild: the rows as a table for people, one line each, with a heading line; under each block
// the pointers and fields rewritten ("pointer at OFFSET: OLD -> NEW"), then a line for each
// free range and how much of it is used, the image's growth, and the warnings.
std::string RebuildTable(const RebuildPlan& plan);

// rebuild --json: the plan as one JSON object for scripts: {"old_image_size", "image_size",
// "blocks": [{"block", "offset", "old_packed", "new_packed", "old_size", "new_size",
// "placement" ("unchanged", "in place", "moved"), "moved_to" (moved blocks only), "rewrites":
// [{"kind" ("pointer", "size field", "packed field"), "offset", "old", "new"}]}], "free":
// [{"start", "end", "found", "used"}], "warnings": [text]}.
std::string RebuildJson(const RebuildPlan& plan);

}  // namespace Commands
