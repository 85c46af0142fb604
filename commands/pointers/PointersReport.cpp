// The pointer finder's reports: a table for people and one JSON object for scripts.
#include "commands/pointers/Pointers.h"

#include "commands/common/Sentences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace Commands {

namespace {

// One of four fixed phrases comes out of the two flags, and StraysText uses it as a map key, so
// the wording decides what is added together. A kind with insideBlock false and aligned true gives
// "outside every block, aligned", whatever its width, base or unit.
std::string StrayReason(const StrayCount& kind) {
    std::string reason = kind.insideBlock ? "inside a block" : "outside every block";
    reason += kind.aligned ? ", aligned" : ", not aligned";
    return reason;
}

// The kinds of value whose hits in no table are told one a line, the most first.
constexpr std::size_t MostKindLines = 8;

// The hits in no table counted by why, then by kind of value: the most common kinds, and how
// many more there are (the JSON counts each).
std::string StraysText(const PointerFindings& findings) {
    const std::size_t strays = findings.StrayHitCount();
    std::string text = "Hits in no table: " + std::to_string(strays) +
                       (strays == 0 ? "\n" : " (--json --hits lists them)\n");
    // The same strays are grouped twice, once by reason and once by kind of value. Each StrayCount
    // goes into both maps, so the two groups of lines are two views of one total and must not be
    // added to each other.
    std::map<std::string, std::size_t> byReason;
    std::map<std::string, std::size_t> byKind;
    for (const StrayCount& kind : findings.strays) {
        byReason[StrayReason(kind)] += kind.count;
        // The key leaves out insideBlock and aligned, so kinds that differ only in those two
        // become one line here.
        byKind[ValueKindText(kind.width, kind.bigEndian, kind.base, kind.unit)] += kind.count;
    }
    for (const auto& [reason, count] : byReason) {
        text += "  " + std::to_string(count) + " " + reason + "\n";
    }
    // A map can be ordered only by its key, here the text of the kind, so the totals are copied
    // into pairs that can be sorted by count.
    std::vector<std::pair<std::size_t, std::string>> kinds;
    for (const auto& [kind, count] : byKind) {
        kinds.emplace_back(count, kind);
    }
    // The pairs arrive in text order, and the stable sort keeps that order among equal counts, so
    // the same findings give the same report. Counts of 5, 9 and 5 for kinds a, b and c come out
    // as b, a, c.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; k < kinds.size() && k < MostKindLines; ++k) {
        text += "  " + std::to_string(kinds[k].first) + " of " + kinds[k].second + "\n";
    }
    // The kinds past the limit share one last line. With ten kinds, eight get their own lines and
    // the ninth and tenth are summed, as in "7 of 2 other kinds of value" for counts of 4 and 3.
    // With exactly eight kinds the line is left out.
    if (kinds.size() > MostKindLines) {
        std::size_t rest = 0;
        for (std::size_t k = MostKindLines; k < kinds.size(); ++k) {
            rest += kinds[k].first;
        }
        text += "  " + std::to_string(rest) + " of " +
                std::to_string(kinds.size() - MostKindLines) + " other kinds of value\n";
    }
    return text;
}

// What a row's field holds: the block's size or packed length when the row points at a listed
// block, what the row records when it points at none.
std::string FieldValue(const Manifest& manifest, const TableEntry& entry,
                       const UnlistedTarget* unlisted, const FieldColumn& column) {
    // Stays empty when no number can be told for the field, which then prints as "?".
    std::optional<std::uint64_t> value;
    if (entry.block) {
        // A row that points at no listed block has only its recorded numbers to show. They are
        // used for a column whose unit is 1 and which does not hold an End; with another unit, or
        // with an End, the field prints "?".
        value = manifest.blocks[*entry.block].Held(column.At(entry.offset));
    } else if (unlisted != nullptr && column.unit == 1 && column.holds != FieldHolds::End) {
        value =
            column.holds == FieldHolds::Size ? unlisted->recordedSize : unlisted->recordedPacked;
    }
    // The distance may be negative, for a field that lies before its pointer, so the sum is made
    // in signed numbers and turned back afterwards. An entry at 256 with a distance of -4 gives
    // the offset 252.
    return std::string(FieldHoldsName(column.holds)) + " " +
           (value ? std::to_string(*value) : "?") + " at " +
           HexOffset(static_cast<std::uint64_t>(static_cast<std::int64_t>(entry.offset) +
                                                column.distance));
}

// The index t serves both as the number printed and as the key for finding the table's unlisted
// targets, so it must be the table's place in findings.tables, not a running number over some
// selection of them.
std::string TableText(const Manifest& manifest, const PointerFindings& findings, std::size_t t) {
    const PointerTable& table = findings.tables[t];
    std::string text = "Table " + std::to_string(t) + ": " + std::to_string(table.entries.size()) +
                       (table.entries.size() == 1 ? " entry" : " entries") + " from " +
                       HexOffset(table.Start()) + " every " + ByteCount(table.stride) + ", " +
                       ValueKindText(table.width, table.bigEndian, table.base, table.unit) + " (" +
                       std::to_string(table.needed) + " blocks needed)" +
                       (table.insideBlock ? ", inside a block" : "") + "\n";
    if (!table.doubt.empty()) {
        text += "  not recorded: " + table.doubt + "\n";
    }
    for (const FieldColumn& column : table.fields) {
        text += "  field at " + std::to_string(column.distance) +
                " from the pointer: " + std::to_string(column.width) + "-byte " +
                ByteOrderName(column.bigEndian) + "-endian, holds the " +
                FieldHeldText(column.holds) + "\n";
    }
    for (std::size_t e = 0; e < table.entries.size(); ++e) {
        const TableEntry& entry = table.entries[e];
        // An unlisted target names its row by table index and entry index, not by offset, which is
        // why the rows are walked by index. A row without a match gets a null target.
        const auto unlisted =
            std::find_if(findings.unlisted.begin(), findings.unlisted.end(),
                         [&](const UnlistedTarget& u) { return u.table == t && u.entry == e; });
        const UnlistedTarget* target = unlisted == findings.unlisted.end() ? nullptr : &*unlisted;
        text += "  " + HexOffset(entry.offset) + " -> " + HexOffset(entry.target) + ": " +
                (entry.block ? BlockName(*entry.block, manifest.blocks[*entry.block].offset)
                             : std::string("no block of the manifest"));
        for (std::size_t c = 0; c < table.fields.size(); ++c) {
            text += (c == 0 ? "; " : ", ") + FieldValue(manifest, entry, target, table.fields[c]);
        }
        text += "\n";
    }
    return text;
}

}  // namespace

// Blocks are named through indices held in the findings, so the manifest must be the one those
// indices count in. FindPointersInFolder replaces both together after recording.
std::string PointersTable(const Manifest& manifest, const PointerFindings& findings) {
    std::string text;
    for (std::size_t t = 0; t < findings.tables.size(); ++t) {
        text += TableText(manifest, findings, t);
    }
    for (const UnlistedTarget& target : findings.unlisted) {
        const TableEntry& entry = findings.tables[target.table].entries[target.entry];
        // An empty verdict means the bytes are well formed as a block. The first well-formed order
        // and the size are then read without a test, so both must be present whenever the verdict
        // is empty. A verdict that is not empty is printed as it stands.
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
    // The hits in no table, counted by kind and why: noise gives thousands, listed in the JSON
    // when asked.
    text += StraysText(findings);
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
    // With nothing left out, the report is the one line of counts and has no list after it.
    if (recorded.leftOut.empty() && recorded.standingAlone == 0) {
        return text + "\n";
    }
    // Pointers that stand alone are known only by their number, while the others have a sentence
    // each. Two sentences and five lone pointers give "left out 7:" followed by three lines.
    text +=
        "; left out " + std::to_string(recorded.leftOut.size() + recorded.standingAlone) + ":\n";
    for (const std::string& what : recorded.leftOut) {
        text += "  " + what + "\n";
    }
    if (recorded.standingAlone != 0) {
        text += "  " + Counted(recorded.standingAlone, "pointer") +
                " that stand alone, in no table (korvane pointers lists them)\n";
    }
    return text;
}

namespace {

using Json = nlohmann::ordered_json;

Json HitJson(const Manifest& manifest, const PointerHit& hit) {
    // The library turns a braced list of pairs that each start with a string into an object, and
    // ordered_json keeps the keys in the order written here. A hit without a table gets a null, so
    // the key is present in either case.
    return {{"block", hit.block},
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
}

}  // namespace

// Gives one compact object with no comma or newline around it. The caller that streams these
// objects after PointersJson has to write the separators itself.
std::string StrayHitJson(const Manifest& manifest, const PointerHit& hit) {
    return HitJson(manifest, hit).dump();
}

// With strayHitsFollow the returned text is not yet complete JSON: it ends inside an open array.
// The caller must add the StrayHitJson objects with commas between them, then close the array and
// the root object. Otherwise the text is complete and ends in a newline.
std::string PointersJson(const Manifest& manifest, const PointerFindings& findings,
                         const std::optional<RecordedFindings>& recorded, bool strayHitsFollow) {
    Json hits = Json::array();
    for (const PointerHit& hit : findings.hits) {
        hits.push_back(HitJson(manifest, hit));
    }
    // Each kind is written on its own with all its flags, without the grouping and the limit of
    // eight lines that the table for people has.
    Json strays = Json::array();
    for (const StrayCount& kind : findings.strays) {
        strays.push_back({{"width", kind.width},
                          {"big_endian", kind.bigEndian},
                          {"base", kind.base},
                          {"unit", kind.unit},
                          {"inside_block", kind.insideBlock},
                          {"aligned", kind.aligned},
                          {"count", kind.count}});
    }
    Json tables = Json::array();
    for (const PointerTable& table : findings.tables) {
        Json entries = Json::array();
        for (const TableEntry& entry : table.entries) {
            entries.push_back({{"offset", entry.offset},
                               {"target", entry.target},
                               {"block", entry.block ? Json(*entry.block) : Json(nullptr)}});
        }
        Json fields = Json::array();
        for (const FieldColumn& column : table.fields) {
            fields.push_back({{"distance", column.distance},
                              {"width", column.width},
                              {"big_endian", column.bigEndian},
                              {"holds", FieldHoldsName(column.holds)},
                              {"base", column.base},
                              {"unit", column.unit}});
        }
        tables.push_back({{"start", table.Start()},
                          {"stride", table.stride},
                          {"width", table.width},
                          {"big_endian", table.bigEndian},
                          {"base", table.base},
                          {"unit", table.unit},
                          {"needed", table.needed},
                          {"inside_block", table.insideBlock},
                          {"doubt", table.doubt.empty() ? Json(nullptr) : Json(table.doubt)},
                          {"fields", fields},
                          {"entries", entries}});
    }
    Json unlisted = Json::array();
    for (const UnlistedTarget& target : findings.unlisted) {
        // The orders are written as booleans, true for big-endian, in the order they are held. The
        // first is the one that the text report names and that recording uses.
        Json orders = Json::array();
        for (const bool bigEndian : target.wellFormedOrders) {
            orders.push_back(bigEndian);
        }
        // Here "table" is an index into the tables, but "entry" is the row's offset in the image,
        // not its index.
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
                 {"stray_counts", strays},
                 {"tables", tables},
                 {"unlisted", unlisted},
                 {"too_common", findings.tooCommon}};
    // The key is there only when recording took place, so a script can tell a run that recorded
    // nothing from one that was not asked to record.
    if (recorded) {
        root["recorded"] = {{"pointers", recorded->pointers},
                            {"fields", recorded->fields},
                            {"added_blocks", recorded->addedBlocks},
                            {"left_out", recorded->leftOut},
                            {"standing_alone", recorded->standingAlone}};
    }
    std::string text = root.dump();
    // The root is an object, so its text ends in one brace. Taking that off lets another key
    // follow the five or six already written.
    if (strayHitsFollow) {
        text.pop_back();  // the object's closing brace
        return text + ",\"stray_hits\":[";
    }
    return text + "\n";
}

}  // namespace Commands
