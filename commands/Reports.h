// The reports of info, scan and rebuild: a text for people and JSON for scripts, each rendered
// here and nowhere else.
#pragma once

#include "commands/BlockAt.h"
#include "commands/Rebuild.h"
#include "commands/Scan.h"

#include <string>

namespace Commands {

// info: the block's fields, where it ends and whether it is well formed, one line each.
std::string InfoText(const InspectedBlock& block);
// The same as one JSON object: {"offset", "size_header", "big_endian", "size", "stream_offset",
// "literals", "bit_stream_bits", "bit_stream_bytes", "packed", "end", "well_formed"}, and for a
// block not well formed "fault", "fault_text", "fault_offset", "fault_position".
std::string InfoJson(const InspectedBlock& block);

// info --size auto: the layout, then a table of every size, its packed length and end offset.
std::string InfoText(const SizesInFile& block);
// The same as {"offset", "size_header": false, "big_endian", "sizes": [{"size", "packed", "end"}]}.
std::string InfoJson(const SizesInFile& block);

// scan: the table's heading line, and one line for a block found.
std::string ScanHeading();
std::string ScanLine(const FoundBlock& block);
// scan --json: one JSON line for a block found: {"offset", "size", "packed", "end", "big_endian"}.
std::string ScanJsonLine(const FoundBlock& block);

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
