// rebuild's report, for people and for scripts, rendered here and nowhere else.
#include "commands/rebuild/RebuildReport.h"

#include "commands/common/Sentences.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Commands {

namespace {

// The blocks a grouped warning line names before it says how many more there are.
constexpr std::size_t BlocksShownPerKind = 3;

// The warnings of one kind, in the order they come.
struct WarningGroup {
    WarningKind kind;
    // These point into the vector given to Grouped, so a group must not outlive that vector or be
    // used after it changes.
    std::vector<const RebuildWarning*> warnings;
};

// The plan's warnings by kind, each kind where its first warning comes.
std::vector<WarningGroup> Grouped(const std::vector<RebuildWarning>& warnings) {
    std::vector<WarningGroup> groups;
    for (const RebuildWarning& warning : warnings) {
        // Searching the groups made so far keeps them in first-seen order: warnings of the kinds
        // OldRoomKept, SizeNotRecorded, OldRoomKept give two groups, the first and third warning
        // together, then the second.
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const WarningGroup& g) {
            return g.kind == warning.kind;
        });
        if (group == groups.end()) {
            groups.push_back({warning.kind, {&warning}});
        } else {
            group->warnings.push_back(&warning);
        }
    }
    return groups;
}

// What the kind's line says of one of its blocks, from the block's row: "block 3 (offset
// 0x00004800) to 0x00010000", "block 2 (offset 0x00004000) from 2048 to 1900".
std::string BlockShown(WarningKind kind, const RebuildRow& row) {
    const std::string name = BlockName(row.block, row.offset);
    // Only this kind is about sizes; the others say where the block went, and a row without
    // movedTo falls back to the block's own offset.
    if (kind == WarningKind::SizeNotRecorded) {
        return name + " from " + std::to_string(row.oldSize) + " to " + std::to_string(row.newSize);
    }
    return name + " to " + HexOffset(row.movedTo.value_or(row.offset));
}

// The default takes in OldRoomKept and also any kind without a case, so a new kind about an old
// room needs its own case here, or its line will say the room was kept. GroupLine gives
// SizeNotRecorded its own sentence and does not ask here for it.
OldRoomFate OldRoomFateOf(WarningKind kind) {
    switch (kind) {
        case WarningKind::OldRoomFilled:
            return OldRoomFate::Filled;
        case WarningKind::OldRoomTaken:
            return OldRoomFate::Taken;
        default:
            return OldRoomFate::Kept;
    }
}

// "warning: 195 blocks moved; …: block 0 (offset …) to …, …, and 192 more", or the warning itself
// for a kind of one.
std::string GroupLine(const WarningGroup& group, const RebuildPlan& plan) {
    const std::size_t count = group.warnings.size();
    if (count == 1) {
        return "warning: " + group.warnings.front()->text + "\n";
    }
    std::string line = "warning: " + (group.kind == WarningKind::SizeNotRecorded
                                          ? SizesNotRecordedText(count)
                                          : MovedBlocksText(count, OldRoomFateOf(group.kind)));
    // At most three blocks are named: 3 warnings leave no tail, 4 end the line with ", and 1
    // more".
    for (std::size_t k = 0; k < std::min(count, BlocksShownPerKind); ++k) {
        const std::size_t block = group.warnings[k]->block;
        // Rows lie in offset order, which need not be the manifest's order, so the row is searched
        // for by block index rather than indexed. The result is dereferenced without a test: each
        // warning's block must have a row in the plan.
        const auto row = std::find_if(plan.rows.begin(), plan.rows.end(),
                                      [&](const RebuildRow& r) { return r.block == block; });
        line += (k == 0 ? ": " : ", ") + BlockShown(group.kind, *row);
    }
    if (count > BlocksShownPerKind) {
        line += ", and " + std::to_string(count - BlocksShownPerKind) + " more";
    }
    return line + "\n";
}

}  // namespace

// These strings go into the JSON that scripts read, so changing one changes that format. The empty
// string is reached only by a value that is none of the enumerators.
const char* WarningKindText(WarningKind kind) {
    switch (kind) {
        case WarningKind::SizeNotRecorded:
            return "size not recorded";
        case WarningKind::OldRoomKept:
            return "old room kept";
        case WarningKind::OldRoomFilled:
            return "old room filled";
        case WarningKind::OldRoomTaken:
            return "old room taken";
    }
    return "";
}

std::string RebuildTable(const RebuildPlan& plan, WarningDetail detail) {
    // The offset column is as wide as its widest offset: ten characters up to 4 GiB, more past.
    int offsetWidth = 10;
    // The width is settled before anything is printed, because the heading is padded to it as well
    // as the rows. The * in the format takes an int, hence the cast.
    for (const RebuildRow& row : plan.rows) {
        offsetWidth = std::max(offsetWidth, static_cast<int>(HexOffset(row.offset).size()));
    }
    std::string table;
    // Shared by the heading and each row; snprintf keeps within these 192 bytes and cuts what is
    // longer. Lines that carry free text, such as evidence and warnings, are built as std::string
    // instead.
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
            // Pointers are shown in hexadecimal, like the offsets around them, and fields in
            // decimal.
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
    // Without growth both sizes are equal and the line is left out.
    if (plan.imageSize != plan.oldImageSize) {
        table += "image  grows from " + ByteCount(plan.oldImageSize) + " to " +
                 ByteCount(plan.imageSize) + "\n";
    }
    if (detail == WarningDetail::Every) {
        for (const RebuildWarning& warning : plan.warnings) {
            table += "warning: " + warning.text + "\n";
        }
        return table;
    }
    for (const WarningGroup& group : Grouped(plan.warnings)) {
        table += GroupLine(group, plan);
    }
    return table;
}

std::string RebuildJson(const RebuildPlan& plan) {
    // array() matters when nothing is added: a default-constructed value would be written as null,
    // not as []. ordered_json writes keys in the order they were inserted, so the order here is
    // the order in the output.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const RebuildRow& row : plan.rows) {
        nlohmann::ordered_json item = {{"block", row.block},
                                       {"offset", row.offset},
                                       {"old_packed", row.oldPacked},
                                       {"new_packed", row.newPacked},
                                       {"old_size", row.oldSize},
                                       {"new_size", row.newSize},
                                       {"placement", PlacementText(row.placement)}};
        // For a block that did not move the key is absent, not null, while "rewrites" is present
        // for each row, if only as an empty array.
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
    // The warnings go out twice: here as whole sentences in the plan's order, and below by kind
    // with block indexes, so that a script need not take the sentences apart.
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const RebuildWarning& warning : plan.warnings) {
        warnings.push_back(warning.text);
    }
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const WarningGroup& group : Grouped(plan.warnings)) {
        nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
        for (const RebuildWarning* warning : group.warnings) {
            // Unlike the table, this lists every block of the group, so "count" equals the length
            // of "blocks".
            blocks.push_back(warning->block);
        }
        groups.push_back({{"kind", WarningKindText(group.kind)},
                          {"count", group.warnings.size()},
                          {"blocks", std::move(blocks)}});
    }
    const nlohmann::ordered_json report = {
        {"old_image_size", plan.oldImageSize}, {"image_size", plan.imageSize},
        {"blocks", std::move(rows)},           {"free", std::move(free)},
        {"warnings", std::move(warnings)},     {"warning_groups", std::move(groups)}};
    // dump() without an indent gives a single line, and it throws when a string is not valid
    // UTF-8.
    return report.dump() + "\n";
}

}  // namespace Commands
