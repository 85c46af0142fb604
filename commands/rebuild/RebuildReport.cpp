// rebuild's report, for people and for scripts, rendered here and nowhere else.
#include "commands/rebuild/RebuildReport.h"

#include "commands/common/Sentences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace Commands {

std::string RebuildTable(const RebuildPlan& plan) {
    // The offset column is as wide as its widest offset: ten characters up to 4 GiB, more past.
    int offsetWidth = 10;
    for (const RebuildRow& row : plan.rows) {
        offsetWidth = std::max(offsetWidth, static_cast<int>(HexOffset(row.offset).size()));
    }
    std::string table;
    char line[192];
    std::snprintf(line, sizeof line,
                  "block  %-*s  old size  new size  old packed  new packed  done\n", offsetWidth,
                  "offset");
    table += line;
    for (const RebuildRow& row : plan.rows) {
        const std::string movedTo = row.movedTo ? " to " + HexOffset(*row.movedTo) : "";
        std::snprintf(line, sizeof line, "%5zu  %-*s  %8u  %8u  %10u  %10u  %s%s\n", row.block,
                      offsetWidth, HexOffset(row.offset).c_str(), row.oldSize, row.newSize,
                      row.oldPacked, row.newPacked, PlacementText(row.placement), movedTo.c_str());
        table += line;
        // Each rewrite under its block: what it is, where, and the value it held and holds.
        for (const Rewrite& rewrite : row.rewrites) {
            const bool pointer = rewrite.kind == RecordKind::Pointer;
            table += "       " + std::string(RecordKindText(rewrite.kind)) + " at " +
                     HexOffset(rewrite.offset) + ": " +
                     (pointer ? HexOffset(rewrite.oldValue) : std::to_string(rewrite.oldValue)) +
                     " -> " +
                     (pointer ? HexOffset(rewrite.newValue) : std::to_string(rewrite.newValue)) +
                     "\n";
        }
    }
    for (const FreeSpaceUse& use : plan.free) {
        table += "free   " + HexOffset(use.start) + ":" + HexOffset(use.end) +
                 (use.found ? " (found)" : " (given)") + ", " + ByteCount(use.used) + " of " +
                 ByteCount(use.end - use.start) + " used" +
                 (use.evidence.empty() ? "" : ": " + use.evidence) + "\n";
    }
    if (plan.imageSize != plan.oldImageSize) {
        table += "image  grows from " + ByteCount(plan.oldImageSize) + " to " +
                 ByteCount(plan.imageSize) + "\n";
    }
    for (const std::string& warning : plan.warnings) {
        table += "warning: " + warning + "\n";
    }
    return table;
}

std::string RebuildJson(const RebuildPlan& plan) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const RebuildRow& row : plan.rows) {
        nlohmann::ordered_json item = {{"block", row.block},
                                       {"offset", row.offset},
                                       {"old_packed", row.oldPacked},
                                       {"new_packed", row.newPacked},
                                       {"old_size", row.oldSize},
                                       {"new_size", row.newSize},
                                       {"placement", PlacementText(row.placement)}};
        if (row.movedTo) {
            item["moved_to"] = *row.movedTo;
        }
        nlohmann::ordered_json rewrites = nlohmann::ordered_json::array();
        for (const Rewrite& rewrite : row.rewrites) {
            rewrites.push_back({{"kind", RecordKindText(rewrite.kind)},
                                {"offset", rewrite.offset},
                                {"old", rewrite.oldValue},
                                {"new", rewrite.newValue}});
        }
        item["rewrites"] = std::move(rewrites);
        rows.push_back(std::move(item));
    }
    nlohmann::ordered_json free = nlohmann::ordered_json::array();
    for (const FreeSpaceUse& use : plan.free) {
        nlohmann::ordered_json range = {
            {"start", use.start}, {"end", use.end}, {"found", use.found}, {"used", use.used}};
        if (!use.evidence.empty()) {
            range["evidence"] = use.evidence;
        }
        free.push_back(std::move(range));
    }
    const nlohmann::ordered_json report = {{"old_image_size", plan.oldImageSize},
                                           {"image_size", plan.imageSize},
                                           {"blocks", std::move(rows)},
                                           {"free", std::move(free)},
                                           {"warnings", plan.warnings}};
    return report.dump() + "\n";
}

}  // namespace Commands
