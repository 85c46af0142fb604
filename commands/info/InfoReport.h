// The report of info: a text for people and JSON for scripts.
#pragma once

#include "commands/image/BlockAt.h"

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

}  // namespace Commands
