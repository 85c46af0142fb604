// The pointer finder's reports: a table for people and one JSON object for scripts.
#include "commands/Pointers.h"

#include "commands/Sentences.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace Commands {

namespace {

// Turns the results of a pointer search into text: a table followed by plain sentences, a short
// summary of what was recorded in the manifest, and one line of JSON. Each function builds its
// whole result in a string and returns it; none prints or changes its arguments. The findings
// refer to other data by position: a hit's block indexes the manifest's blocks, and an unlisted
// target's table and entry index the tables found. These positions are used unchecked, so the
// manifest must be the one the findings were made from, with its blocks in the same order.
std::string HitReason(const PointerHit& hit) {
    std::string reason = hit.table ? "in table " + std::to_string(*hit.table) : "alone";
    reason += hit.insideBlock ? ", inside a block" : ", outside every block";
    reason += hit.aligned ? ", aligned" : ", not aligned";
    return reason;
}

}  // namespace

// Hits come first, then each table with its field columns, then the unlisted targets, then the
// kinds found too common. The number printed after "Table" is the position in findings.tables, and
// the unlisted lines use the same number, so skipping or sorting tables here would break that
// link.
std::string PointersTable(const Manifest& manifest, const PointerFindings& findings) {
    std::string text;
    // The column widths below are minimums: a row takes 68 characters before its reason, and more
    // when a base or unit is long. snprintf would cut a row that did not fit, and its newline with
    // it, so a wider column or longer reason must still fit in 256.
    char line[256];
    text += "block  block offset  pointer      width  order   base  unit  table  rank\n";
    for (const PointerHit& hit : findings.hits) {
        // The strings behind the c_str() calls are temporaries that live until this whole
        // statement ends, so they must be made inside the call. The casts give the base and unit
        // the exact types that %lld and %llu read.
        std::snprintf(line, sizeof line, "%5zu  %-12s  %-11s  %5u  %-6s  %4lld  %4llu  %5s  %s\n",
                      hit.block, HexOffset(manifest.blocks[hit.block].offset).c_str(),
                      HexOffset(hit.pointer.offset).c_str(), hit.pointer.width,
                      ByteOrderName(hit.pointer.bigEndian).c_str(),
                      static_cast<long long>(hit.pointer.base),
                      static_cast<unsigned long long>(hit.pointer.unit),
                      hit.table ? std::to_string(*hit.table).c_str() : "-", HitReason(hit).c_str());
        text += line;
    }
    for (std::size_t t = 0; t < findings.tables.size(); ++t) {
        const PointerTable& table = findings.tables[t];
        text += "Table " + std::to_string(t) + ": " + std::to_string(table.entries.size()) +
                (table.entries.size() == 1 ? " entry" : " entries") + " from " +
                HexOffset(table.Start()) + " every " + ByteCount(table.stride) + ", " +
                ValueKindText(table.width, table.bigEndian, table.base, table.unit) + " (" +
                std::to_string(table.needed) + " blocks needed)" +
                (table.insideBlock ? ", inside a block" : "") + "\n";
        for (const FieldColumn& column : table.fields) {
            // Anything other than Size is worded as the packed length, so a further FieldHolds
            // value would need its own wording here.
            text += "  field at " + std::to_string(column.distance) +
                    " from the pointer: " + std::to_string(column.width) + "-byte " +
                    ByteOrderName(column.bigEndian) + "-endian, holds the " +
                    (column.holds == FieldHolds::Size ? "unpacked size" : "packed length") + "\n";
        }
    }
    for (const UnlistedTarget& target : findings.unlisted) {
        const TableEntry& entry = findings.tables[target.table].entries[target.entry];
        // An empty verdict means a block was recognised there, and then wellFormedOrders must have
        // an element and size a value, as both are read unchecked. With size 4096 the line ends
        // "at the size 4096 its row records" when a recorded size exists, and "at the size 4096,
        // and at no other" when none does.
        text +=
            "Table " + std::to_string(target.table) + ", entry at " + HexOffset(entry.offset) +
            ": points at " + HexOffset(target.offset) + ", no block of the manifest; " +
            (target.verdict.empty()
                 ? "a block without size header, " +
                       std::string(target.wellFormedOrders.front() ? "big" : "little") +
                       "-endian, well formed there at the size " + std::to_string(*target.size) +
                       (target.recordedSize ? " its row records" : ", and at no other")
                 : target.verdict) +
            "\n";
    }
    for (const std::string& kind : findings.tooCommon) {
        text += "Too common to mean anything: " + kind + "\n";
    }
    return text;
}

std::string RecordedText(const RecordedFindings& recorded) {
    std::string text = "Recorded " + Counted(recorded.pointers, "pointer") + ", " +
                       Counted(recorded.fields, "field") + " and " +
                       Counted(recorded.addedBlocks.size(), "block") +
                       " without size header in the manifest";
    // Nothing was left out, so the sentence ends here without a list.
    if (recorded.leftOut.empty() && recorded.standingAlone.empty()) {
        return text + "\n";
    }
    // Continues the same line. Pointers standing alone count here but share one line below: 2
    // texts in leftOut and 3 lone pointers give "left out 5:" followed by three lines.
    text += "; left out " +
            std::to_string(recorded.leftOut.size() + recorded.standingAlone.size()) + ":\n";
    for (const std::string& what : recorded.leftOut) {
        text += "  " + what + "\n";
    }
    if (!recorded.standingAlone.empty()) {
        text += "  " + Counted(recorded.standingAlone.size(), "pointer") +
                " that stand alone, in no table (korvane pointers lists them)\n";
    }
    return text;
}

// ordered_json keeps keys in the order they are inserted, so the order written here is the order
// in the output. Offsets are plain numbers, not the hexadecimal text of the table.
std::string PointersJson(const Manifest& manifest, const PointerFindings& findings,
                         const std::optional<RecordedFindings>& recorded) {
    using Json = nlohmann::ordered_json;
    // Starting from an explicit array makes an empty result print as [], where a default Json
    // would print as null.
    Json hits = Json::array();
    for (const PointerHit& hit : findings.hits) {
        // Both arms of the choice for "table" are wrapped in Json because a number and nullptr
        // share no type. The key is thus present in each hit, null when the hit is in no table.
        Json item = {{"block", hit.block},
                     {"block_offset", manifest.blocks[hit.block].offset},
                     {"offset", hit.pointer.offset},
                     {"width", hit.pointer.width},
                     {"big_endian", hit.pointer.bigEndian},
                     {"base", hit.pointer.base},
                     {"unit", hit.pointer.unit},
                     {"table", hit.table ? Json(*hit.table) : Json(nullptr)},
                     {"inside_block", hit.insideBlock},
                     {"aligned", hit.aligned},
                     {"sure", hit.Sure()}};
        hits.push_back(std::move(item));
    }
    Json tables = Json::array();
    for (const PointerTable& table : findings.tables) {
        Json entries = Json::array();
        for (const TableEntry& entry : table.entries) {
            // Each inner pair begins with a string, which is what makes the library build an
            // object from the braces instead of nested arrays.
            entries.push_back({{"offset", entry.offset},
                               {"target", entry.target},
                               {"block", entry.block ? Json(*entry.block) : Json(nullptr)}});
        }
        Json fields = Json::array();
        for (const FieldColumn& column : table.fields) {
            fields.push_back({{"distance", column.distance},
                              {"width", column.width},
                              {"big_endian", column.bigEndian},
                              {"holds", FieldHoldsName(column.holds)}});
        }
        tables.push_back({{"start", table.Start()},
                          {"stride", table.stride},
                          {"width", table.width},
                          {"big_endian", table.bigEndian},
                          {"base", table.base},
                          {"unit", table.unit},
                          {"needed", table.needed},
                          {"inside_block", table.insideBlock},
                          {"fields", fields},
                          {"entries", entries}});
    }
    Json unlisted = Json::array();
    for (const UnlistedTarget& target : findings.unlisted) {
        Json orders = Json::array();
        // Lists each order, true for big-endian; the text report names just the first.
        for (const bool bigEndian : target.wellFormedOrders) {
            orders.push_back(bigEndian);
        }
        // Here "table" is a position in the tables array, but "entry" is the entry's offset, to be
        // matched with "offset" in that table's entries. An empty verdict is still written, as an
        // empty string.
        unlisted.push_back(
            {{"table", target.table},
             {"entry", findings.tables[target.table].entries[target.entry].offset},
             {"offset", target.offset},
             {"recorded_size", target.recordedSize ? Json(*target.recordedSize) : Json(nullptr)},
             {"recorded_packed",
              target.recordedPacked ? Json(*target.recordedPacked) : Json(nullptr)},
             {"size", target.size ? Json(*target.size) : Json(nullptr)},
             {"well_formed_big_endian", orders},
             {"well_formed_sizes", target.wellFormedSizes},
             {"verdict", target.verdict}});
    }
    Json root = {{"hits", hits},
                 {"tables", tables},
                 {"unlisted", unlisted},
                 {"too_common", findings.tooCommon}};
    // Without a recording the key is absent, not null, so a script can tell that from a recording
    // that added nothing, which has zero counts and empty lists.
    if (recorded) {
        root["recorded"] = {{"pointers", recorded->pointers},
                            {"fields", recorded->fields},
                            {"added_blocks", recorded->addedBlocks},
                            {"left_out", recorded->leftOut},
                            {"standing_alone", recorded->standingAlone}};
    }
    // dump() without an indent adds no line breaks and escapes those inside strings, so the report
    // is exactly one line. It throws if a string is not valid UTF-8.
    return root.dump() + "\n";
}

}  // namespace Commands
